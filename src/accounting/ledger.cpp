/*
 * The double-entry ledger: posting, reversing and voiding journal entries, keeping the cached
 * account balances in step, and reading account movements over time windows. A posting first runs
 * checkShape, which needs no database (line count, date, finite amounts, kobo rounding, balance).
 * Then, inside one WriteScope, come prepareEntry (accounts, period, posting locks), writeEntry and
 * adjustBalances, before the commit and a reload with lines. Movement reads go through
 * movementsFromTotals, which joins the running-total tables with line scans for the cut edges.
 * recalculateOn and correctLedgerTotals rebuild balances and totals from the lines, adding
 * differences as corrections. A Ledger works either on a bound connection or on a lease from its
 * database.
 */
#include "accounting/ledger.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "accounting/ledger_internal.h"
#include "core/money.h"
#include "core/text.h"
#include "db/mapper.h"
#include "db/record_json.h"
#include "models/config.h"
#include "models/ids.h"
#include "models/sales.h"
#include "store/ledger_totals.h"

namespace zentrel::accounting {

using models::Account;
using models::FiscalPeriod;
using models::JournalEntry;
using models::JournalLine;

// ---- Internal helpers ---------------------------------------------------------------------

namespace internal {

// With no config row, a default setup is returned rather than an error. Tenant and branch are only
// taken when the config names a nonzero tenant; configTenant and terminalID are always copied.
Result<TerminalSetup> LoadSetup(db::Connection& conn) {
  TerminalSetup s;
  auto cfg = db::Query<models::TenantConfig>(conn).First();
  if (!cfg.ok()) {
    if (db::IsNotFound(cfg.error())) return s;
    return cfg.error();
  }
  s.configured = true;
  s.active = cfg->IsActive;
  s.configTenant = cfg->TenantID;
  s.terminalID = cfg->TerminalID;
  if (cfg->TenantID != 0) {
    s.tenant = cfg->TenantID;
    s.branch = cfg->BranchID;
  }
  return s;
}

// Inside a caller's transaction, the savepoint "ledger_write" lets this scope undo only its own
// writes without ending the caller's transaction. Otherwise the scope owns a fresh transaction.
Result<std::unique_ptr<WriteScope>> WriteScope::Begin(db::Connection& conn) {
  if (conn.InTransaction()) {
    RETURN_IF_ERROR(conn.Exec("SAVEPOINT ledger_write"));
    return std::unique_ptr<WriteScope>(new WriteScope(conn, nullptr));
  }
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  return std::unique_ptr<WriteScope>(new WriteScope(conn, std::move(tx)));
}

// Errors from the savepoint rollback are dropped, since a destructor cannot report them.
WriteScope::~WriteScope() {
  // A transaction of its own rolls back when tx_ goes.
  if (!done_ && !tx_) (void)conn_.Exec("ROLLBACK TO ledger_write; RELEASE ledger_write");
}

// done_ is set only after a successful commit or release, so a failed one still rolls back when
// the scope is destroyed.
Status WriteScope::Commit() {
  if (tx_) {
    RETURN_IF_ERROR(tx_->Commit());
  } else {
    RETURN_IF_ERROR(conn_.Exec("RELEASE ledger_write"));
  }
  done_ = true;
  return Ok();
}

std::string Lower(std::string_view s) { return LowerASCII(s); }


// Example: n = 3 gives "?,?,?".
std::string Placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

std::vector<db::Value> IDValues(const std::vector<uint64_t>& ids) {
  std::vector<db::Value> out;
  out.reserve(ids.size());
  for (uint64_t id : ids) out.push_back(db::V(id));
  return out;
}

}  // namespace internal

using internal::Lower;

namespace {

// Reversed entries still count here, since their reversal cancels them; voided and soft-deleted
// entries do not. scanMovementsOn spells out the same test itself, and the two must agree for the
// totals checks to match the scans.
constexpr const char* kCountedEntry =
    "je.status IN ('posted','reversed') AND je.deleted_at IS NULL";

// The counted lines of a window, summed per account in memory rather than with GROUP BY:
// SQLite would sort every line through a temporary b-tree for a handful of accounts, which
// costs more than reading the lines. Each row carries a flag for an entry of no branch;
// `add` decides where each line's amounts go. With a date bound the entries come from the
// index on julianday(transaction_date), which also holds the columns the filter reads (the
// "+" keeps the planner off the index on deleted_at, which every live entry matches).
template <typename AddLine>
Status scanMovementsOn(db::Connection& conn, const Time& from, const Time& to, uint64_t branch,
                       bool unassignedOnly, const std::vector<uint64_t>& accountIDs,
                       bool excludeClosing, AddLine&& add) {
  std::vector<db::Value> args;
  // Each row is one line. The fourth column is 1 when the entry has no branch (NULL or 0).
  std::string sql =
      "SELECT jl.account_id, jl.debit, jl.credit, COALESCE(je.branch_id,0) = 0 FROM journal_entries je JOIN journal_lines jl ON "
      "jl.journal_entry_id = je.id WHERE je.status IN ('posted','reversed') AND "
      "+je.deleted_at IS NULL";
  // A NULL closing flag counts as not closing, so such entries stay in.
  if (excludeClosing) sql += " AND COALESCE(je.is_closing_entry,0) = 0";
  if (!from.IsZero()) {
    sql += " AND julianday(je.transaction_date) >= julianday(?)";
    args.push_back(db::V(from));
  }
  // Both bounds compare julianday values, the same expression the covering index is built on.
  if (!to.IsZero()) {
    sql += " AND julianday(je.transaction_date) <= julianday(?)";
    args.push_back(db::V(internal::SqlBound(to)));
  }
  if (!accountIDs.empty()) {
    // One account reads through the index on account_id; a list of them filters the lines
    // the date index found (the "+" keeps the planner from driving the scan by account).
    sql += accountIDs.size() == 1 ? " AND jl.account_id IN (" : " AND +jl.account_id IN (";
    sql += internal::Placeholders(accountIDs.size()) + ")";
    for (auto& v : internal::IDValues(accountIDs)) args.push_back(std::move(v));
  }
  // unassignedOnly takes precedence over `branch`; branch 0 without it means all branches.
  if (unassignedOnly) {
    sql += " AND COALESCE(je.branch_id,0) = 0";
  } else if (branch != 0) {
    sql += " AND je.branch_id = ?";
    args.push_back(db::V(branch));
  }
  ASSIGN_OR_RETURN(db::Statement st, conn.Prepare(sql));
  RETURN_IF_ERROR(st.BindAll(args));
  // The rows stream straight into `add`, so no result set is kept in memory.
  for (;;) {
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) break;
    add(static_cast<uint64_t>(st.Int(0)), st.Real(1), st.Real(2), st.Int(3) != 0);
  }
  return Ok();
}

// Consecutive lines mostly share an account, so the last slot found is tried first.
class MovementSink {
 public:
  // Holds a reference, so the map must outlive the sink.
  explicit MovementSink(MovementMap& out) : out_(out) {}
  void Add(uint64_t account, double debit, double credit) {
    // The null check is what sends a first call for account 0 to the map instead of matching the
    // initial lastID_ of 0. Example: lines for accounts 7, 7, 9 look up 7 once and reuse its slot,
    // then look up 9.
    if (last_ == nullptr || lastID_ != account) {
      last_ = &out_[account];
      lastID_ = account;
    }
    last_->Debit += debit;
    last_->Credit += credit;
  }

