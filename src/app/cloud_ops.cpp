// Operations of the cloud connection: online state, the sync queue as the page sees it, and
// this terminal and the tenant's other terminals. Those that wait on the cloud run on the
// cloud's own threads (CloudCalls), never on the page's.
#include <map>
#include <nlohmann/json.hpp>

#include "app/binding.h"
#include "app/cloud_ops.h"
#include "cloud/cloud.h"
#include "cloud/executor.h"

namespace zentrel {

using nlohmann::json;

namespace {
// The operation that runs one step of the sync cycle: "push-sales" is PushSalesToCloud.
std::string stepOperation(const std::string& step) {
  static const std::map<std::string, std::string> names = {
      {"push-sales", "PushSalesToCloud"},
      {"push-customers", "PushCustomersToCloud"},
      {"push-debtor-payments", "PushDebtorPaymentsToCloud"},
      {"push-layaways", "PushLayawaysToCloud"},
      {"push-sale-returns", "PushSaleReturnsToCloud"},
      {"push-stock-movements", "PushStockMovementsToCloud"},
      {"push-accounting", "PushJournalEntriesToCloud"},
      {"push-shifts", "SyncShiftsToCloud"},
      {"push-timecards", "SyncTimeCardsToCloud"},
      {"pull-sales", "PullSalesFromCloud"},
      {"pull-customers", "PullCustomersFromCloud"},
      {"pull-debtor-payments", "PullDebtorPaymentsFromCloud"},
      {"pull-layaways", "PullLayawaysFromCloud"},
      {"pull-sale-returns", "PullSaleReturnsFromCloud"},
      {"pull-stock-movements", "PullStockMovementsFromCloud"},
      {"pull-accounting", "PullJournalEntriesFromCloud"},
      {"pull-shifts", "SyncShiftsFromCloud"},
      {"pull-timecards", "SyncTimeCardsFromCloud"},
  };
  return names.at(step);
}
}  // namespace

void RegisterCloudOps(OperationRegistry& r, const CloudOpsDeps& deps) {
  std::shared_ptr<cloud::Cloud> c = deps.cloud;
  std::shared_ptr<cloud::CloudCalls> calls = deps.calls;

  Bind(r, "IsCloudOnline", access::Open(), [c] { return c->requests().IsCloudOnline(); });
  Bind(r, "GetConnectivityStatus", access::Open(), [c] { return c->requests().GetConnectivityStatus(); });

  Bind(r, "GetPendingSyncChanges", access::SignedIn(), [c] { return c->queue().GetPendingSyncChanges(); });
  Bind(r, "GetAbandonedSyncChanges", access::SignedIn(),
       [c] { return c->queue().GetAbandonedSyncChanges(); });
  Bind(r, "DismissAbandonedSyncChange", access::Need(perm::kSettingsWrite),
       Params("id"), [c](uint64_t id) { return c->queue().DismissAbandonedSyncChange(id); });

  // Record sync: a whole cycle, or one of its steps, on demand. They run on the caller's
  // thread; a cycle asked for while one runs returns at once.
  Bind(r, "SyncAllModules", access::SignedIn(), [c] {
    (void)c->records().SyncAllModules();
    return Ok();
  });
  Bind(r, "SyncNow", access::SignedIn(), [c] {
    (void)c->records().SyncAllModules();
    return c->requests().GetConnectivityStatus();
  });
  for (const auto& step : c->records().Steps()) {
    Bind(r, stepOperation(step.name), access::SignedIn(), [c, name = step.name] {
      for (const auto& s : c->records().Steps())
        if (s.name == name) return s.run();
      return Status(Ok());
    });
  }
  Bind(r, "RegisterTerminalWithCloud", access::SignedIn(),
       [c] { return c->terminal().RegisterTerminalWithCloud(); });
  Bind(r, "GetTerminalSignOutStatus", access::SignedIn(),
       [c] { return c->signOut().GetTerminalSignOutStatus(); });
  // Signing out clears this terminal: only someone who may change its settings may.
  Bind(r, "SignOutTerminal", access::Need(perm::kSettingsWrite), Params("force"),
       [c](bool force) { return c->signOut().SignOutTerminal(force); });

  Bind(r, "GetTerminalIdentity", access::Open(), [c] { return c->terminal().GetTerminalIdentity(); });
  Bind(r, "RefreshTerminalStatus", access::Open(), [c, calls] {
    Result<json> out = calls->Run([c]() -> Result<json> { return c->terminal().RefreshTerminalStatus(); });
    if (out.ok()) return *out;
    // Too many cloud calls are waiting: answer from what is stored, as when offline.
    json identity = c->terminal().GetTerminalIdentity();
    return json{{"status", identity.value("status", "active")},
                {"reason", identity.value("suspended_reason", "")},
                {"online", false}};
  });
  Bind(r, "ListTerminals", access::Need(perm::kTeamsRead), Params("branchID"), [c, calls](uint64_t branchID) {
    return calls->Run([c, branchID] { return c->terminal().ListTerminals(branchID); });
  });

  // Who may manage terminals is decided by the signed-in user's role (the declared
  // permission), never by a role name the page sends. The acting user's name comes from
  // the session too; until sessions carry one, it is left empty.
  Bind(r, "SetTerminalStatus", access::Need(perm::kTeamsWrite),
       Params("terminalID", "status", "reason", "accountPassword"), [c, calls](std::string terminalID, std::string status, std::string reason,
                  std::string accountPassword) {
         return calls->Run(
             [=] { return c->terminal().SetTerminalStatus(terminalID, status, reason, "", accountPassword); });
       });
  Bind(r, "RemoveTerminal", access::Need(perm::kTeamsWrite),
       Params("terminalID", "accountPassword"), [c, calls](std::string terminalID, std::string accountPassword) {
         return calls->Run([=] { return c->terminal().RemoveTerminal(terminalID, accountPassword); });
       });
  Bind(r, "RenameTerminal", access::Need(perm::kTeamsWrite),
       Params("terminalID", "name", "accountPassword"), [c, calls](std::string terminalID, std::string name, std::string accountPassword) {
         return calls->Run([=] { return c->terminal().RenameTerminal(terminalID, name, accountPassword); });
       });

  // Stock sent to and received from the tenant's other branches.
  Bind(r, "InitiateStockTransfer", access::Need(perm::kInventoryWrite),
       Params("destinationBranchID", "items"),
       [c, calls](uint64_t destinationBranchID, std::vector<models::TransferItemInput> items) {
         return calls->Run([=] { return c->transfers().InitiateStockTransfer(destinationBranchID, items); });
       });
  Bind(r, "GetPendingStockTransfers", access::Need(perm::kInventoryRead), [c, calls] {
    return calls->Run([c]() -> Result<json> { return json(c->transfers().GetPendingStockTransfers()); });
  });
  Bind(r, "ReceiveStockTransfer", access::Need(perm::kInventoryWrite), Params("transferID", "items"),
       [c, calls](uint64_t transferID, std::vector<models::ReceiveItemInput> items) {
         return calls->Run([=] { return c->transfers().ReceiveStockTransfer(transferID, items); });
       });
  Bind(r, "GetTenantStockTransferHistory", access::Need(perm::kInventoryRead), [c, calls] {
    return calls->Run([c]() -> Result<json> {
      ASSIGN_OR_RETURN(auto history, c->transfers().GetTenantStockTransferHistory());
      return json(std::move(history));
    });
  });
}

}  // namespace zentrel
