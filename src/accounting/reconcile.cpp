/*
 * Finds trading events from the last 30 days that have no ledger entry and books them through the
 * same posting routines as live trading. It also books one local day's sales on demand for the
 * daily summary. Each pass reads its candidates under a short database lease, which is released at
 * the end of its block before any posting starts. SalesThisTerminalPosts builds the SQL filter
 * that both the sale pass and the summary apply. The posting lock from salePostingLock is held for
 * the whole run by the cloud pass and taken per sale by the summary.
 */
#include "accounting/reconcile.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>

#include "accounting/ledger.h"
#include "accounting/ledger_internal.h"
#include "accounting/postings.h"
#include "db/mapper.h"
#include "models/sales.h"

namespace zentrel::accounting {

namespace {

using std::chrono::hours;
using std::chrono::minutes;

// 720 hours, subtracted from now as an exact duration rather than as calendar days.
constexpr auto kLookBack = hours(24 * 30);

// The sale, return and cloud passes all use this same lower bound, so all three look back over the
// same span.
Time daysAgo30(const Time& now) { return now.Add(-kLookBack); }

// Record times (created_at) are stored as UTC storage text, so a bound in the same form
// compares as text and lets SQLite use the column's index.
db::Value utcBound(const Time& t) { return db::V(t.InUTC().StorageText()); }

// Matches after internal::Lower, so "Voided" and "voided" both count, and both spellings of
// cancelled are accepted.
bool lowerStatusNeverHappened(const std::string& status) {
  const std::string s = internal::Lower(status);
  return s == "voided" || s == "cancelled" || s == "canceled";
}

}  // namespace

// Returns a WHERE fragment together with its bound arguments; callers pass both to one Where call
// so the placeholders match args. With an empty terminalID no terminal clause is added and args
// stays empty, so every terminal's till sales match. With "T1" and includeUnassigned, one "?"
// bound to "T1" is added, and NULL or '' terminal_id is also admitted.
SqlCondition SalesThisTerminalPosts(const std::string& terminalID, bool includeUnassigned) {
  SqlCondition c;
  // substr(id,1,4) drops ids that start with "EXC-"; a NULL or empty channel counts as a till
  // sale.
  c.sql = "substr(id,1,4) <> 'EXC-' AND (channel IS NULL OR channel = '' OR channel = 'terminal')";
  if (!terminalID.empty()) {
    c.sql += includeUnassigned ? " AND (terminal_id = ? OR terminal_id IS NULL OR terminal_id = '')"
                               : " AND terminal_id = ?";
    c.args.push_back(db::V(terminalID));
  }
  return c;
}

// Collects the ids of unbooked till sales, oldest first, then books them 64 per postSalesToLedger
// call. A missing database, unreadable setup or failed query is logged and yields zero counts,
// never an error.
PassResult reconcileSalePostings(const db::DbPtr& db, const Time& now) {
  PassResult r;
  if (!db) {
    logPostingFailure("sale reconciliation", errDatabaseNotOpen);
    return r;
  }
  std::vector<std::string> ids;
  {
    auto lease = db->Acquire();
    if (!lease.ok()) {
      logPostingFailure("sale reconciliation", lease.error());
      return r;
    }
    auto setup = internal::LoadSetup(**lease);
    if (!setup.ok()) {
      logPostingFailure("sale reconciliation", setup.error());
      return r;
    }
    // Returning here also keeps an empty terminal id from reaching SalesThisTerminalPosts, where
    // it would drop the terminal clause and match every terminal's sales.
    if (!setup->configured || setup->terminalID.empty()) return r;
    // Sales made before the terminal was set up carry no terminal; they were made here, so
    // they are this terminal's to book.
    const SqlCondition mine = SalesThisTerminalPosts(setup->terminalID, true);
    // A sale counts as booked when any undeleted journal entry has reference "POS-" plus its id,
    // whatever that entry's status. Ordering by created_at and then id gives a stable oldest-first
    // order.
    auto sales = db::Query<models::Sale>(**lease)
                     .Where(mine.sql, mine.args)
                     .Where("created_at >= ?", {utcBound(daysAgo30(now))})
                     .Where("COALESCE(status,'') NOT IN ('refunded','Voided','Cancelled')")
                     .Where(
                         "NOT EXISTS (SELECT 1 FROM journal_entries je WHERE je.deleted_at IS NULL "
                         "AND je.reference = 'POS-' || sales.id)")
                     .Order("created_at, id")
                     .All();
    if (!sales.ok()) {
      logPostingFailure("sale reconciliation", sales.error());
      return r;
    }
    // Only ids are kept, because postSalesToLedger takes ids; the lease ends with this block,
    // before any posting.
    for (const auto& s : *sales) ids.push_back(s.ID);
  }
  // Booked several per transaction, each exactly as postSaleToLedger books it, so a long
  // backlog (a terminal that crashed under load) is booked in seconds.
  constexpr size_t kBatch = 64;
  // For example, 150 ids give the slices [0,64), [64,128) and [128,150); min keeps the last slice
  // inside the vector.
  for (size_t i = 0; i < ids.size(); i += kBatch) {
    std::vector<std::string> batch(
        ids.begin() + static_cast<std::ptrdiff_t>(i),
        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + kBatch)));
    const BatchResult b = postSalesToLedger(db, batch, "a sale (reconciliation)");
    r.found += static_cast<int>(batch.size());
    // Sales that postSalesToLedger skips are counted as booked, in line with PassResult's "or
    // found booked meanwhile".
    r.booked += b.booked + b.skipped;
    r.failed += b.failed;
  }
  return r;
}