 private:
  MovementMap& out_;
  Movement* last_ = nullptr;
  uint64_t lastID_ = 0;
};

// The Movements query on a given connection (also used inside write transactions).
Result<MovementMap> movementsOn(db::Connection& conn, const Time& from, const Time& to,
                                uint64_t branch, bool unassignedOnly,
                                const std::vector<uint64_t>& accountIDs, bool excludeClosing) {
  // The no-branch flag of each row is ignored here; callers choose the branch through the query.
  MovementMap out;
  MovementSink sink(out);
  RETURN_IF_ERROR(scanMovementsOn(conn, from, to, branch, unassignedOnly, accountIDs,
                                  excludeClosing,
                                  [&](uint64_t account, double debit, double credit, bool) {
                                    sink.Add(account, debit, credit);
                                  }));
  return out;
}

// Any status matches, so a locked or closed period is also returned. The lowest id wins when
// periods overlap, and any query failure, not-found included, reads as no period.
std::optional<FiscalPeriod> periodCoveringOn(db::Connection& conn, const Time& instant) {
  auto p = db::Query<FiscalPeriod>(conn)
               .Where("datetime(start_date) <= datetime(?) AND datetime(end_date) >= datetime(?)",
                      {db::V(internal::SqlBound(instant)), db::V(internal::SqlBound(instant))})
               .Order("id")
               .First();
  if (!p.ok()) return std::nullopt;
  return std::move(p).value();
}

// Movements over [from, to] from the running totals (store/ledger_totals.h): the whole UTC
// months inside the window from the monthly totals, the whole UTC days around them from the
// daily totals, and only the part of a day the window cuts into from the lines. The cost
// follows the number of months, days and accounts, not the length of the journal. A window
// with no end is read from the lines.
Result<MovementMap> movementsFromTotals(db::Connection& conn, const Time& from, const Time& to,
                                        uint64_t branch, bool unassignedOnly,
                                        const std::vector<uint64_t>& accountIDs,
                                        bool excludeClosing) {
  using store::DayKey;
  using store::DayStart;
  using store::MonthKey;
  using store::MonthStart;
  using store::NextMonthKey;
  // The totals are kept per month and per day, so a window with no end has nothing to stop the
  // months at and is read entirely from the lines.
  if (to.IsZero()) {
    return movementsOn(conn, from, to, branch, unassignedOnly, accountIDs, excludeClosing);
  }
  constexpr auto kDay = std::chrono::hours(24);
  // The whole UTC days of the window: [firstDay, endDay). SQLite compares dates to the
  // millisecond, so a bound in the last millisecond of a day takes the day whole.
  const Time firstDay = from.IsZero() ? Time() : (DayStart(from) == from ? from : DayStart(from).Add(kDay));
  // Example: a `to` of 2026-05-20 23:59:59.999 UTC gives endDay 2026-05-21, the whole of May 20
  // included; a `to` of 2026-05-20 12:00 gives endDay 2026-05-20, and that half day is scanned.
  const Time endDay = DayStart(internal::SqlBound(to).Add(std::chrono::milliseconds(1)));
  // No whole day inside the window, e.g. 10:00 to 18:00 on one day: the lines alone answer.
  if (!from.IsZero() && firstDay >= endDay) {
    return movementsOn(conn, from, to, branch, unassignedOnly, accountIDs, excludeClosing);
  }

  MovementMap out;
  MovementSink sink(out);
  // Per-account line counts from both sources; the final loop drops accounts whose count is not
  // positive, so totals rows that net to no lines add no account.
  std::map<uint64_t, int64_t> lines;  // by account: an account is in the window while it has some
  auto scan = [&](const Time& a, const Time& b) {
    return scanMovementsOn(conn, a, b, branch, unassignedOnly, accountIDs, excludeClosing,
                           [&](uint64_t account, double debit, double credit, bool) {
                             sink.Add(account, debit, credit);
                             ++lines[account];
                           });
  };
  // Sums the totals rows with keys in [fromKey, beforeKey) under the same branch, closing and
  // account filters as the line scans.
  auto totals = [&](const char* table, int64_t fromKey, int64_t beforeKey) -> Status {
    // Empty ranges are normal, e.g. the days before monthsStart when firstDay is already the first
    // of a month.
    if (fromKey >= beforeKey) return Ok();
    std::string sql = std::string("SELECT account_id, SUM(debit), SUM(credit), SUM(lines) FROM ") +
                      table + " WHERE period >= ? AND period < ?";
    std::vector<db::Value> args = {db::V(fromKey), db::V(beforeKey)};
    if (excludeClosing) sql += " AND closing = 0";
    if (unassignedOnly) {
      sql += " AND branch_id = 0";
    } else if (branch != 0) {
      sql += " AND branch_id = ?";
      args.push_back(db::V(branch));
    }
    if (!accountIDs.empty()) {
      sql += " AND account_id IN (" + internal::Placeholders(accountIDs.size()) + ")";
      for (auto& v : internal::IDValues(accountIDs)) args.push_back(std::move(v));
    }
    sql += " GROUP BY account_id";
    ASSIGN_OR_RETURN(db::Statement st, conn.Prepare(sql));
    RETURN_IF_ERROR(st.BindAll(args));
    for (;;) {
      ASSIGN_OR_RETURN(bool row, st.Step());
      if (!row) break;
      sink.Add(static_cast<uint64_t>(st.Int(0)), st.Real(1), st.Real(2));
      lines[static_cast<uint64_t>(st.Int(0))] += st.Int(3);
    }
    return Ok();
  };

  // The cut ends of the window, from the lines.
  if (!from.IsZero() && from < firstDay) RETURN_IF_ERROR(scan(from, firstDay.Add(-std::chrono::nanoseconds(1))));
  // The tail of a window ending mid-day: from endDay's midnight to `to`.
  if (endDay <= to) RETURN_IF_ERROR(scan(endDay, to));
  // The whole days: whole months from the monthly totals, the days around them from the
  // daily ones. An open start takes every month before the end's month (month 0 holds
  // entries without a date, which no dated window counts).
  const int endMonth = MonthKey(endDay);
  // A window ending exactly at a month start has no trailing days, so the daily read is skipped.
  const bool endsOnMonth = MonthStart(endMonth) == endDay;
  const Time monthsEnd = MonthStart(endMonth);  // whole months end here
  if (from.IsZero()) {
    RETURN_IF_ERROR(totals(store::kLedgerTotalsTable, 1, endMonth));
    if (!endsOnMonth) RETURN_IF_ERROR(totals(store::kLedgerDayTotalsTable, DayKey(monthsEnd), DayKey(endDay)));
  } else {
    // The first whole month: firstDay's month when firstDay is its first day, otherwise the month
    // after.
    const int firstMonth = MonthStart(MonthKey(firstDay)) == firstDay ? MonthKey(firstDay) : NextMonthKey(MonthKey(firstDay));
    const Time monthsStart = MonthStart(firstMonth);
    // At least one whole month lies between the leading days and the trailing days.
    if (monthsStart < monthsEnd) {
      RETURN_IF_ERROR(totals(store::kLedgerTotalsTable, firstMonth, endMonth));
      RETURN_IF_ERROR(totals(store::kLedgerDayTotalsTable, DayKey(firstDay), DayKey(monthsStart)));
      if (!endsOnMonth) RETURN_IF_ERROR(totals(store::kLedgerDayTotalsTable, DayKey(monthsEnd), DayKey(endDay)));
    } else {
      // Shorter than a whole month: every whole day comes from the daily totals.
      RETURN_IF_ERROR(totals(store::kLedgerDayTotalsTable, DayKey(firstDay), DayKey(endDay)));
    }
  }
  // Lines are whole kobo, so their sums are too.
  for (auto it = out.begin(); it != out.end();) {
    it->second.Debit = RoundKobo(it->second.Debit);
    it->second.Credit = RoundKobo(it->second.Credit);
    // operator[] inserts a zero count for an account never counted, which is then erased too.
    it = lines[it->first] <= 0 ? out.erase(it) : std::next(it);
  }
  return out;
}

// Checks the running totals against the lines and adds the difference where they part (by
// more than a thousandth of a kobo), in the manner of the balance recomputation: the truth
// and the stored rows are read in one snapshot, the corrections written afterwards as
// additions, so postings committed meanwhile keep what they added.
Status correctLedgerTotals(db::Connection& conn, bool daily) {
  // daily picks which totals table is compared with the lines; the sums are identical, only the
  // period key differs.
  const std::string table = daily ? store::kLedgerDayTotalsTable : store::kLedgerTotalsTable;
  // Ordered by the same four columns the table's conflict target names, so each diff entry maps to
  // one row.
  struct Key {
    int64_t period, branch, closing, account;
    auto operator<=>(const Key&) const = default;
  };
  struct Sums {
    double debit = 0, credit = 0;
    int64_t lines = 0;
  };
  std::map<Key, Sums> diff;
  // sign +1 adds the truth from the lines and -1 subtracts the stored row, so each entry ends as
  // truth minus stored.
  auto read = [&](const std::string& sql, int sign) -> Status {
    ASSIGN_OR_RETURN(db::Statement st, conn.Prepare(sql));
    for (;;) {
      ASSIGN_OR_RETURN(bool row, st.Step());
      if (!row) break;
      Sums& m = diff[Key{st.Int(0), st.Int(1), st.Int(2), st.Int(3)}];
      m.debit += sign * st.Real(4);
      m.credit += sign * st.Real(5);
      m.lines += sign * st.Int(6);
    }
    return Ok();
  };
  // Inside a caller's transaction both reads share it; otherwise a plain BEGIN opens one read
  // transaction, so both reads see one snapshot.
  const bool insideCaller = conn.InTransaction();
  if (!insideCaller) RETURN_IF_ERROR(conn.Exec("BEGIN"));
  Status readAll = read("SELECT " + store::TotalsKeySql(daily) +
                            ", COALESCE(jl.account_id, 0), SUM(COALESCE(jl.debit, 0)), "
                            "SUM(COALESCE(jl.credit, 0)), COUNT(*) FROM journal_entries je JOIN "
                            "journal_lines jl ON jl.journal_entry_id = je.id WHERE " +
                            std::string(kCountedEntry) + " GROUP BY 1, 2, 3, 4",
                        1);
  if (readAll.ok()) {
    readAll = read("SELECT period, branch_id, closing, account_id, debit, credit, lines FROM " + table, -1);
  }
  if (!insideCaller) {
    // The read error is reported before a failure to end the transaction.
    Status ended = conn.Exec(readAll.ok() ? "COMMIT" : "ROLLBACK");
    RETURN_IF_ERROR(readAll);
    RETURN_IF_ERROR(ended);
  }
  RETURN_IF_ERROR(readAll);
  // Example: stored debit 100.00 with lines summing to 130.00 leaves +30.00, which survives the
  // filter.
  std::erase_if(diff, [](const auto& kv) {
    return std::abs(kv.second.debit) < 1e-5 && std::abs(kv.second.credit) < 1e-5 &&
           kv.second.lines == 0;
  });
  if (diff.empty()) return Ok();
  // The corrections go into a separate write transaction, or a savepoint inside the caller's.
  ASSIGN_OR_RETURN(auto tx, internal::WriteScope::Begin(conn));
  ASSIGN_OR_RETURN(
      db::Statement st,
      conn.Prepare("INSERT INTO " + table +
                   " (period, branch_id, closing, account_id, debit, credit, lines) VALUES "
                   "(?,?,?,?,?,?,?) ON CONFLICT (period, branch_id, closing, account_id) DO UPDATE "
                   "SET debit = debit + excluded.debit, credit = credit + excluded.credit, lines = "
                   "lines + excluded.lines"));
  // The upsert adds rather than sets. If a posting added 5.00 to the row after the read, the row
  // goes 105.00 → 135.00, still equal to the lines.
  for (const auto& [k, m] : diff) {
    st.Reset();
    RETURN_IF_ERROR(st.BindAll({db::V(k.period), db::V(k.branch), db::V(k.closing), db::V(k.account),
                                db::V(m.debit), db::V(m.credit), db::V(m.lines)}));
    RETURN_IF_ERROR(st.Exec());
  }
  return tx->Commit();
}

// What stops postings at an instant: a locked period covering it, whichever year it
// belongs to (periods may be added by hand, so one instant can fall in several), or a
// closed year covering it. Periods and the year of `exceptYear` are passed over (the year
// being closed books its own closing entry). Empty when nothing stops them; a failed
// look-up stops them too.
Result<std::string> postingLockAt(db::Connection& conn, const Time& instant, uint64_t exceptYear,
                                  bool voiding) {
  // Both bounds compare against the same instant.
  const db::Value at = db::V(internal::SqlBound(instant));
  // Passing exceptYear 0 excludes only a record whose id is 0; callers outside the year-end close
  // pass 0.
  auto period =
      db::Query<FiscalPeriod>(conn)
          .Where("status = ? AND fiscal_year_id <> ?", {db::V("locked"), db::V(exceptYear)})
          .Where("julianday(start_date) <= julianday(?) AND julianday(end_date) >= julianday(?)",
                 {at, at})
          .Order("id")
          .First();
  if (period.ok()) {
    return Format(voiding ? "%s is locked, so this entry can no longer be voided"
                          : "%s is locked, so nothing more can be posted into it — reopen the "
                            "period first",
                  period->Name.c_str());
  }
  // A failure other than not-found is returned as an error; PeriodIsLocked treats that as locked.
  if (!db::IsNotFound(period.error())) return period.error();
  auto year =
      db::Query<models::FiscalYear>(conn)
          .Where("status = ? AND id <> ?", {db::V("closed"), db::V(exceptYear)})
          .Where("julianday(start_date) <= julianday(?) AND julianday(end_date) >= julianday(?)",
                 {at, at})
          .Order("id")
          .First();
  if (year.ok()) {
    return Format(voiding ? "%s is closed, so this entry can no longer be voided"
                          : "%s is closed, so nothing more can be posted into it",
                  year->Name.c_str());
  }
  if (!db::IsNotFound(year.error())) return year.error();
  // An empty text is the only "not stopped" answer.
  return std::string();
}

// Adds `sign` times the lines' amounts to the cached balances of their accounts, on the
// caller's write transaction.
Status adjustBalances(db::Connection& conn, const std::vector<JournalLine>& lines, double sign) {
  // The net is debit minus credit per account; lines with account 0 are skipped.
  std::map<uint64_t, double> debitMinusCredit;
  for (const auto& l : lines) {
    if (l.AccountID != 0) debitMinusCredit[l.AccountID] += l.Debit - l.Credit;
  }
  if (debitMinusCredit.empty()) return Ok();
  ASSIGN_OR_RETURN(db::Statement read,
                   conn.Prepare("SELECT category, current_balance FROM accounts WHERE id = ?"));
  ASSIGN_OR_RETURN(db::Statement write,
                   conn.Prepare("UPDATE accounts SET current_balance = ? WHERE id = ?"));
  for (const auto& [id, dc] : debitMinusCredit) {
    read.Reset();
    RETURN_IF_ERROR(read.Bind(1, db::V(id)));
    ASSIGN_OR_RETURN(bool row, read.Step());
    // An account id with no row is passed over, not reported.
    if (!row) continue;
    // Example: an expense line debit 50 gives +50; a liability line credit 50 gives dc = -50 and
    // delta +50. sign -1 undoes either.
    const double delta = sign * (IsDebitNatured(read.Text(0)) ? dc : -dc);
    if (delta == 0) continue;
    write.Reset();
    // Each update stores the new balance rounded to kobo.
    RETURN_IF_ERROR(write.BindAll({db::V(RoundKobo(read.Real(1) + delta)), db::V(id)}));
    RETURN_IF_ERROR(write.Exec());
  }
  return Ok();
}

// The full recomputation of the balances of the listed accounts (all accounts when `ids` is
// null). Inside a caller's transaction it reads and writes there; otherwise the sums and the
// stored balances are read in one read transaction (a snapshot, no write lock), and each
// difference is then added as a correction in a short write transaction, so amounts that
// postings added meanwhile stay.
Status recalculateOn(db::Connection& conn, const std::vector<uint64_t>* ids) {
  // An empty list means no accounts; only a null pointer means all of them.
  if (ids != nullptr && ids->empty()) return Ok();
  const bool insideCaller = conn.InTransaction();
  std::vector<std::pair<uint64_t, double>> corrections;
  {
    if (!insideCaller) RETURN_IF_ERROR(conn.Exec("BEGIN"));
    auto readAll = [&]() -> Status {
      db::Query<Account> q(conn);
      if (ids != nullptr)
        q.Where("id IN (" + internal::Placeholders(ids->size()) + ")", internal::IDValues(*ids));
      ASSIGN_OR_RETURN(auto accounts, q.All());
      // The whole history, every branch, closing entries included: a cached balance covers
      // everything posted.
      ASSIGN_OR_RETURN(MovementMap movements,
                       movementsOn(conn, Time(), Time(), 0, false,
                                   ids != nullptr ? *ids : std::vector<uint64_t>{}, false));
      for (const auto& a : accounts) {
        Movement m;
        if (auto it = movements.find(a.ID); it != movements.end()) m = it->second;
        // Exact comparison after both sides are rounded to kobo; any difference becomes a
        // correction.
        const double balance = RoundKobo(NaturalBalance(a.Category, m));
        if (balance != a.CurrentBalance) corrections.emplace_back(a.ID, balance - a.CurrentBalance);
      }
      return Ok();
    };
    Status read = readAll();
    if (!insideCaller) {
      Status ended = conn.Exec(read.ok() ? "COMMIT" : "ROLLBACK");
      RETURN_IF_ERROR(read);
      RETURN_IF_ERROR(ended);
    }
    RETURN_IF_ERROR(read);
  }
  if (corrections.empty()) return Ok();
  ASSIGN_OR_RETURN(auto tx, internal::WriteScope::Begin(conn));
  ASSIGN_OR_RETURN(
      db::Statement st,
      conn.Prepare("UPDATE accounts SET current_balance = ROUND(current_balance + ?, 2) "
                   "WHERE id = ?"));
  for (const auto& [id, correction] : corrections) {
    st.Reset();
    RETURN_IF_ERROR(st.BindAll({db::V(correction), db::V(id)}));
    RETURN_IF_ERROR(st.Exec());
  }
  return tx->Commit();
}

// Not-found comes back as the query's error.
Result<JournalEntry> loadEntry(db::Connection& conn, uint64_t id, bool withLines) {
  db::Query<JournalEntry> q(conn);
  q.Where("id = ?", {db::V(id)});
  if (withLines) q.Preload("Lines");
  return q.First();
}

// Steps 1 to 3 of a posting: they need no database.
struct Shape {
  Time instant;
  // Amounts are rounded to kobo, and they are what gets written.
  std::vector<LineInput> lines;  // rounded
};

Result<Shape> checkShape(const std::string& date, const std::vector<LineInput>& lines,
                         const Time& now) {
  // The count is checked before anything else, so one line is refused even when it is otherwise
  // valid.
  if (lines.size() < 2)
    return Error("a journal entry must contain at least 2 lines (debit and credit)");
  Shape s;
  // An undated posting takes the current instant; a dated one takes noon UTC of its day.
  if (date.empty()) {
    s.instant = now;
  } else {
    int y = 0, m = 0, d = 0;
    if (!ParseDayText(date, y, m, d)) {
      return Errorf("transaction date %s is not a valid date (expected YYYY-MM-DD)",
                    Quote(date).c_str());
    }
    s.instant = AccountingNoon(y, m, d);
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    // Checked before rounding, since a NaN or infinity would pass through RoundKobo and spoil both
    // sums.
    if (!std::isfinite(lines[i].Debit) || !std::isfinite(lines[i].Credit))
      return Errorf("line %zu has an amount that is not a finite number", i + 1);
  }
  double debits = 0, credits = 0;
  s.lines = lines;
  for (auto& l : s.lines) {
    l.Debit = RoundKobo(l.Debit);
    l.Credit = RoundKobo(l.Credit);
    debits += l.Debit;
    credits += l.Credit;
  }
  // Rounded amounts are summed as doubles; the half-kobo tolerance absorbs their drift. Example:
  // 10.00 against 10.00 passes, 10.00 against 9.99 fails.
  if (std::abs(debits - credits) >= 0.005) {
    return Errorf("unbalanced entry: total debits (%.2f) do not equal total credits (%.2f)", debits,
                  credits);
  }
  return s;
}

struct Prepared {
  JournalEntry entry;
  std::vector<JournalLine> lines;
};

// Steps 4 to 6 on the connection of the posting's transaction.
Result<Prepared> prepareEntry(db::Connection& conn, const std::string& uid,
                              std::optional<uint64_t> branch, const Shape& shape,
                              const std::string& reference, const std::string& description,
                              uint64_t closingYear = 0) {
  std::vector<uint64_t> ids;
  for (const auto& l : shape.lines) ids.push_back(l.AccountID);
  // Account ids may repeat across lines; one query loads each account once.
  auto loaded =
      db::Query<Account>(conn)
          .Where("id IN (" + internal::Placeholders(ids.size()) + ")", internal::IDValues(ids))
          .All();
  if (!loaded.ok()) return Wrapf(loaded.error(), "failed to fetch accounts");
  std::map<uint64_t, const Account*> byID;
  // The pointers point into *loaded, which lives until the function returns.
  for (const auto& a : *loaded) byID[a.ID] = &a;

  Prepared p;
  for (const auto& l : shape.lines) {
    auto it = byID.find(l.AccountID);
    if (it == byID.end())
      return Errorf("account ID %llu not found", static_cast<unsigned long long>(l.AccountID));
    const Account& a = *it->second;
    // Heading, subtotal and total rows take no postings.
    if (IsStructural(a.AccountType)) {
      return Errorf(
          "cannot post to %s %s — it is a heading or total, not an account you can post to",
          a.Code.c_str(), a.Name.c_str());
    }
    JournalLine line;
    line.AccountID = a.ID;
    line.AccountCode = a.Code;
    line.AccountName = a.Name;
    line.Debit = l.Debit;
    line.Credit = l.Credit;
    p.lines.push_back(std::move(line));
  }

  ASSIGN_OR_RETURN(internal::TerminalSetup setup, internal::LoadSetup(conn));
  // The period only tags the entry; whether posting is allowed is decided by postingLockAt on the
  // next line.
  std::optional<FiscalPeriod> period = periodCoveringOn(conn, shape.instant);
  // closingYear is passed as exceptYear, so the year being closed can take its own closing entry.
  ASSIGN_OR_RETURN(std::string locked, postingLockAt(conn, shape.instant, closingYear, false));
  if (!locked.empty()) return Error(locked);

  JournalEntry& e = p.entry;
  e.UID = Ledger::entryUID(uid);
  e.TerminalID = setup.terminalID;
  e.TenantID = setup.tenant;
  // Only std::nullopt falls back to the terminal's branch; an explicit 0 stays 0.
  e.BranchID = branch.value_or(setup.branch);
  e.TransactionDate = shape.instant;
  e.Reference = reference;
  e.Description = description;
  e.Status = "posted";
  // With no covering period, FiscalPeriodID keeps its default.
  if (period) e.FiscalPeriodID = period->ID;
  return p;
}

// Step 7: entry then lines, on the caller's transaction.
Status writeEntry(db::Connection& conn, Prepared& p) {
  // The entry is created first so each line can carry its ID.
  RETURN_IF_ERROR(db::Create(conn, p.entry));
  for (auto& l : p.lines) {
    l.JournalEntryID = p.entry.ID;
    RETURN_IF_ERROR(db::Create(conn, l));
  }
  return Ok();
}

}  // namespace

