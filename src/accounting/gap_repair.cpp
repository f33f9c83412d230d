/*
 * Finds the sales in a chosen window that have no "POS-" journal entry, and either reports them or
 * books them. SaleLedgerGapWindow turns the two day texts into a window, which never ends later
 * than a minute before now, and candidates reads the matching sales with their items, oldest
 * first. The preview counts the unbooked ones and sums their value and cost per local day. The
 * repair checks each sale again under salePostingLock(), reloads it, books it, collects failures
 * without stopping, and recalculates the balances once at the end if anything was posted.
 */
#include "accounting/gap_repair.h"

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "accounting/ledger.h"
#include "accounting/ledger_internal.h"
#include "accounting/postings.h"
#include "accounting/reconcile.h"
#include "core/money.h"
#include "core/text.h"
#include "db/mapper.h"
#include "models/sales.h"

namespace zentrel::accounting {

namespace {

// Exact, case-sensitive match: only these two channels take the cloud booking in the repair.
bool isOnline(const models::Sale& sale) {
  return sale.Channel == "web_portal" || sale.Channel == "storefront";
}

// Sale IDs starting "EXC-" are left out of the online clause only. A NULL status reads as "" and
// so stays a candidate. The order, creation time then id, gives both the preview and the repair
// oldest-first order.
Result<std::vector<models::Sale>> candidates(const db::DbPtr& db, const SaleGapWindow& w) {
  if (!db) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db->Acquire());
  ASSIGN_OR_RETURN(internal::TerminalSetup setup, internal::LoadSetup(*lease));
  const SqlCondition mine = SalesThisTerminalPosts(setup.terminalID, true);
  // The terminal condition's own arguments go first because its placeholders come first in the SQL
  // text; the two channel values then fill the "IN (?, ?)".
  std::vector<db::Value> args = mine.args;
  args.push_back(db::V("web_portal"));
  args.push_back(db::V("storefront"));
  db::Query<models::Sale> q(*lease);
  q.Where("((" + mine.sql + ") OR (channel IN (?, ?) AND substr(id,1,4) <> 'EXC-'))", args)
      .Where("lower(COALESCE(status,'')) NOT IN (?, ?, ?)",
             {db::V("voided"), db::V("cancelled"), db::V("canceled")})
      .Where("julianday(created_at) <= julianday(?)", {db::V(internal::SqlBound(w.end))});
  // A zero start leaves the window open backwards, so every sale up to the end is examined.
  if (!w.start.IsZero()) q.Where("julianday(created_at) >= julianday(?)", {db::V(w.start)});
  return q.Order("julianday(created_at), id").Preload("Items").All();
}

}  // namespace

// Start is local midnight of `from` and end is the local end of `to` (or of today). Example: with
// now at 10:00:30 and no `to`, the end 23:59:59.999… is cut back to 09:59:30. With `from` set to
// tomorrow, the start falls after that end and the window is refused.
Result<SaleGapWindow> SaleLedgerGapWindow(const std::string& from, const std::string& to,
                                          const Time& now) {
  SaleGapWindow w;
  if (!Trimmed(from).empty()) {
    w.start = ReportStart(Trimmed(from));
    if (w.start.IsZero())
      return Errorf("%s is not a valid date (expected YYYY-MM-DD)", Quote(from).c_str());
  }
  if (!Trimmed(to).empty()) {
    w.end = ReportEnd(Trimmed(to));
    if (w.end.IsZero())
      return Errorf("%s is not a valid date (expected YYYY-MM-DD)", Quote(to).c_str());
  } else {
    w.end = EndOfDay(now.InLocal());
  }
  // A sale created in the last minute may still be booking itself, so it stays out of the window.
  const Time settled = now.Add(-std::chrono::minutes(1));
  if (w.end > settled) w.end = settled;
  // Only checked when a start exists, because an open start can never come after the end.
  if (!w.start.IsZero() && w.start > w.end) return Error("that period ends before it starts");
  return w;
}

