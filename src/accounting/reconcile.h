// Reconciliation of trading events with the ledger, and the daily sales summary.
//
// A booking that failed (a missing account, a locked period, a crash between the sale and
// its posting) is made good by three passes that the sync worker runs, in this order, at
// the start of every validation pass, offline too:
//   reconcileSalePostings       this terminal's sales of the last 30 days without "POS-"
//                               (sales made before it was set up, with no terminal, too);
//   reconcileReturnPostings     its returns of the last 30 days (older than one minute)
//                               without a posted "RETURN-" / "EXCHANGE-" entry;
//   reconcileCloudSalePostings  online sales of any terminal without "POS-", as shared
//                               entries, holding the posting lock for the whole pass.
// Each event goes through the same booking as its trading operation, so the posting lock
// makes a pass and a live booking of the same event book it once. Failures are logged
// ("accounting posting failed") and the pass goes on; nothing is returned as an error.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/timeutil.h"
#include "db/database.h"
#include "db/value.h"

namespace zentrel::accounting {

// What one pass did: events found unbooked, booked (or found booked meanwhile), failed.
struct PassResult {
  int found = 0;
  int booked = 0;
  int failed = 0;
};

PassResult reconcileSalePostings(const db::DbPtr& db, const Time& now = Time::Now());
PassResult reconcileReturnPostings(const db::DbPtr& db, const Time& now = Time::Now());
PassResult reconcileCloudSalePostings(const db::DbPtr& db, const Time& now = Time::Now());

// The condition on `sales` rows of the sales this terminal books: not an exchange's new
// sale ("EXC-"), made at a till (channel empty, NULL or "terminal"), and, when the terminal
// id is known, made by this terminal (or by none, with includeUnassigned).
struct SqlCondition {
  std::string sql;
  std::vector<db::Value> args;
};
SqlCondition SalesThisTerminalPosts(const std::string& terminalID, bool includeUnassigned);

// Books the unbooked sales of one local day ("YYYY-MM-DD"; today when empty) and answers
// {date, sales_found, posted, already_posted, still_settling, failed, failure_details}.
// Sales made less than a minute before `now` are left to their own booking. Each sale is
// checked and booked under the posting lock, with the same booking as sale completion.
Result<nlohmann::json> PostDailySalesSummary(const db::DbPtr& db, const std::string& day,
                                             const Time& now = Time::Now());

}  // namespace zentrel::accounting
