// The services' hooks into the App, and what a newly opened database needs before they use it.
#include "accounting/debtors.h"
#include "accounting/ledger.h"
#include "accounting/postings.h"
#include "accounting/sale_queue.h"
#include "app/app.h"
#include "cloud/cloud.h"
#include "app/staff_ops.h"
#include "logger/logger.h"
#include "services/inventory_service.h"
#include "services/pos_service.h"
#include "services/reports.h"
#include "services/shift_service.h"
#include "services/staff_service.h"
#include "services/stock_journal.h"

namespace zentrel {

namespace {
constexpr std::chrono::seconds kAutoCloseInterval{60};
}  // namespace

Status postTillDiscrepancyOnce(const db::DbPtr& database, const Time& when, uint64_t shiftID,
                               const std::string& userName, double difference) {
  if (!database) return db::errDatabaseNotOpen;
  static std::mutex mu;
  std::lock_guard lock(mu);
  accounting::Ledger ledger(database);
  const auto id = static_cast<unsigned long long>(shiftID);
  for (const char* kind : {"SHORTAGE", "OVERAGE"}) {
    ASSIGN_OR_RETURN(bool booked, ledger.EntryExists(Format("TILL-%s-%llu", kind, id)));
    if (booked) return Ok();
  }
  return ledger.PostTillDiscrepancy(when, shiftID, userName, difference);
}

void App::StartAutoCloseDaemon() {
  std::shared_ptr<services::ShiftService> service = shiftService_;
  if (!service) return;
  {
    std::lock_guard lock(mu_);
    if (autoCloseStarted_ || shutDown_) return;
    autoCloseStarted_ = true;
  }
  // The start-up recovery on a thread of its own, then a pass every interval.
  (void)tasks_.Spawn("shift auto-close recovery",
                     [service](std::stop_token) { service->RecoverStaleShiftsOnStartup(); });
  (void)tasks_.Every("shift auto-close", kAutoCloseInterval,
                     [service](std::stop_token) { service->checkAndAutoCloseShifts(); });
}


void App::wireServices() {
  services::SaleFollowUps followUps;
  // The posting is queued for the one poster (app_postings.cpp); queuing never fails.
  followUps.postSale = [this](const std::string& saleID) {
    queueSalePosting(saleID);
    return Ok();
  };
  // Both run on background tasks after the change has been committed; a push that fails
  // leaves the records unsynced for the sync worker.
  followUps.uploadJournal = [this] { (void)cloud_->records().PushJournalEntriesToCloud(); };
  followUps.uploadSales = [this] { (void)cloud_->records().PushSalesToCloud(); };
  posService_->SetFollowUps(std::move(followUps));
  shiftService_->SetEnsureDB([this] { ensureDBConnected(); });
  shiftService_->SetTillPoster(
      [this](const Time& when, uint64_t shiftID, const std::string& userName, double difference) {
        return postTillDiscrepancyOnce(currentDB(), when, shiftID, userName, difference);
      });
}

void App::createServices() {
  std::shared_ptr<db::DbCell> cell = dbCell();
  if (db::DbPtr current = cell->Current()) {
    // The journal's look-ups (sale lines and movements by variant) need their indexes on a
    // database made before those indexes existed.
    auto lease = current->Acquire();
    Status indexed =
        lease.ok() ? services::stock::EnsureJournalIndexes(**lease) : Status(lease.error());
    if (!indexed.ok())
      logger::Warn("could not create the stock journal indexes", {logger::Err(indexed.error())});
    // Likewise the ledger's: postings, statements and reconciliation at a cost that does
    // not grow with the journal.
    Status ledgerIndexed =
        lease.ok() ? accounting::EnsureLedgerIndexes(**lease) : Status(lease.error());
    if (!ledgerIndexed.ok())
      logger::Warn("could not create the ledger indexes", {logger::Err(ledgerIndexed.error())});
    // And the day close's, the sales history's and the shift look-ups'.
    Status reportIndexed =
        lease.ok() ? services::EnsureReportIndexes(**lease) : Status(lease.error());
    if (!reportIndexed.ok())
      logger::Warn("could not create the report indexes", {logger::Err(reportIndexed.error())});
    // And the debtors book's credit sales by customer.
    Status debtorsIndexed =
        lease.ok() ? accounting::EnsureDebtorIndexes(**lease) : Status(lease.error());
    if (!debtorsIndexed.ok())
      logger::Warn("could not create the debtors indexes", {logger::Err(debtorsIndexed.error())});
  }
  // As SetDB: the held carts reload from the database now in the cell.
  posService_->SetDB(cell);
}

void App::SetStaffCloud(services::StaffCloud cloud) {
  // Changed users and roles are handed over on the thread that made the change, so they
  // keep the order in which they were made; the cloud layer queues them at once and sends
  // them in the background, and never fails the change.
  staffService_->SetCloud(std::move(cloud));
}

services::PINThrottle& App::pinThrottle() { return staffService_->Throttle(); }
services::PINThrottle& App::approverThrottle() { return staffService_->ApproverThrottle(); }

AccessVerdict App::accessVerdict(uint64_t userID, const Access& access) {
  return StaffAccessVerdict(currentDB(), userID, access);
}

}  // namespace zentrel