// A sale counts as missing when no entry of any status carries its "POS-" reference. The days map
// keys "YYYY-MM-DD" texts, which sort in date order, so the day list comes out oldest first. Value
// and cost are summed unrounded and rounded once at the end.
Result<nlohmann::json> PreviewSaleLedgerGap(const db::DbPtr& db, const std::string& from,
                                            const std::string& to, const Time& now) {
  ASSIGN_OR_RETURN(SaleGapWindow w, SaleLedgerGapWindow(from, to, now));
  ASSIGN_OR_RETURN(auto sales, candidates(db, w));
  Ledger ledger(db);
  int missing = 0;
  double value = 0, cost = 0;
  std::map<std::string, int> days;
  for (const auto& sale : sales) {
    ASSIGN_OR_RETURN(bool booked, ledger.EntryExists("POS-" + sale.ID));
    if (booked) continue;
    ++missing;
    value += sale.TotalAmount;
    cost += SaleCost(sale);
    ++days[DocDate(sale.CreatedAt)];
  }
  nlohmann::json dayList = nlohmann::json::array();
  for (const auto& [day, n] : days) dayList.push_back({{"day", day}, {"sales", n}});
  return nlohmann::json{{"sales_examined", static_cast<int>(sales.size())},
                        {"missing", missing},
                        {"value", RoundKobo(value)},
                        {"cost", RoundKobo(cost)},
                        {"days", dayList}};
}

Result<nlohmann::json> RepairSaleLedgerGap(const db::DbPtr& db, const std::string& from,
                                           const std::string& to, const Time& now) {
  ASSIGN_OR_RETURN(SaleGapWindow w, SaleLedgerGapWindow(from, to, now));
  ASSIGN_OR_RETURN(auto sales, candidates(db, w));
  Ledger ledger(db);
  int already = 0, posted = 0, failed = 0;
  double restored = 0;
  std::string earliest, latest;
  nlohmann::json failures = nlohmann::json::array();
  // `listed` is the snapshot from the candidate read; what is booked is the sale as reloaded under
  // the lock.
  for (const auto& listed : sales) {
    const std::string day = DocDate(listed.CreatedAt);
    // The check and the booking under the one posting lock, on the sale as it is now: one
    // voided since the list was read is left alone.
    std::lock_guard lock(salePostingLock());
    // Every failure inside this lambda becomes `s`, so one bad sale is recorded and the loop moves
    // on. The counters are only touched on the paths that succeed.
    Status s = [&]() -> Status {
      ASSIGN_OR_RETURN(bool booked, ledger.EntryExists("POS-" + listed.ID));
      if (booked) {
        ++already;
        return Ok();
      }
      ASSIGN_OR_RETURN(auto lease, db->Acquire());
      ASSIGN_OR_RETURN(models::Sale sale, db::Query<models::Sale>(*lease)
                                              .Where("id = ?", {db::V(listed.ID)})
                                              .Preload("Items")
                                              .First());
      const std::string status = internal::Lower(sale.Status);
      // A sale voided after the list was read counts as neither posted, already booked nor failed,
      // so the three counts can add up to less than sales_examined.
      if (status == "voided" || status == "cancelled" || status == "canceled") return Ok();
      // The lock guard above is already held, which is why the "HoldingLock" variants of the
      // booking are used.
      RETURN_IF_ERROR(isOnline(sale) ? bookCloudSaleHoldingLock(ledger, sale)
                                     : bookSaleHoldingLock(ledger, sale));
      ++posted;
      restored += sale.TotalAmount;
      // Only booked sales set these. "YYYY-MM-DD" texts compare in date order.
      if (earliest.empty() || day < earliest) earliest = day;
      if (latest.empty() || day > latest) latest = day;
      return Ok();
    }();
    if (!s.ok()) {
      ++failed;
      failures.push_back(
          Format("%s (%s): %s", listed.ID.c_str(), day.c_str(), s.error().Message().c_str()));
    }
  }
  // One full recalculation after the loop rather than one per sale. Its error fails the call,
  // although the bookings it follows are already committed.
  if (posted > 0) RETURN_IF_ERROR(ledger.RecalculateBalances());
  return nlohmann::json{{"sales_examined", static_cast<int>(sales.size())},
                        {"already_in_books", already},
                        {"posted", posted},
                        {"value_restored", RoundKobo(restored)},
                        {"earliest_missing", earliest},
                        {"latest_missing", latest},
                        {"failed", failed},
                        {"failure_details", failures}};
}

}  // namespace zentrel::accounting
