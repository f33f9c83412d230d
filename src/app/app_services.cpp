// The services' hooks into the App, and what a newly opened database needs before they use it.
#include "accounting/ledger.h"
#include "accounting/sale_queue.h"
#include "app/app.h"
#include "logger/logger.h"
#include "services/inventory_service.h"
#include "services/pos_service.h"
#include "services/reports.h"
#include "services/shift_service.h"
#include "services/stock_journal.h"

namespace zentrel {

void App::wireServices() {
  services::SaleFollowUps followUps;
  // The posting is queued for the one poster (app_accounting.cpp); queuing never fails.
  followUps.postSale = [this](const std::string& saleID) {
    queueSalePosting(saleID);
    return Ok();
  };
  // uploadJournal and uploadSales join here with the cloud sync; until then a sale waits,
  // unsynced, for the sync worker.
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
  }
  // As SetDB: the held carts reload from the database now in the cell.
  posService_->SetDB(cell);
}

}  // namespace zentrel
