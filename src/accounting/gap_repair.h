// Sale ledger gap repair: over a window the user chooses, the sales this terminal is
// responsible for booking that have no "POS-" entry, shown and then booked.
//
// Candidates are the sales created inside the window that are not voided or cancelled
// (refunded sales are candidates: a refund reverses a booked sale, so a refunded sale
// missing its booking leaves the refund's reversal unmatched) and that either belong to the
// sales this terminal books (reconcile.h SalesThisTerminalPosts, sales of no terminal
// included) or are online sales ("web_portal", "storefront") of any branch. Each is booked
// through the same booking as a live sale (bookSaleHoldingLock, or bookCloudSaleHoldingLock
// for an online sale), checked and booked under salePostingLock(), so a second run, or a
// live booking or reconciliation pass running at the same time, books nothing twice.
//
// The window ends at the end of today when no end is given, and never later than one
// minute before now, so sales still being booked by their completion are left alone.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/result.h"
#include "core/timeutil.h"
#include "db/database.h"

namespace zentrel::accounting {

struct SaleGapWindow {
  Time start;  // zero: open
  Time end;
};
// From day texts ("" for an open start or today's end). Refuses an unparsable day and a
// window that ends before it starts.
Result<SaleGapWindow> SaleLedgerGapWindow(const std::string& from, const std::string& to,
                                          const Time& now);

// {sales_examined, missing, value, cost, days: [{day, sales}]} (days oldest first).
Result<nlohmann::json> PreviewSaleLedgerGap(const db::DbPtr& db, const std::string& from,
                                            const std::string& to, const Time& now);
// Books the missing ones, oldest first, and recalculates the balances when any was booked.
// {sales_examined, already_in_books, posted, value_restored, earliest_missing,
// latest_missing, failed, failure_details}. A failed booking is reported and the run goes on.
Result<nlohmann::json> RepairSaleLedgerGap(const db::DbPtr& db, const std::string& from,
                                           const std::string& to, const Time& now);

}  // namespace zentrel::accounting