// Books this terminal's returns made between 30 days and one minute before now that lack a posted
// RETURN- or EXCHANGE- entry. It makes one postReturnToLedger call per return, keyed by
// client_uid.
PassResult reconcileReturnPostings(const db::DbPtr& db, const Time& now) {
  PassResult r;
  if (!db) {
    logPostingFailure("return reconciliation", errDatabaseNotOpen);
    return r;
  }
  std::vector<std::string> uids;
  {
    auto lease = db->Acquire();
    if (!lease.ok()) {
      logPostingFailure("return reconciliation", lease.error());
      return r;
    }
    auto setup = internal::LoadSetup(**lease);
    if (!setup.ok()) {
      logPostingFailure("return reconciliation", setup.error());
      return r;
    }
    if (!setup->configured || setup->terminalID.empty()) return r;
    // Only the exact terminal id matches here, with no unassigned case. The one-minute upper bound
    // leaves just-made returns to their own booking. Only entries with status 'posted' count as
    // booked, so an entry with any other status does not hide a return.
    auto returns =
        db::Query<models::SaleReturn>(**lease)
            .Where("terminal_id = ? AND created_at >= ? AND created_at <= ?",
                   {db::V(setup->terminalID), utcBound(daysAgo30(now)),
                    utcBound(now.Add(-minutes(1)))})
            .Where(
                "NOT EXISTS (SELECT 1 FROM journal_entries je WHERE je.deleted_at IS NULL "
                "AND je.status = 'posted' AND (je.reference = 'RETURN-' || sale_returns.client_uid "
                "OR je.reference = 'EXCHANGE-' || sale_returns.client_uid))")
            .Order("created_at, id")
            .All();
    if (!returns.ok()) {
      logPostingFailure("return reconciliation", returns.error());
      return r;
    }
    for (const auto& ret : *returns) uids.push_back(ret.ClientUID);
  }
  // Each failure is logged and counted, and the loop goes on to the next return.
  for (const auto& uid : uids) {
    ++r.found;
    if (Status s = postReturnToLedger(db, uid); !s.ok()) {
      ++r.failed;
      logPostingFailure("a return (reconciliation)", s.error());
    } else {
      ++r.booked;
    }
  }
  return r;
}

// Books web_portal and storefront sales of any terminal that lack a "POS-" entry. The posting lock
// is held from before the read until the last booking, which is why the booking routine called is
// the HoldingLock variant.
PassResult reconcileCloudSalePostings(const db::DbPtr& db, const Time& now) {
  PassResult r;
  if (!db) {
    logPostingFailure("online sale reconciliation", errDatabaseNotOpen);
    return r;
  }
  std::lock_guard lock(salePostingLock());
  std::vector<models::Sale> sales;
  {
    auto lease = db->Acquire();
    if (!lease.ok()) {
      logPostingFailure("online sale reconciliation", lease.error());
      return r;
    }
    auto setup = internal::LoadSetup(**lease);
    if (!setup.ok()) {
      logPostingFailure("online sale reconciliation", setup.error());
      return r;
    }
    // Only configuration is checked, because the query filters by channel, not by terminal.
    if (!setup->configured) return r;
    auto found = db::Query<models::Sale>(**lease)
                     .Where("channel IN ('web_portal','storefront') AND created_at >= ?",
                            {utcBound(daysAgo30(now))})
                     .Where("lower(COALESCE(status,'')) NOT IN ('voided','cancelled','canceled')")
                     .Where(
                         "NOT EXISTS (SELECT 1 FROM journal_entries je WHERE je.deleted_at IS NULL "
                         "AND je.reference = 'POS-' || sales.id)")
                     .Order("created_at, id")
                     .Preload("Items")
                     .All();
    if (!found.ok()) {
      logPostingFailure("online sale reconciliation", found.error());
      return r;
    }
    // The whole sales with their preloaded items are kept past the lease, because the booking
    // takes a Sale, not an id.
    sales = std::move(found).value();
  }
  // One Ledger serves every sale in the pass.
  Ledger ledger(db);
  for (const auto& sale : sales) {
    ++r.found;
    if (Status s = bookCloudSaleHoldingLock(ledger, sale); !s.ok()) {
      ++r.failed;
      logPostingFailure("an online sale", s.error());
    } else {
      ++r.booked;
    }
  }
  return r;
}