// ---- Values and dates ---------------------------------------------------------------------

Status EnsureLedgerIndexes(db::Connection& conn) {
  // The cover index starts with the julianday(transaction_date) expression the scans filter on,
  // and holds the other columns they test; the lines index holds the entry id, account and amounts
  // the scan reads.
  static constexpr const char* kIndexes[] = {
      "DROP INDEX IF EXISTS idx_journal_entries_julian_date",
      "CREATE INDEX IF NOT EXISTS idx_journal_entries_julian_cover ON journal_entries "
      "(julianday(transaction_date), status, deleted_at, is_closing_entry, branch_id)",
      "CREATE INDEX IF NOT EXISTS idx_journal_lines_entry_amounts ON journal_lines "
      "(journal_entry_id, account_id, debit, credit)",
      "CREATE INDEX IF NOT EXISTS idx_sales_terminal_created ON sales (terminal_id, created_at)",
  };
  for (const char* sql : kIndexes) RETURN_IF_ERROR(conn.Exec(sql));
  return store::EnsureLedgerTotals(conn);
}

void to_json(nlohmann::json& j, const LineInput& line) {
  j = nlohmann::json{
      {"account_id", line.AccountID}, {"debit", line.Debit}, {"credit", line.Credit}};
}

// Missing or null fields stay 0. A non-object throws type_error 302, and a field of the wrong type
// throws from get().
void from_json(const nlohmann::json& j, LineInput& line) {
  line = LineInput{};
  if (!j.is_object())
    throw nlohmann::json::type_error::create(302, "a journal line must be an object", &j);
  if (auto it = j.find("account_id"); it != j.end() && !it->is_null())
    line.AccountID = it->get<uint64_t>();
  if (auto it = j.find("debit"); it != j.end() && !it->is_null()) line.Debit = it->get<double>();
  if (auto it = j.find("credit"); it != j.end() && !it->is_null()) line.Credit = it->get<double>();
}

