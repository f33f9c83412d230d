// CloudSocketManager: the terminal's live socket to the cloud relay. The relay tells the
// terminal, as it happens, that shared records changed (a sync is asked for, coalesced), that
// its standing may have changed, that its tenant may be gone, that support tickets moved, or
// that a customer checked out on a phone (the order is held as a cart at this till).
//
// One connect loop runs on a thread of its own from Start to Stop: it reads the tenant,
// branch and terminal from the configuration row, dials
// "ws[s]://<host>/ws/branch/<tenant>/<branch>[?terminal_id=<id>]" with the terminal's bearer
// token once setup has given a tenant and branch, reads messages one at a time until the
// socket drops, and dials again after a growing, jittered delay. The socket and its dial run
// on a private io_context driven by the loop thread, so Stop and Reconfigure end a blocked
// dial or read at once from any thread by posting the close to it.
//
// The access token goes only into the handshake's "Authorization" header: it is never logged.
// Names typed on a phone are only ever bound as SQL values and passed on as JSON data.
//
// Thread-safety: every member may be called from any thread. mu_ guards the state below; it
// is never held while dialling, reading or calling a handler. Handlers of "terminal_status_
// changed" and "tenant_deleted" run on threads of the manager's own, joined by Stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "core/timeutil.h"
#include "db/database.h"
#include "events/events.h"
#include "services/cart_line.h"

namespace zentrel::services {
class POSService;
}  // namespace zentrel::services

namespace zentrel::cloud {

class SocketLink;  // one dial and its socket (socket.cpp)

// The wait before dial attempt `failures` (counted from 0 after the last success):
// 2 s x 2^failures, at most 300 s, times `factor` (a draw from [0, 1)), and never under 2 s.
// A negative count is taken as 0. The one-argument form draws the factor itself.
std::chrono::milliseconds reconnectDelay(int failures, double factor);
std::chrono::milliseconds reconnectDelay(int failures);
inline constexpr std::chrono::milliseconds kReconnectFloor{2000};
inline constexpr std::chrono::milliseconds kReconnectCap{300000};

// The relay address for a cloud base URL ("https://host:port/base" gives
// "wss://host:port/base/ws/branch/<tenant>/<branch>?terminal_id=<id>"; anything else "ws").
// Tenant and branch are escaped as path segments, the terminal as a query value; an empty
// tenant leaves its segment out and an empty terminal the query.
std::string cloudSocketAddress(const std::string& baseURL, const std::string& tenantID,
                               const std::string& branchID, const std::string& terminalID);

// Runs `fn` once a burst of triggers has settled: the first trigger starts a worker that
// waits `settle` and calls `fn`; triggers meanwhile only mark that another call is due, made
// (after another settle) once the current one has returned. So twenty triggers in a second
// give one call a settle later and at most one more.
//
// Thread-safety: Trigger and Stop may be called from any thread; Stop (also run by the
// destructor) ends a pending wait, waits for a running `fn` and refuses later triggers.
class coalescer {
 public:
  coalescer(std::function<void()> fn, std::chrono::milliseconds settle);
  ~coalescer();
  coalescer(const coalescer&) = delete;
  coalescer& operator=(const coalescer&) = delete;

  void Trigger();
  void Stop();

 private:
  void work();

