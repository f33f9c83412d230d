// App operations of the accounting area: the ledger screens, the statements, the daily
// sales summary, and the posting follow-ups that trading operations and the sync worker
// call. Each operation makes sure the database is open and works on a Ledger over the
// current handle.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "accounting/ledger.h"
#include "accounting/postings.h"
#include "accounting/reconcile.h"
#include "accounting/sale_queue.h"
#include "app/app.h"
#include "app/binding.h"
#include "db/mapper.h"
#include "models/accounting.h"
#include "models/config.h"
#include "models/sales.h"
#include "models/staff.h"
#include "services/pos_service.h"

namespace zentrel {

namespace {

std::string lowerTrimmed(std::string s) {
  s.erase(0, s.find_first_not_of(" \t"));
  s.erase(s.find_last_not_of(" \t") + 1);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The branch a report may show to this user: the one asked for (0 = all) when the user
// may read every branch, else the user's home branch (the terminal's branch when set).
// The staff service will own this rule; it is kept here, identical, until it does.
uint64_t branchScopeFor(const db::DbPtr& database, uint64_t userID, uint64_t requested) {
  if (!database) return requested;
  auto lease = database->Acquire();
  if (!lease.ok()) return 0;
  db::Connection& conn = **lease;
  std::optional<models::User> user;
  if (userID != 0) {
    auto found =
        db::Query<models::User>(conn).Where("id = ?", {db::V(userID)}).Preload("Role").First();
    if (found.ok()) user = std::move(found).value();
  }
  bool readsAll = false;
  if (user && user->Role) {
    std::string role = lowerTrimmed(user->Role->Name);
    const auto& perms = user->Role->Permissions;
    readsAll = role == "super admin" || role.find("admin") != std::string::npos ||
               std::find(perms.begin(), perms.end(), "branches:read_all") != perms.end();
  }
  if (readsAll) return requested;
  auto cfg = db::Query<models::TenantConfig>(conn).First();
  if (cfg.ok() && cfg->BranchID != 0) return cfg->BranchID;
  return user ? user->BranchID : 0;
}

}  // namespace

bool App::periodIsLocked(const Time& instant) const {
  db::DbPtr database = currentDB();
  return database && accounting::Ledger(database).PeriodIsLocked(instant);
}

Result<models::JournalEntry> App::postJournalEntryForBranch(
    std::optional<uint64_t> branch, const std::string& date, const std::string& reference,
    const std::string& description, const std::vector<accounting::LineInput>& lines) {
  ensureDBConnected();
  return accounting::Ledger(currentDB())
      .postForBranchWithUID("", branch, date, reference, description, lines);
}

Status App::postSaleToLedger(const std::string& saleID) {
  return accounting::postSaleToLedger(currentDB(), saleID);
}

Status App::postReturnToLedger(const std::string& returnClientUID) {
  return accounting::postReturnToLedger(currentDB(), returnClientUID);
}

Status App::postCloudSaleToLedger(const models::Sale& sale) {
  return accounting::postCloudSaleToLedger(currentDB(), sale);
}

void App::queueSalePosting(const std::string& saleID) {
  std::shared_ptr<accounting::SalePostingQueue> queue = salePostings_;
  if (!queue) return;
  (void)queue->Add(saleID);
  std::function<void()> uploadJournal;
  if (posService_) uploadJournal = posService_->FollowUps().uploadJournal;
  (void)tasks_.PostKeyed("post sales", [this, queue, uploadJournal](std::stop_token stop) {
    queue->Drain(currentDB(), stop, uploadJournal);
  });
}

size_t App::pendingSalePostings() const { return salePostings_ ? salePostings_->Pending() : 0; }

void App::reconcileLedgerPostings() {
  db::DbPtr database = currentDB();
  if (!database) return;
  (void)accounting::reconcileSalePostings(database);
  (void)accounting::reconcileReturnPostings(database);
  (void)accounting::reconcileCloudSalePostings(database);
}

void App::registerAccountingOperations(OperationRegistry& registry) {
  using accounting::Ledger;
  using accounting::LineInput;
  auto ledger = [this] {
    ensureDBConnected();
    return Ledger(currentDB());
  };

  // Ledger core.
  Bind(registry, "CreateCustomAccount", access::Need("accounting:write"),
       [ledger](std::string code, std::string name, std::string category, std::string subCategory,
                std::string accountType) {
         return ledger().CreateCustomAccount(code, name, category, subCategory, accountType);
       });
  Bind(registry, "GetJournalEntries", access::Need("accounting:read"), [ledger](std::string from, std::string to, int limit) {
    return ledger().GetJournalEntries(from, to, limit);
  });
  Bind(registry, "PostJournalEntry", access::Need("accounting:write"),
       [ledger](std::string day, std::string reference, std::string description,
                std::vector<LineInput> lines) {
         return ledger().PostJournalEntry(day, reference, description, lines);
       });
  Bind(registry, "ReverseJournalEntry", access::Need("accounting:write"), [ledger](uint64_t id, std::string reason) {
    return ledger().ReverseJournalEntry(id, reason);
  });
  Bind(registry, "VoidJournalEntry", access::Need("accounting:write"),
       [ledger](uint64_t id, std::string reason) { return ledger().VoidJournalEntry(id, reason); });
  Bind(registry, "PostOpeningBalances", access::Need("accounting:write"), [ledger](std::string day, std::vector<LineInput> lines) {
    return ledger().PostOpeningBalances(day, lines);
  });
  Bind(registry, "GetChartOfAccounts", access::Need("accounting:read"), [ledger] { return ledger().GetChartOfAccounts(); });
  Bind(registry, "GetJournalEntrySource", access::Need("accounting:read"),
       [ledger](uint64_t id) { return ledger().GetJournalEntrySource(id); });

  // Statements: the branch asked for passes through the user's branch scope.
  Bind(registry, "GetTrialBalance", access::Need("accounting:read"), [ledger](uint64_t userID, std::string asAt, uint64_t branch) {
    Ledger l = ledger();
    return l.GetTrialBalance(asAt, branchScopeFor(l.Database(), userID, branch));
  });
  Bind(registry, "GetBalanceSheet", access::Need("accounting:read"), [ledger](uint64_t userID, std::string asAt, uint64_t branch) {
    Ledger l = ledger();
    return l.BalanceSheet(asAt, branchScopeFor(l.Database(), userID, branch));
  });
  Bind(registry, "GetProfitAndLoss", access::Need("accounting:read"),
       [ledger](uint64_t userID, std::string from, std::string to, uint64_t branch) {
         Ledger l = ledger();
         return l.ProfitAndLoss(from, to, branchScopeFor(l.Database(), userID, branch));
       });
  Bind(registry, "GetCashFlowStatement", access::Need("accounting:read"),
       [ledger](uint64_t userID, std::string from, std::string to, uint64_t branch) {
         Ledger l = ledger();
         return l.CashFlowStatement(from, to, branchScopeFor(l.Database(), userID, branch));
       });
  Bind(registry, "GetVATReport", access::Need("accounting:read"),
       [ledger](uint64_t userID, std::string from, std::string to, uint64_t branch) {
         Ledger l = ledger();
         return l.GetVATReport(from, to, branchScopeFor(l.Database(), userID, branch));
       });

  // Automatic postings: the day's unbooked sales of this terminal. Pushing the new
  // entries to the cloud joins here with the journal upload.
  Bind(registry, "PostDailySalesSummary", access::Need("accounting:write"), [this](std::string day) {
    ensureDBConnected();
    return accounting::PostDailySalesSummary(currentDB(), day);
  });
}

}  // namespace zentrel
