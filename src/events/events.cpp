/*
 * Maps each Event to its wire name through one static table, and forwards emits, browser opens and
 * quits to the shell runtime held in a Context. Each forwarding call first checks hasShellRuntime,
 * then wraps the shell call in a catch-all, so a missing or throwing shell leaves the caller
 * unaffected. Emit packs its payloads into a single JSON array text before handing it on with the
 * name.
 */
#include "events/events.h"

#include <nlohmann/json.hpp>

namespace zentrel::events {

const std::vector<EventInfo>& Catalogue() {
  // A function-local static is built once, on the first call, with thread-safe initialisation;
  // NameOf and every caller share this one table.
  static const std::vector<EventInfo> all = {
      {Event::kCloudConnectivity, "cloud-connectivity"},
      {Event::kNewSelfCheckoutOrder, "new-self-checkout-order"},
      {Event::kTerminalStatus, "terminal_status"},
      {Event::kClientUpdateRequired, "client_update_required"},
      {Event::kTenantRetirement, "tenant-retirement"},
      {Event::kSalesUpdated, "sales-updated"},
      {Event::kCustomersUpdated, "customers-updated"},
      {Event::kDebtorsUpdated, "debtors-updated"},
      {Event::kLayawaysUpdated, "layaways-updated"},
      {Event::kSaleReturnsUpdated, "sale-returns-updated"},
      {Event::kStockUpdated, "stock-updated"},
      {Event::kCloudSocketStatus, "cloud-socket-status"},
      {Event::kNewCustomerCloudOrder, "new-customer-cloud-order"},
      {Event::kSupportTicketUpdated, "support-ticket-updated"},
      {Event::kCustomerSupportUpdate, "customer_support_update"},
  };
  return all;
}

std::string_view NameOf(Event event) {
  for (const auto& e : Catalogue())
    if (e.event == event) return e.name;
  // An Event absent from the table yields an empty name, which Emit still passes on.
  return {};
}

bool hasShellRuntime(const Context& ctx) { return ctx && ctx->frontend && ctx->events; }

void Emit(const Context& ctx, Event event, const std::vector<nlohmann::json>& payloads) {
  if (!hasShellRuntime(ctx)) return;
  const std::string name(NameOf(event));
  try {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& p : payloads) arr.push_back(p);
    // Indent -1 gives one-line text, and the replace handler substitutes invalid UTF-8 in strings
    // instead of throwing.
    ctx->events->EmitEvent(name, arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (...) {
    // A shell failure must never reach the caller.
  }
}

// With no payloads the shell receives the name and "[]".
void Emit(const Context& ctx, Event event) { Emit(ctx, event, {}); }

void BrowserOpenURL(const Context& ctx, const std::string& url) {
  if (!hasShellRuntime(ctx)) return;
  try {
    ctx->frontend->OpenURL(url);
  } catch (...) {
  }
}

void Quit(const Context& ctx) {
  if (!hasShellRuntime(ctx)) return;
  try {
    ctx->frontend->Quit();
  } catch (...) {
  }
}

}  // namespace zentrel::events