// Turns the day into local-midnight bounds, lists this terminal's counted sales in that window,
// and checks, rereads and books each one under the posting lock. Parsing, database and listing
// errors are returned as errors. Errors on single sales are collected into failure_details
// instead.
Result<nlohmann::json> PostDailySalesSummary(const db::DbPtr& db, const std::string& day,
                                             const Time& now) {
  // An empty day means the document date of now.
  const std::string text = day.empty() ? DocDate(now) : day;
  int y = 0, m = 0, d = 0;
  if (!ParseDayText(text, y, m, d))
    return Errorf("%s is not a valid date (expected YYYY-MM-DD)", Quote(text).c_str());
  const Time start = Time::Local(y, m, d);
  // The window is half-open, [start, end), so a sale at the next midnight belongs to the next day.
  const Time end = Time::Local(y, m, d + 1);
  // The date is validated before the database is checked, so a bad date is reported even when no
  // database is open.
  if (!db) return errDatabaseNotOpen;

  std::vector<models::Sale> sales;
  {
    ASSIGN_OR_RETURN(auto lease, db->Acquire());
    ASSIGN_OR_RETURN(internal::TerminalSetup setup, internal::LoadSetup(*lease));
    // Unlike the passes, this does not require a configured terminal. With an empty terminal id
    // the filter has no terminal clause, so every terminal's till sales for the day are listed.
    SqlCondition mine = SalesThisTerminalPosts(setup.terminalID, true);
    ASSIGN_OR_RETURN(
        sales, db::Query<models::Sale>(*lease)
                   .Where("created_at >= ? AND created_at < ?", {utcBound(start), utcBound(end)})
                   .Where("lower(COALESCE(status,'')) NOT IN ('voided','cancelled','canceled')")
                   .Where(mine.sql, mine.args)
                   .Order("created_at, id")
                   .Preload("Items")
                   .All());
  }
  // A day with no sales is an error rather than an all-zero summary.
  if (sales.empty()) return Error("no sales recorded for this date");

  int posted = 0, alreadyPosted = 0, stillSettling = 0, failed = 0;
  nlohmann::json failures = nlohmann::json::array();
  Ledger ledger(db);
  // Sales created after this point are counted as still_settling and left to their own booking.
  const Time settledBefore = now.Add(-minutes(1));
  for (const auto& listed : sales) {
    // The check and the booking share the posting lock with sale completion and the
    // reconciliation passes, so the summary never books a sale a second time; the sale is
    // read again under the lock, as postSaleToLedger does, so one voided since the list was
    // read is not booked.
    std::lock_guard lock(salePostingLock());
    auto exists = ledger.EntryExists("POS-" + listed.ID);
    // A failed existence check is not counted as already posted: its error becomes s below, and
    // the sale is counted as failed.
    if (exists.ok() && *exists) {
      ++alreadyPosted;
      continue;
    }
    // This check comes after the existence check, so a recent sale that is already booked counts
    // as already_posted, not still_settling.
    if (listed.CreatedAt > settledBefore) {
      ++stillSettling;
      continue;
    }
    Status s = exists.ok() ? Ok() : Status(exists.error());
    std::optional<models::Sale> sale;
    if (s.ok()) {
      // A fresh lease is taken for each sale while the posting lock is held.
      auto lease = db->Acquire();
      auto reread = lease.ok() ? db::Query<models::Sale>(**lease)
                                     .Where("id = ?", {db::V(listed.ID)})
                                     .Preload("Items")
                                     .First()
                               : Result<models::Sale>(lease.error());
      if (reread.ok())
        sale = std::move(reread).value();
      else
        s = Wrapf(reread.error(), "load sale %s", listed.ID.c_str());
    }
    // A sale found voided or cancelled on reread is skipped without touching any tally, so the
    // tallies can sum to less than sales_found.
    if (sale && lowerStatusNeverHappened(sale->Status)) continue;
    // sale is always set when s is still ok here, so the dereference only happens after a
    // successful reread.
    if (s.ok()) s = bookSaleHoldingLock(ledger, *sale);
    if (s.ok()) {
      ++posted;
    } else {
      ++failed;
      // Each failure is recorded as "id: message".
      failures.push_back(Format("%s: %s", listed.ID.c_str(), s.error().Message().c_str()));
    }
  }
  // sales_found counts every listed sale, including those skipped on reread.
  return nlohmann::json{{"date", text},
                        {"sales_found", static_cast<int>(sales.size())},
                        {"posted", posted},
                        {"already_posted", alreadyPosted},
                        {"still_settling", stillSettling},
                        {"failed", failed},
                        {"failure_details", failures}};
}

}  // namespace zentrel::accounting
