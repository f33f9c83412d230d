#include "accounting/reconcile.h"

#include <chrono>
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

constexpr auto kLookBack = hours(24 * 30);

Time daysAgo30(const Time& now) { return now.Add(-kLookBack); }

}  // namespace

SqlCondition SalesThisTerminalPosts(const std::string& terminalID, bool includeUnassigned) {
  SqlCondition c;
  c.sql = "substr(id,1,4) <> 'EXC-' AND (channel IS NULL OR channel = '' OR channel = 'terminal')";
  if (!terminalID.empty()) {
    c.sql += includeUnassigned ? " AND (terminal_id = ? OR terminal_id IS NULL OR terminal_id = '')"
                               : " AND terminal_id = ?";
    c.args.push_back(db::V(terminalID));
  }
  return c;
}

PassResult reconcileSalePostings(const db::DbPtr& db, const Time& now) {
  PassResult r;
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
    if (!setup->configured || setup->terminalID.empty()) return r;
    auto sales = db::Query<models::Sale>(**lease)
                     .Where("terminal_id = ? AND julianday(created_at) >= julianday(?)",
                            {db::V(setup->terminalID), db::V(daysAgo30(now))})
                     .Where("COALESCE(status,'') NOT IN ('refunded','Voided','Cancelled')")
                     .Where("substr(id,1,4) <> 'EXC-'")
                     .Where(
                         "NOT EXISTS (SELECT 1 FROM journal_entries je WHERE je.deleted_at IS NULL "
                         "AND je.reference = 'POS-' || sales.id)")
                     .Order("julianday(created_at), id")
                     .All();
    if (!sales.ok()) {
      logPostingFailure("sale reconciliation", sales.error());
      return r;
    }
    for (const auto& s : *sales) ids.push_back(s.ID);
  }
  for (const auto& id : ids) {
    ++r.found;
    if (Status s = postSaleToLedger(db, id); !s.ok()) {
      ++r.failed;
      logPostingFailure("a sale (reconciliation)", s.error());
    } else {
      ++r.booked;
    }
  }
  return r;
}

PassResult reconcileReturnPostings(const db::DbPtr& db, const Time& now) {
  PassResult r;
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
    auto returns =
        db::Query<models::SaleReturn>(**lease)
            .Where(
                "terminal_id = ? AND julianday(created_at) >= julianday(?) "
                "AND julianday(created_at) <= julianday(?)",
                {db::V(setup->terminalID), db::V(daysAgo30(now)), db::V(now.Add(-minutes(1)))})
            .Where(
                "NOT EXISTS (SELECT 1 FROM journal_entries je WHERE je.deleted_at IS NULL "
                "AND je.status = 'posted' AND (je.reference = 'RETURN-' || sale_returns.client_uid "
                "OR je.reference = 'EXCHANGE-' || sale_returns.client_uid))")
            .Order("julianday(created_at), id")
            .All();
    if (!returns.ok()) {
      logPostingFailure("return reconciliation", returns.error());
      return r;
    }
    for (const auto& ret : *returns) uids.push_back(ret.ClientUID);
  }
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

PassResult reconcileCloudSalePostings(const db::DbPtr& db, const Time& now) {
  PassResult r;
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
    if (!setup->configured) return r;
    auto found =
        db::Query<models::Sale>(**lease)
            .Where(
                "channel IN ('web_portal','storefront') AND julianday(created_at) >= julianday(?)",
                {db::V(daysAgo30(now))})
            .Where("lower(COALESCE(status,'')) NOT IN ('voided','cancelled','canceled')")
            .Where(
                "NOT EXISTS (SELECT 1 FROM journal_entries je WHERE je.deleted_at IS NULL "
                "AND je.reference = 'POS-' || sales.id)")
            .Order("julianday(created_at), id")
            .Preload("Items")
            .All();
    if (!found.ok()) {
      logPostingFailure("online sale reconciliation", found.error());
      return r;
    }
    sales = std::move(found).value();
  }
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

Result<nlohmann::json> PostDailySalesSummary(const db::DbPtr& db, const std::string& day,
                                             const Time& now) {
  const std::string text = day.empty() ? DocDate(now) : day;
  int y = 0, m = 0, d = 0;
  if (!ParseDayText(text, y, m, d))
    return Errorf("%s is not a valid date (expected YYYY-MM-DD)", Quote(text).c_str());
  const Time start = Time::Local(y, m, d);
  const Time end = Time::Local(y, m, d + 1);

  std::vector<models::Sale> sales;
  {
    ASSIGN_OR_RETURN(auto lease, db->Acquire());
    ASSIGN_OR_RETURN(internal::TerminalSetup setup, internal::LoadSetup(*lease));
    SqlCondition mine = SalesThisTerminalPosts(setup.terminalID, true);
    ASSIGN_OR_RETURN(
        sales,
        db::Query<models::Sale>(*lease)
            .Where("julianday(created_at) >= julianday(?) AND julianday(created_at) < julianday(?)",
                   {db::V(start), db::V(end)})
            .Where("lower(COALESCE(status,'')) NOT IN ('voided','cancelled','canceled')")
            .Where(mine.sql, mine.args)
            .Order("julianday(created_at), id")
            .Preload("Items")
            .All());
  }
  if (sales.empty()) return Error("no sales recorded for this date");

  int posted = 0, alreadyPosted = 0, stillSettling = 0, failed = 0;
  nlohmann::json failures = nlohmann::json::array();
  Ledger ledger(db);
  const Time settledBefore = now.Add(-minutes(1));
  for (const auto& sale : sales) {
    // The check and the booking share the posting lock with sale completion and the
    // reconciliation passes, so the summary never books a sale a second time.
    std::lock_guard lock(salePostingLock());
    auto exists = ledger.EntryExists("POS-" + sale.ID);
    if (exists.ok() && *exists) {
      ++alreadyPosted;
      continue;
    }
    if (sale.CreatedAt > settledBefore) {
      ++stillSettling;
      continue;
    }
    Status s = exists.ok() ? bookSaleHoldingLock(ledger, sale) : Status(exists.error());
    if (s.ok()) {
      ++posted;
    } else {
      ++failed;
      failures.push_back(Format("%s: %s", sale.ID.c_str(), s.error().Message().c_str()));
    }
  }
  return nlohmann::json{{"date", text},
                        {"sales_found", static_cast<int>(sales.size())},
                        {"posted", posted},
                        {"already_posted", alreadyPosted},
                        {"still_settling", stillSettling},
                        {"failed", failed},
                        {"failure_details", failures}};
}

}  // namespace zentrel::accounting