// The check ignores case; any other category, unknown ones included, counts as credit-natured.
bool IsDebitNatured(const std::string& category) {
  std::string c = Lower(category);
  return c == "asset" || c == "expense";
}

// Example: an asset with debit 300 and credit 100 gives 200; revenue with credit 500 and debit 20
// gives 480.
double NaturalBalance(const std::string& category, const Movement& m) {
  return IsDebitNatured(category) ? m.Debit - m.Credit : m.Credit - m.Debit;
}

// Example: revenue credits 1000, expense debit 400 and credit 50 give 1000 − 350 = 650. Other
// categories, chart accounts with no movement and movements of accounts outside the chart are
// ignored.
double NetIncomeOf(const std::vector<Account>& chart, const MovementMap& movements) {
  double income = 0;
  for (const auto& a : chart) {
    auto it = movements.find(a.ID);
    if (it == movements.end()) continue;
    std::string c = Lower(a.Category);
    if (c == "revenue")
      income += it->second.Credit - it->second.Debit;
    else if (c == "expense")
      income -= it->second.Debit - it->second.Credit;
  }
  return income;
}

// Case-sensitive; CreateCustomAccount upper-cases types, so what it stores matches.
bool IsStructural(const std::string& accountType) {
  return accountType == "H" || accountType == "S" || accountType == "T";
}

