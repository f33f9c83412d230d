// Front-end events: how back-end code notifies the page, opens the system browser or quits.
//
// The page is told only the events named in Event; Catalogue() lists them with their wire
// names, and the page's typed names are generated from it, so back end and page cannot drift
// apart and nothing can emit a name the page does not know.
//
// A ShellContext is what the running shell hands to App at start-up. The functions here do
// nothing when the context is absent or carries no shell runtime (background tasks, tests),
// and never fail the caller: whatever the shell throws is caught and dropped.
//
// Thread-safety: all functions may be called from any thread; the shell runtime must be
// safe to call from any thread (both shells marshal onto their own threads).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zentrel::events {

// Every event the back end sends to the page.
enum class Event {
  kCloudConnectivity,     // {"online", "reason"}: the cloud answered, or stopped answering
  kNewSelfCheckoutOrder,  // the held carts changed; a phone's order carries its message
  kTerminalStatus,        // {"status", "reason"}: the cloud suspended, reinstated or dropped us
  kClientUpdateRequired,  // {"message"}: the cloud refuses this version until it is updated
  kTenantRetirement,      // "tenant_deleted" or "tenant_deleted_wipe_blocked"
  // {"count"}: a pull from the cloud changed that many records of a kind.
  kSalesUpdated,
  kCustomersUpdated,
  kDebtorsUpdated,
  kLayawaysUpdated,
  kSaleReturnsUpdated,
  kStockUpdated,
  kCloudSocketStatus,     // {"connected", "branchId"}: the live socket to the relay opened or dropped
  kNewCustomerCloudOrder,  // the relay's message: a customer checked out on a phone
  kSupportTicketUpdated,   // no payload: a support ticket changed or was read
  kCustomerSupportUpdate,  // the relay's message: a customer's support conversation moved
};

struct EventInfo {
  Event event;
  std::string_view name;  // on the wire: "cloud-connectivity"
};

// Every Event with its wire name, in declaration order.
const std::vector<EventInfo>& Catalogue();
std::string_view NameOf(Event event);

// What a shell provides. Emit gets the event name and its payloads as a JSON array text.
class ShellRuntime {
 public:
  virtual ~ShellRuntime() = default;
  virtual void EmitEvent(const std::string& name, const std::string& payloadsJson) = 0;
  virtual void OpenURL(const std::string& url) = 0;
  virtual void Quit() = 0;
};

// One monitor as the shell reports it. Logical sizes may be 0 when the platform has none.
struct Screen {
  int width = 0;
  int height = 0;
  int logicalWidth = 0;
  int logicalHeight = 0;
  bool isCurrent = false;
  bool isPrimary = false;
};

// Window calls of the desktop shell (absent in the headless bridge).
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Fails when the platform cannot list monitors.
  virtual bool Screens(std::vector<Screen>& out) = 0;
  virtual void Maximise() = 0;
  virtual void Unmaximise() = 0;
  virtual void SetSize(int width, int height) = 0;
  virtual void Centre() = 0;
};

struct ShellContext {
  // The two halves of a shell runtime: the page side ("frontend") and the event channel
  // ("events"). A context is only usable when both are present.
  std::shared_ptr<ShellRuntime> frontend;
  std::shared_ptr<ShellRuntime> events;
  std::shared_ptr<WindowControl> window;
};

using Context = std::shared_ptr<const ShellContext>;

bool hasShellRuntime(const Context& ctx);

// Emit sends the event with zero or more JSON payloads.
void Emit(const Context& ctx, Event event, const std::vector<nlohmann::json>& payloads);
void Emit(const Context& ctx, Event event);
void BrowserOpenURL(const Context& ctx, const std::string& url);
void Quit(const Context& ctx);

}  // namespace zentrel::events
