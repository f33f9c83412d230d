// The App's ledger postings: the follow-ups that trading operations and the sync worker call,
// the one poster of committed sales, and the reconciliation passes.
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

// False when no database is open, so with no database no instant counts as locked.
bool App::periodIsLocked(const Time& instant) const {
  db::DbPtr database = currentDB();
  return database && accounting::Ledger(database).PeriodIsLocked(instant);
}

Result<models::JournalEntry> App::postJournalEntryForBranch(
    std::optional<uint64_t> branch, const std::string& date, const std::string& reference,
    const std::string& description, const std::vector<accounting::LineInput>& lines) {
  // Connects first so that currentDB() on the next line yields the connected database for the
  // Ledger.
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
  // A local copy of the shared pointer keeps the queue alive inside the task even if salePostings_
  // is later reset.
  std::shared_ptr<accounting::SalePostingQueue> queue = salePostings_;
  // With no queue the sale ID is dropped.
  if (!queue) return;
  (void)queue->Add(saleID);
  // Stays empty when posService_ is null and is passed to Drain empty.
  std::function<void()> uploadJournal;
  if (posService_) uploadJournal = posService_->FollowUps().uploadJournal;
  (void)tasks_.PostKeyed("post sales", [this, queue, uploadJournal](std::stop_token stop) {
    // currentDB() is read when the task runs, not when the posting was queued.
    queue->Drain(currentDB(), stop, uploadJournal);
  });
}

// Zero when no queue exists.
size_t App::pendingSalePostings() const { return salePostings_ ? salePostings_->Pending() : 0; }

// Each pass gets its own database->Now(), and their results are discarded.
void App::reconcileLedgerPostings() {
  db::DbPtr database = currentDB();
  if (!database) return;
  (void)accounting::reconcileSalePostings(database, database->Now());
  (void)accounting::reconcileReturnPostings(database, database->Now());
  (void)accounting::reconcileCloudSalePostings(database, database->Now());
}

}  // namespace zentrel
