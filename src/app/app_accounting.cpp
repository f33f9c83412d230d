// App operations of the accounting area: the ledger screens, the statements, the daily
// sales summary, and the posting follow-ups that trading operations and the sync worker
// call. Each operation makes sure the database is open and works on a Ledger over the
// current handle.
#include <nlohmann/json.hpp>
#include <optional>

#include "accounting/ledger.h"
#include "accounting/postings.h"
#include "accounting/reconcile.h"
#include "accounting/sale_queue.h"
#include "app/app.h"
#include "app/binding.h"
#include "app/session.h"
#include "db/mapper.h"
#include "models/accounting.h"
#include "models/config.h"
#include "models/sales.h"
#include "services/staff_service.h"
#include "services/pos_service.h"

namespace zentrel {

namespace {

// The branch a statement may show: the one asked for when the signed-in user may read
// every branch, else the user's home branch. The page's user ID is only checked against
// the session.
Result<uint64_t> scopedBranch(const db::DbPtr& database, std::optional<uint64_t> userID,
                              uint64_t requested) {
  // The user is resolved before any lease is taken, so a rejected page user ID returns its error
  // without touching the database.
  ASSIGN_OR_RETURN(uint64_t me, ActingUserID(userID));
  // The lease spans only the branch-scope lookup and lives until this function returns.
  ASSIGN_OR_RETURN(auto lease, database->Acquire());
  return services::branchScopeFor(*lease, me, requested);
}

}  // namespace

bool App::periodIsLocked(const Time& instant) const {
  db::DbPtr database = currentDB();
  // With no open database this reports false ("not locked") instead of an error. It reads the
  // current handle without calling ensureDBConnected, unlike the posting paths.
  return database && accounting::Ledger(database).PeriodIsLocked(instant);
}

Result<models::JournalEntry> App::postJournalEntryForBranch(
    std::optional<uint64_t> branch, const std::string& date, const std::string& reference,
    const std::string& description, const std::vector<accounting::LineInput>& lines) {
  // The connection is ensured first, so the Ledger below is built on the handle that results.
  ensureDBConnected();
  return accounting::Ledger(currentDB())
      .postForBranchWithUID("", branch, date, reference, description, lines);
}

Status App::postSaleToLedger(const std::string& saleID) {
  // This and the next two pass whatever currentDB() holds at the call, without ensureDBConnected.
  return accounting::postSaleToLedger(currentDB(), saleID);
}

Status App::postReturnToLedger(const std::string& returnClientUID) {
  return accounting::postReturnToLedger(currentDB(), returnClientUID);
}

Status App::postCloudSaleToLedger(const models::Sale& sale) {
  return accounting::postCloudSaleToLedger(currentDB(), sale);
}

void App::queueSalePosting(const std::string& saleID) {
  // The shared_ptr is copied so the queue captured by the task stays alive even if salePostings_
  // is replaced while the drain runs.
  std::shared_ptr<accounting::SalePostingQueue> queue = salePostings_;
  // With no queue, the sale is not recorded and no drain is posted.
  if (!queue) return;
  (void)queue->Add(saleID);
  std::function<void()> uploadJournal;
  // The upload callback is taken once, when queued; without a POS service Drain receives an empty
  // function.
  if (posService_) uploadJournal = posService_->FollowUps().uploadJournal;
  (void)tasks_.PostKeyed("post sales", [this, queue, uploadJournal](std::stop_token stop) {
    // currentDB() is read when the task runs, not when it was queued, so the drain uses the handle
    // current at that moment.
    queue->Drain(currentDB(), stop, uploadJournal);
  });
}

// This is zero when no queue exists.
size_t App::pendingSalePostings() const { return salePostings_ ? salePostings_->Pending() : 0; }

void App::reconcileLedgerPostings() {
  db::DbPtr database = currentDB();
  // Each pass below is stamped with the database's own Now(), not options_.clock. Their statuses
  // are ignored, so a failing pass does not stop the next: sales, then returns, then cloud sales.
  if (!database) return;
  (void)accounting::reconcileSalePostings(database, database->Now());
  (void)accounting::reconcileReturnPostings(database, database->Now());
  (void)accounting::reconcileCloudSalePostings(database, database->Now());
}

void App::registerAccountingOperations(OperationRegistry& registry) {
  using accounting::Ledger;
  using accounting::LineInput;
  // The area's guard makes sure the database is reachable and holds it for the call.
  auto ledger = [this] { return Ledger(currentDB()); };
  Area area(registry, areaDeps().guard);

  // Ledger core.
  area.Bind("CreateCustomAccount", access::Need(perm::kAccountingWrite),
       Params("code", "name", "category", "subCategory", "accountType"), [ledger](std::string code, std::string name, std::string category, std::string subCategory,
                std::string accountType) {
         return ledger().CreateCustomAccount(code, name, category, subCategory, accountType);
       });
  // limit reaches GetJournalEntries unchanged; it is not checked here.
  area.Bind("GetJournalEntries", access::Need(perm::kAccountingRead), Params("from", "to", "limit"), [ledger](std::string from, std::string to, int limit) {
    return ledger().GetJournalEntries(from, to, limit);
  });
  area.Bind("PostJournalEntry", access::Need(perm::kAccountingWrite),
       Params("day", "reference", "description", "lines"), [ledger](std::string day, std::string reference, std::string description,
                std::vector<LineInput> lines) {
         return ledger().PostJournalEntry(day, reference, description, lines);
       });
  area.Bind("ReverseJournalEntry", access::Need(perm::kAccountingWrite), Params("id", "reason"), [ledger](uint64_t id, std::string reason) {
    return ledger().ReverseJournalEntry(id, reason);
  });
  area.Bind("VoidJournalEntry", access::Need(perm::kAccountingWrite),
       Params("id", "reason"), [ledger](uint64_t id, std::string reason) { return ledger().VoidJournalEntry(id, reason); });
  area.Bind("PostOpeningBalances", access::Need(perm::kAccountingWrite), Params("day", "lines"), [ledger](std::string day, std::vector<LineInput> lines) {
    return ledger().PostOpeningBalances(day, lines);
  });
  area.Bind("GetChartOfAccounts", access::Need(perm::kAccountingRead), [ledger] { return ledger().GetChartOfAccounts(); });
  area.Bind("GetJournalEntrySource", access::Need(perm::kAccountingRead),
       Params("id"), [ledger](uint64_t id) { return ledger().GetJournalEntrySource(id); });

  // Statements: the branch asked for passes through the user's branch scope.
  area.Bind("GetTrialBalance", access::Need(perm::kAccountingRead),
            Params("userID", "asAt", "branch"), [ledger](std::optional<uint64_t> userID, std::string asAt,
                     uint64_t branch) -> Result<nlohmann::json> {
              // One Ledger per call, so the scope lookup (through l.Database()) and the statement
              // run on the same handle.
              Ledger l = ledger();
              // The requested branch is replaced by the scoped one. For example, a user limited to
              // home branch 3 who asks for branch 7 gets a trial balance for 3.
              ASSIGN_OR_RETURN(uint64_t scope, scopedBranch(l.Database(), userID, branch));
              return l.GetTrialBalance(asAt, scope);
            });
  area.Bind("GetBalanceSheet", access::Need(perm::kAccountingRead),
            Params("userID", "asAt", "branch"), [ledger](std::optional<uint64_t> userID, std::string asAt,
                     uint64_t branch) -> Result<nlohmann::json> {
              Ledger l = ledger();
              ASSIGN_OR_RETURN(uint64_t scope, scopedBranch(l.Database(), userID, branch));
              return l.BalanceSheet(asAt, scope);
            });
  area.Bind("GetProfitAndLoss", access::Need(perm::kAccountingRead),
            Params("userID", "from", "to", "branch"), [ledger](std::optional<uint64_t> userID, std::string from, std::string to,
                     uint64_t branch) -> Result<nlohmann::json> {
              Ledger l = ledger();
              ASSIGN_OR_RETURN(uint64_t scope, scopedBranch(l.Database(), userID, branch));
              return l.ProfitAndLoss(from, to, scope);
            });
  area.Bind("GetCashFlowStatement", access::Need(perm::kAccountingRead),
            Params("userID", "from", "to", "branch"), [ledger](std::optional<uint64_t> userID, std::string from, std::string to,
                     uint64_t branch) -> Result<nlohmann::json> {
              Ledger l = ledger();
              ASSIGN_OR_RETURN(uint64_t scope, scopedBranch(l.Database(), userID, branch));
              return l.CashFlowStatement(from, to, scope);
            });
  area.Bind("GetVATReport", access::Need(perm::kAccountingRead),
            Params("userID", "from", "to", "branch"), [ledger](std::optional<uint64_t> userID, std::string from, std::string to,
                     uint64_t branch) -> Result<nlohmann::json> {
              Ledger l = ledger();
              ASSIGN_OR_RETURN(uint64_t scope, scopedBranch(l.Database(), userID, branch));
              return l.GetVATReport(from, to, scope);
            });

  // Automatic postings: the day's unbooked sales of this terminal. Pushing the new
  // entries to the cloud joins here with the journal upload.
  area.Bind("PostDailySalesSummary", access::Need(perm::kAccountingWrite), Params("day"), [this](std::string day) {
    // The connection is ensured here explicitly. The day is stamped with options_.clock, while
    // reconcileLedgerPostings uses the database's clock.
    ensureDBConnected();
    return accounting::PostDailySalesSummary(currentDB(), day, options_.clock->Now());
  });
}

}  // namespace zentrel