// Only the exact "YYYY-MM-DD" form passes, and the digit check means stoi cannot throw. Example:
// "2024-02-29" passes, while "2023-02-29" and "2026-4-01" fail. The outputs are untouched on
// failure.
bool ParseDayText(const std::string& day, int& year, int& month, int& dayOfMonth) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (day[i] < '0' || day[i] > '9') return false;
  }
  int y = std::stoi(day.substr(0, 4)), m = std::stoi(day.substr(5, 2)),
      d = std::stoi(day.substr(8, 2));
  if (m < 1 || m > 12 || d < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int last = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  if (d > last) return false;
  year = y;
  month = m;
  dayOfMonth = d;
  return true;
}

// Every dated posting lands on this instant, 12:00 UTC of its day.
Time AccountingNoon(int year, int month, int day) {
  return Time(DaysFromCivil(year, month, day) * 86400 + 12 * 3600, 0, 0);
}

// A zero Time means unparsable; callers read it as "no bound" or refuse it.
Time ReportStart(const std::string& day) {
  int y = 0, m = 0, d = 0;
  if (!ParseDayText(day, y, m, d)) return Time();
  return Time::Local(y, m, d);
}

Time ReportEnd(const std::string& day) {
  Time start = ReportStart(day);
  return start.IsZero() ? Time() : EndOfDay(start);
}