  const std::function<void()> fn_;
  const std::chrono::milliseconds settle_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool running_ = false;  // GUARDED_BY(mu_)
  bool pending_ = false;  // GUARDED_BY(mu_)
  bool stopped_ = false;  // GUARDED_BY(mu_)
  std::thread worker_;    // GUARDED_BY(mu_)
};

// One order line of a relay message.
struct SocketMessageItem {
  uint64_t ProductID = 0;
  uint64_t VariantID = 0;
  std::string Name;
  std::string VariantName;
  std::string SKU;
  int64_t Qty = 0;
  int64_t Quantity = 0;
  double UnitPrice = 0;
  double Price = 0;
};

// A relay message. Unknown keys are ignored, missing ones stay empty, and a field of the
// wrong type is read as empty rather than failing the message.
struct SocketMessage {
  std::string Event;
  std::string TenantID;
  std::string BranchID;
  uint64_t TicketID = 0;
  std::string PickupCode;
  std::string CustomerName;
  std::string Phone;
  std::string PaymentMethod;
  double TotalAmount = 0;
  std::vector<SocketMessageItem> Items;
  std::string TerminalID;
  std::string Status;
  std::string SuspendedReason;
};
// Fails only when the text is not a JSON object; `whole` (when given) receives the object.
Result<SocketMessage> decodeSocketMessage(const std::string& text, nlohmann::json* whole = nullptr);

// The till's own lines for the lines of a self-checkout order: by SKU, else by product name
// (and variant name). Lines the catalogue does not have are left out and named in
// `unresolved` ("<name> <variant name>", or "unnamed item").
std::vector<services::SaleItemInput> cloudOrderItems(db::Connection& conn,
                                                     const std::vector<SocketMessageItem>& items,
                                                     std::vector<std::string>& unresolved);

struct CloudSocketDeps {
  // The cloud server's base URL, resolved before every dial.
  std::function<std::string()> cloudURL;
  std::shared_ptr<db::DbCell> db;
  // Where a self-checkout order is held as a cart; no cart is held without it.
  std::shared_ptr<services::POSService> pos;
  // Sends a front-end event with its payloads (none, or one).
  std::function<void(events::Event event, const std::vector<nlohmann::json>& payloads)> emit;
  // The clock of the "lastConnected" stamp and of new customers; Time::Now when empty.
  std::function<Time()> now;
  // The waits of the loop and of the sync coalescer (tests shorten them).
  std::chrono::milliseconds settle{2000};         // the sync coalescer's settle
  std::chrono::milliseconds connectedWait{4000};  // between turns while connected or unset
  std::function<std::chrono::milliseconds(int failures)> reconnectDelay;  // default above
  std::chrono::milliseconds handshakeLimit{45000};
};

class CloudSocketManager {
 public:
  explicit CloudSocketManager(CloudSocketDeps deps);
  ~CloudSocketManager();
  CloudSocketManager(const CloudSocketManager&) = delete;
  CloudSocketManager& operator=(const CloudSocketManager&) = delete;

  // The handlers; set them before Start.
  void SetSyncTrigger(std::function<void()> fn);
  void SetTerminalStatusHandler(
      std::function<void(const std::string& terminalID, const std::string& status,
                         const std::string& reason)>
          fn);
  void SetTenantDeletedHandler(std::function<void()> fn);

  // Identifiers as decimal text ("" when unknown); the loop also refreshes them from the
  // configuration row on every turn.
  void SetTenantAndBranchID(const std::string& tenantID, const std::string& branchID);
  void SetTerminalID(const std::string& terminalID);

  // Starts the connect loop (once; later calls only set the identifiers).
  void Start(const std::string& tenantID, const std::string& branchID,
             const std::string& terminalID);
  // Ends the loop, the connection and the handler threads, and waits for them. Idempotent.
  void Stop();
  bool IsConnected() const;
  // {"connected", "tenantId", "branchId", "terminalId", "lastConnected" (RFC 3339, the zero
  // time when never), "cloudServerUrl"}.
  std::map<std::string, nlohmann::json> GetStatus() const;
  // Moves the socket to other identifiers: the current connection is closed and the loop
  // dials again.
  void Reconfigure(const std::string& tenantID, const std::string& branchID,
                   const std::string& terminalID);

  // Acts on one message as if the relay had sent it (the loop's reader calls this).
  void handleMessage(const std::string& text);

 private:
  void run();
  void refreshIdentifiers();
  // Dials and reads until the socket drops; true when the handshake succeeded.
  bool connect();
  void waitFor(std::chrono::milliseconds delay);
  void takeCheckoutOrder(const SocketMessage& message, const nlohmann::json& whole);
  void spawnHandler(std::function<void()> fn);
  void emit(events::Event event, const std::vector<nlohmann::json>& payloads) const;
  Time now() const;

  const CloudSocketDeps deps_;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::shared_ptr<SocketLink> connection_;   // the dial or socket in use, GUARDED_BY(mu_)
  std::string tenantID_;                     // GUARDED_BY(mu_)
  std::string branchID_;                     // GUARDED_BY(mu_)
  std::string terminalID_;                   // GUARDED_BY(mu_)
  bool isConnected_ = false;                 // GUARDED_BY(mu_)
  Time lastConnected_;                       // GUARDED_BY(mu_)
  std::function<void()> onPeerDataChanged_;  // GUARDED_BY(mu_)
  std::shared_ptr<coalescer> peerSync_;      // GUARDED_BY(mu_)
  std::function<void(const std::string&, const std::string&, const std::string&)>
      onTerminalStatus_;                   // GUARDED_BY(mu_)
  std::function<void()> onTenantDeleted_;  // GUARDED_BY(mu_)
  bool started_ = false;                   // GUARDED_BY(mu_)
  bool stopping_ = false;                  // GUARDED_BY(mu_)
  bool redial_ = false;                    // Reconfigure ends the loop's wait, GUARDED_BY(mu_)
  std::thread loop_;                       // GUARDED_BY(mu_)
  struct Helper {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Helper> helpers_;  // GUARDED_BY(mu_)
};

}  // namespace zentrel::cloud