// Midnight is the day's start in t's own offset, written in UTC seconds; adding 86399.999999999 s
// gives the day's last nanosecond. Example: 15:20 at +01:00 gives 23:59:59.999999999 +01:00 the
// same day.
Time EndOfDay(const Time& t) {
  Time::Civil f = t.Fields();
  Time midnight(DaysFromCivil(f.year, f.month, f.day) * 86400 - t.OffsetSeconds(), 0,
                t.OffsetSeconds());
  return midnight.Add(std::chrono::nanoseconds(86399999999999LL));
}

std::string DocDate(const Time& t) { return t.IsZero() ? "" : t.InLocal().DayKey(); }

// Months are counted from year 0, and the negative branch corrects truncating division for totals
// below zero. Example: January 2026 minus one month gives total 24299, so y 2024 and m 11, i.e.
// December 2025. The day of the month is passed on unchanged.
Time AddMonthsLocal(const Time& t, int months) {
  Time::Civil f = t.InLocal().Fields();
  int total = f.year * 12 + (f.month - 1) + months;
  int y = total / 12, m = total % 12;
  if (m < 0) {
    m += 12;
    y -= 1;
  }
  return Time::Local(y, m + 1, f.day, f.hour, f.minute, f.second, f.nanos);
}

// ---- Posting ------------------------------------------------------------------------------


Result<Ledger::Conn> Ledger::acquire() const {
  // With a bound connection every call runs on it, so WriteScope nests as a savepoint in the
  // caller's transaction.
  if (bound_ != nullptr) return Conn(*bound_);
  if (!db_) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(db::Database::Lease lease, db_->Acquire());
  return Conn(std::move(lease));
}

// The same reference always gives the same UID.
std::string Ledger::SharedEntryUID(const std::string& reference) {
  auto uid = models::NameUUID(kSharedEntryNamespace, reference);
  // The namespace is a constant UUID text, so this cannot fail.
  return uid.ok() ? *uid : models::NewUUID();
}

// Only spaces are trimmed, and only for the test. For an all-space text both finds give npos, and
// npos + 1 wraps to 0, so the text empties and a fresh UUID is made. Otherwise the uid is returned
// as passed, e.g. " abc " unchanged.
std::string Ledger::entryUID(const std::string& uid) {
  std::string trimmed = uid;
  trimmed.erase(0, trimmed.find_first_not_of(' '));
  trimmed.erase(trimmed.find_last_not_of(' ') + 1);
  return trimmed.empty() ? models::NewUUID() : uid;
}

Result<JournalEntry> Ledger::PostJournalEntry(const std::string& date, const std::string& reference,
                                              const std::string& description,
                                              const std::vector<LineInput>& lines) {
  // Empty uid means a fresh UUID; nullopt means the terminal's branch.
  return postWithFlags("", std::nullopt, date, reference, description, lines, false);
}

Result<JournalEntry> Ledger::PostSharedForBranch(std::optional<uint64_t> branch,
                                                 const std::string& date,
                                                 const std::string& reference,
                                                 const std::string& description,
                                                 const std::vector<LineInput>& lines) {
  return postWithFlags(SharedEntryUID(reference), branch, date, reference, description, lines,
                       false);
}

Result<JournalEntry> Ledger::postForBranchWithUID(const std::string& uid,
                                                  std::optional<uint64_t> branch,
                                                  const std::string& date,
                                                  const std::string& reference,
                                                  const std::string& description,
                                                  const std::vector<LineInput>& lines) {
  return postWithFlags(uid, branch, date, reference, description, lines, false);
}

Result<JournalEntry> Ledger::postWithFlags(const std::string& uid, std::optional<uint64_t> branch,
                                           const std::string& date, const std::string& reference,
                                           const std::string& description,
                                           const std::vector<LineInput>& lines,
                                           bool openingBalance) {
  // The shape is checked before a connection is taken, so malformed input never touches the
  // database.
  ASSIGN_OR_RETURN(Shape shape, checkShape(date, lines, Now()));
  ASSIGN_OR_RETURN(auto lease, acquire());
  db::Connection& conn = *lease;
  uint64_t id = 0;
  {
    ASSIGN_OR_RETURN(auto tx, internal::WriteScope::Begin(conn));
    ASSIGN_OR_RETURN(Prepared p, prepareEntry(conn, uid, branch, shape, reference, description));
    p.entry.IsOpeningBalance = openingBalance;
    RETURN_IF_ERROR(writeEntry(conn, p));
    RETURN_IF_ERROR(adjustBalances(conn, p.lines, 1));
    RETURN_IF_ERROR(tx->Commit());
    id = p.entry.ID;
  }
  // The reload runs after the scope closes, so it reads the committed entry with its lines.
  return loadEntry(conn, id, true);
}

Result<JournalEntry> Ledger::ReverseJournalEntry(uint64_t id, const std::string& reason) {
  ASSIGN_OR_RETURN(auto lease, acquire());
  db::Connection& conn = *lease;
  uint64_t reversalID = 0;
  {
    // The reversal and the mark on the reversed entry commit together: a reversal that
    // exists always has its original marked, so the pair can never be reversed twice.
    ASSIGN_OR_RETURN(auto tx, internal::WriteScope::Begin(conn));
    ASSIGN_OR_RETURN(JournalEntry original, loadEntry(conn, id, true));
    if (original.Status == "reversed" || original.Status == "voided") {
      return Errorf("entry is already %s", original.Status.c_str());
    }
    std::vector<LineInput> lines;
    // Debit and credit trade places: a line debiting 100 becomes a credit of 100.
    for (const auto& l : original.Lines) lines.push_back(LineInput{l.AccountID, l.Credit, l.Debit});
    // The reversal is dated on the original's local day, so the posting lock of that day applies
    // to it.
    auto shape = checkShape(DocDate(original.TransactionDate), lines, Now());
    if (!shape.ok()) return Wrapf(shape.error(), "failed to post reversal");
    // The reversal belongs where the entry belongs: its branch (none stays none) and, for a
    // year-end closing entry, among the closing entries that the statements leave out.
    auto prepared =
        prepareEntry(conn, "", original.BranchID, *shape, "REV-" + original.Reference,
                     Format("Reversal of %s: %s", original.Reference.c_str(), reason.c_str()));
    if (!prepared.ok()) return Wrapf(prepared.error(), "failed to post reversal");
    prepared->entry.IsClosingEntry = original.IsClosingEntry;
    if (Status s = writeEntry(conn, *prepared); !s.ok())
      return Wrapf(s.error(), "failed to post reversal");
    reversalID = prepared->entry.ID;
    // Clearing synced_at here matches MarkEntryDirty.
    ASSIGN_OR_RETURN(int64_t changed,
                     db::UpdateColumns(conn, JournalEntry::Spec(), db::V(original.ID),
                                       {{"status", db::V("reversed")},
                                        {"is_reversed", db::V(true)},
                                        {"reversed_by_id", db::V(reversalID)},
                                        {"synced_at", db::Value(db::Null{})},
                                        {"updated_at", db::V(Now().InUTC())}}));
    (void)changed;
    // The reversed entry still counts; its reversal cancels it.
    if (!original.DeletedAt) RETURN_IF_ERROR(adjustBalances(conn, prepared->lines, 1));
    RETURN_IF_ERROR(tx->Commit());
  }
  return loadEntry(conn, reversalID, true);
}

Status Ledger::VoidJournalEntry(uint64_t id, const std::string& reason) {
  ASSIGN_OR_RETURN(auto lease, acquire());
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, internal::WriteScope::Begin(conn));
  ASSIGN_OR_RETURN(JournalEntry entry, loadEntry(conn, id, true));
  if (entry.Status == "reversed" || entry.Status == "voided") {
    return Errorf("entry is already %s", entry.Status.c_str());
  }
  // The lock is tested at the entry's own date with the voiding wording; no year is excepted.
  ASSIGN_OR_RETURN(std::string locked, postingLockAt(conn, entry.TransactionDate, 0, true));
  if (!locked.empty()) return Error(locked);
  ASSIGN_OR_RETURN(
      int64_t changed,
      db::UpdateColumns(conn, JournalEntry::Spec(), db::V(entry.ID),
                        {{"status", db::V("voided")},
                         {"description", db::V(entry.Description + " [VOIDED: " + reason + "]")},
                         {"synced_at", db::Value(db::Null{})},
                         {"updated_at", db::V(Now().InUTC())}}));
  (void)changed;
  // A voided entry counts nowhere: what it added to the balances comes off again.
  const bool counted = (entry.Status == "posted" || entry.Status.empty()) && !entry.DeletedAt;
  if (counted) RETURN_IF_ERROR(adjustBalances(conn, entry.Lines, -1));
  return tx->Commit();
}

Result<JournalEntry> Ledger::PostOpeningBalances(const std::string& date,
                                                 const std::vector<LineInput>& lines) {
  // Refused with its own message before checkShape, which would also refuse fewer than two lines.
  if (lines.empty()) return Error("no balances provided");
  // The reference takes the date text as given, or today's local day when empty; the date itself
  // goes on unchanged, so an undated opening posts at the current instant.
  std::string day = date.empty() ? DocDate(Now()) : date;
  // The flag is written with the entry itself, so an opening-balance entry never exists
  // unflagged.
  return postWithFlags("", std::nullopt, date, "OB-" + day, "Opening Balances", lines, true);
}

// ---- Accounts -----------------------------------------------------------------------------

std::optional<Account> Ledger::LookupAccount(const std::string& code) const {
  // A connection failure and an unknown code both give nullopt; with duplicate codes the lowest id
  // wins.
  auto lease = acquire();
  if (!lease.ok()) return std::nullopt;
  auto a = db::Query<Account>(**lease).Where("code = ?", {db::V(code)}).Order("id").First();
  if (!a.ok()) return std::nullopt;
  return std::move(a).value();
}

Result<Account> Ledger::PostingAccount(const std::string& code) const {
  std::optional<Account> a = LookupAccount(code);
  if (!a) return Errorf("account %s is missing from the chart of accounts", code.c_str());
  if (IsStructural(a->AccountType)) {
    return Errorf("account %s (%s) is a structural row of type %s and cannot be posted to",
                  a->Code.c_str(), a->Name.c_str(), Quote(a->AccountType).c_str());
  }
  return std::move(*a);
}

Result<Account> Ledger::CreateCustomAccount(const std::string& code, const std::string& name,
                                            const std::string& category,
                                            const std::string& subCategory,
                                            const std::string& accountType) {
  // subCategory is stored exactly as passed, untrimmed.
  std::string c = Trimmed(code), n = Trimmed(name), cat = Lower(Trimmed(category));
  std::string type = Trimmed(accountType);
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  if (c.empty() || n.empty() || cat.empty() || type.empty()) {
    return Error("account code, name, category, and type are required");
  }
  // The statements sort accounts by category and the posting rules read the type; a value
  // outside these sets would make an account that no statement shows or a heading that
  // takes postings.
  static const std::set<std::string> kCategories = {"asset", "liability", "equity", "revenue",
                                                    "expense"};
  if (kCategories.count(cat) == 0) {
    return Errorf("account category %s is not one of asset, liability, equity, revenue, expense",
                  Quote(category).c_str());
  }
  static const std::set<std::string> kTypes = {"A", "G", "H", "S", "T"};
  if (kTypes.count(type) == 0) {
    return Errorf("account type %s is not one of A, G, H, S, T", Quote(accountType).c_str());
  }
  ASSIGN_OR_RETURN(auto lease, acquire());
  db::Connection& conn = *lease;
  // The duplicate-code check and the insert share one write transaction.
  ASSIGN_OR_RETURN(auto tx, internal::WriteScope::Begin(conn));
  ASSIGN_OR_RETURN(internal::TerminalSetup setup, internal::LoadSetup(conn));
  // Look-ups by code see every row of the chart whatever its tenant, so a second row with a
  // code would never be found (or would hide the first).
  ASSIGN_OR_RETURN(int64_t existing,
                   db::Query<Account>(conn).Where("code = ?", {db::V(c)}).Count());
  if (existing > 0) return Errorf("account code '%s' already exists", c.c_str());
  Account a;
  // The tenant comes from the terminal setup, and the balance starts at zero.
  a.TenantID = setup.tenant;
  a.Code = c;
  a.Name = n;
  a.Category = cat;
  a.SubCategory = subCategory;
  a.AccountType = type;
  a.CurrentBalance = 0;
  a.IsSystem = false;
  RETURN_IF_ERROR(db::Create(conn, a));
  RETURN_IF_ERROR(tx->Commit());
  return a;
}

// Sorted by code, with id breaking ties.
Result<std::vector<Account>> Ledger::ChartAccounts() const {
  ASSIGN_OR_RETURN(auto lease, acquire());
  return db::Query<Account>(*lease).Order("code, id").All();
}

Result<std::vector<Account>> Ledger::GetChartOfAccounts() {
  {
    // The lease is released at the end of this block, before ChartAccounts takes its own.
    ASSIGN_OR_RETURN(auto lease, acquire());
    RETURN_IF_ERROR(recalculateOn(*lease, nullptr));
  }
  return ChartAccounts();
}

// ---- Reading the journal ------------------------------------------------------------------

Result<std::vector<JournalEntry>> Ledger::GetJournalEntries(const std::string& from,
                                                            const std::string& to,
                                                            int limit) const {
  ASSIGN_OR_RETURN(auto lease, acquire());
  db::Query<JournalEntry> q(*lease);
  // An empty or unparsable day text sets no bound.
  if (Time start = ReportStart(from); !start.IsZero()) {
    q.Where("julianday(transaction_date) >= julianday(?)", {db::V(start)});
  }
  if (Time end = ReportEnd(to); !end.IsZero())
    q.Where("julianday(transaction_date) <= julianday(?)", {db::V(internal::SqlBound(end))});
  // Newest first. Example: a limit of 0 or 5000 falls back to 500.
  q.Order("julianday(transaction_date) DESC, id DESC")
      .Limit(limit >= 1 && limit <= 2000 ? limit : 500);
  return q.Preload("Lines").All();
}

Result<nlohmann::json> Ledger::GetJournalEntrySource(uint64_t id) const {
  ASSIGN_OR_RETURN(auto lease, acquire());
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(JournalEntry entry, loadEntry(conn, id, true));
  nlohmann::json out = {
      {"entry", db::ToJson(entry)}, {"source_kind", "journal"}, {"source", nullptr}};
  const std::string& ref = entry.Reference;
  auto startsWith = [&](const char* p) { return ref.rfind(p, 0) == 0; };
  // An exact "POS-" with nothing after it is not a sale; it drops through to the bill and invoice
  // look-ups.
  if (ref.size() > 4 && startsWith("POS-")) {
    auto sale = db::Query<models::Sale>(conn)
                    .Where("id = ?", {db::V(ref.substr(4))})
                    .Preload("Items")
                    .First();
    if (sale.ok()) {
      out["source_kind"] = "sale";
      out["source"] = db::ToJson(*sale);
    }
  } else if (startsWith("EXP-")) {
    // Expenses, bills and invoices are matched on the full reference text.
    auto expense = db::Query<models::Expense>(conn).Where("reference = ?", {db::V(ref)}).First();
    if (expense.ok()) {
      out["source_kind"] = "expense";
      out["source"] = db::ToJson(*expense);
    }
  } else if (!Trimmed(ref).empty()) {
    // A blank reference names no document; looking it up would answer with whichever bill
    // happens to have no number.
    auto bill = db::Query<models::Bill>(conn)
                    .Where("reference = ?", {db::V(ref)})
                    .Preload("Items")
                    .Preload("Vendor")
                    .First();
    if (bill.ok()) {
      out["source_kind"] = "bill";
      out["source"] = db::ToJson(*bill);
    } else {
      auto invoice = db::Query<models::ARInvoice>(conn)
                         .Where("reference = ?", {db::V(ref)})
                         .Preload("Items")
                         .Preload("Customer")
                         .First();
      if (invoice.ok()) {
        out["source_kind"] = "invoice";
        out["source"] = db::ToJson(*invoice);
      }
    }
  }
  // A document that is not found leaves source_kind "journal" and source null.
  return out;
}

Result<MovementMap> Ledger::Movements(const Time& from, const Time& to, uint64_t branch,
                                      bool unassignedOnly, const std::vector<uint64_t>& accountIDs,
                                      bool excludeClosing) const {
  ASSIGN_OR_RETURN(auto lease, acquire());
  return movementsFromTotals(*lease, from, to, branch, unassignedOnly, accountIDs, excludeClosing);
}

Result<SplitMovements> Ledger::MovementsAroundSplit(const Time& from, const Time& split,
                                                   const Time& to, uint64_t branch,
                                                   const std::vector<uint64_t>& accountIDs,
                                                   bool excludeClosing) const {
  ASSIGN_OR_RETURN(auto lease, acquire());
  SplitMovements out;
  if (!split.IsZero()) {
    // Before ends one nanosecond short of the split, so no instant is counted on both sides.
    ASSIGN_OR_RETURN(out.Before, movementsFromTotals(*lease, from, split.Add(-std::chrono::nanoseconds(1)),
                                                     branch, false, accountIDs, excludeClosing));
  }
  // With no split there is no Before, and After covers the whole window.
  const Time afterStart = split.IsZero() ? from : split;
  ASSIGN_OR_RETURN(out.After,
                   movementsFromTotals(*lease, afterStart, to, branch, false, accountIDs, excludeClosing));
  // With a branch asked for, no line of the window belongs to no branch.
  if (branch == 0) {
    ASSIGN_OR_RETURN(out.AfterUnassigned, movementsFromTotals(*lease, afterStart, to, 0, true,
                                                              accountIDs, excludeClosing));
  }
  return out;
}

Result<double> Ledger::NetIncomeIn(const Time& from, const Time& to, uint64_t branch,
                                   bool unassignedOnly, const std::vector<uint64_t>& accountIDs,
                                   bool excludeClosing) const {
  ASSIGN_OR_RETURN(MovementMap m,
                   Movements(from, to, branch, unassignedOnly, accountIDs, excludeClosing));
  ASSIGN_OR_RETURN(auto chart, ChartAccounts());
  return NetIncomeOf(chart, m);
}

// Three separate steps, balances then monthly totals then daily totals, each in its own
// transactions; an error stops the rest.
Status Ledger::RecalculateBalances() {
  ASSIGN_OR_RETURN(auto lease, acquire());
  RETURN_IF_ERROR(recalculateOn(*lease, nullptr));
  RETURN_IF_ERROR(correctLedgerTotals(*lease, false));
  return correctLedgerTotals(*lease, true);
}

Status Ledger::RecalculateBalancesFor(const std::vector<uint64_t>& accountIDs) {
  if (accountIDs.empty()) return Ok();
  ASSIGN_OR_RETURN(auto lease, acquire());
  // The running totals are not checked here.
  return recalculateOn(*lease, &accountIDs);
}

std::optional<FiscalPeriod> Ledger::PeriodCovering(const Time& instant) const {
  auto lease = acquire();
  if (!lease.ok()) return std::nullopt;
  return periodCoveringOn(**lease, instant);
}

// The database's clock when there is one; a ledger with only a bound connection uses the system
// clock.
Time Ledger::Now() const { return db_ ? db_->Now() : SystemClock()->Now(); }

bool Ledger::PeriodIsLocked(const Time& instant) const {
  auto lease = acquire();
  // No connection answers "not locked", while a failed look-up answers "locked".
  if (!lease.ok()) return false;
  auto locked = postingLockAt(**lease, instant, 0, false);
  return !locked.ok() || !locked->empty();
}

Result<JournalEntry> Ledger::PostClosingEntry(uint64_t yearID, const std::string& date,
                                              const std::string& reference,
                                              const std::string& description,
                                              const std::vector<LineInput>& lines) {
  ASSIGN_OR_RETURN(Shape shape, checkShape(date, lines, Now()));
  ASSIGN_OR_RETURN(auto lease, acquire());
  db::Connection& conn = *lease;
  uint64_t id = 0;
  {
    ASSIGN_OR_RETURN(auto tx, internal::WriteScope::Begin(conn));
    ASSIGN_OR_RETURN(Prepared p,
                     prepareEntry(conn, "", std::nullopt, shape, reference, description, yearID));
    // The flag is set before the write, so the closing entry is stored with it.
    p.entry.IsClosingEntry = true;
    RETURN_IF_ERROR(writeEntry(conn, p));
    RETURN_IF_ERROR(adjustBalances(conn, p.lines, 1));
    RETURN_IF_ERROR(tx->Commit());
    id = p.entry.ID;
  }
  return loadEntry(conn, id, true);
}

Status Ledger::MarkEntryDirty(uint64_t id) {
  ASSIGN_OR_RETURN(auto lease, acquire());
  // An id that matches nothing changes no row and still returns Ok.
  ASSIGN_OR_RETURN(int64_t changed, db::UpdateColumns(*lease, JournalEntry::Spec(), db::V(id),
                                                      {{"synced_at", db::Value(db::Null{})}}));
  (void)changed;
  return Ok();
}

Result<bool> Ledger::EntryExists(const std::string& reference) const {
  ASSIGN_OR_RETURN(auto lease, acquire());
  ASSIGN_OR_RETURN(
      int64_t n,
      db::Query<JournalEntry>(*lease).Where("reference = ?", {db::V(reference)}).Count());
  return n > 0;
}

}  // namespace zentrel::accounting
