/*
 * Builds and keeps the fiscal calendar: years split into monthly periods, single periods, and the
 * open, closed and locked states of both. Dates are stored from UTC midnight of the first day to
 * the last second of the last day. Overlap and containment are judged on accounting days, the days
 * whose noon UTC falls inside a span, through spanOf. Closing a year posts one entry that zeroes
 * each revenue and expense account into 3560, then locks the year's periods, all in the same
 * transaction. Each write takes its own pooled connection and transaction.
 */
#include "accounting/fiscal.h"

#include <algorithm>
#include <cmath>

#include "accounting/ledger.h"
#include "accounting/ledger_internal.h"
#include "core/money.h"
#include "core/text.h"
#include "db/mapper.h"

namespace zentrel::accounting {

using models::FiscalPeriod;
using models::FiscalYear;

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kNoon = 12 * 3600;

// Rounds toward minus infinity: floorDiv(-1, 86400) is -1 where plain `/` gives 0, so times before
// 1970 land on the right day.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The accounting days (days since 1970-01-01) whose noon UTC falls inside [start, end]:
// the days of the postings the span holds.
struct DaySpan {
  int64_t first = 0;
  // The defaults first 0 and last -1 make an empty span, which overlaps nothing.
  int64_t last = -1;
  bool Empty() const { return first > last; }
  // Two spans overlap when both hold a day and the later first day comes no later than the earlier
  // last day.
  bool Overlaps(const DaySpan& o) const {
    return !Empty() && !o.Empty() && std::max(first, o.first) <= std::min(last, o.last);
  }
};

// first is rounded up and last rounded down to whole days after shifting by noon; a start with a
// fraction of a second past a noon excludes that noon, hence the +1. 2024-01-01 00:00:00 to
// 2024-01-31 23:59:59 UTC gives January's 31 days; 13:00 to 11:00 the next day holds no noon and
// is empty.
DaySpan spanOf(const Time& start, const Time& end) {
  DaySpan s;
  const int64_t from = start.UnixSeconds() - kNoon + (start.Nanos() > 0 ? 1 : 0);
  s.first = floorDiv(from + kDay - 1, kDay);
  s.last = floorDiv(end.UnixSeconds() - kNoon, kDay);
  return s;
}

std::string dayText(int64_t days) {
  int y = 0, m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  return Format("%04d-%02d-%02d", y, m, d);
}

// utcLastSecond is one second before the next day's midnight.
Time utcMidnight(int y, int m, int d) { return Time(DaysFromCivil(y, m, d) * kDay, 0, 0); }
Time utcLastSecond(int y, int m, int d) {
  return Time(DaysFromCivil(y, m, d) * kDay + kDay - 1, 0, 0);
}

struct Days {
  int y1 = 0, m1 = 0, d1 = 0, y2 = 0, m2 = 0, d2 = 0;
};

// Both texts must be real days, and the end may equal the start but not precede it, so a one-day
// span is allowed.
Result<Days> parseDays(const std::string& start, const std::string& end) {
  Days d;
  if (!ParseDayText(start, d.y1, d.m1, d.d1))
    return Errorf("invalid start date: %s is not a date (expected YYYY-MM-DD)",
                  Quote(start).c_str());
  if (!ParseDayText(end, d.y2, d.m2, d.d2))
    return Errorf("invalid end date: %s is not a date (expected YYYY-MM-DD)", Quote(end).c_str());
  if (DaysFromCivil(d.y2, d.m2, d.d2) < DaysFromCivil(d.y1, d.m1, d.d1))
    return Error("that period ends before it starts");
  return d;
}

Result<uint64_t> tenantOf(db::Connection& conn) {
  ASSIGN_OR_RETURN(internal::TerminalSetup setup, internal::LoadSetup(conn));
  return setup.tenant;
}

// Refuses a span that shares a day with a period of any year.
Status refuseOverlappingPeriod(db::Connection& conn, const DaySpan& span, const std::string& what) {
  // Reads the periods of every year and every status, so even a locked period of a closed year
  // blocks a new span.
  ASSIGN_OR_RETURN(auto periods, db::Query<FiscalPeriod>(conn).Order("id").All());
  for (const auto& p : periods) {
    if (spanOf(p.StartDate, p.EndDate).Overlaps(span)) {
      return Errorf("%s would overlap the fiscal period %s", what.c_str(), p.Name.c_str());
    }
  }
  return Ok();
}

}  // namespace

const char* MonthName(int month) {
  static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
  // Months outside 1..12 give an empty name.
  return month >= 1 && month <= 12 ? kMonths[month - 1] : "";
}

// A year ending at 2024-12-31 23:59:59 UTC gives "2024-12-31".
std::string LastAccountingDay(const Time& start, const Time& end) {
  return dayText(spanOf(start, end).last);
}

Result<std::vector<FiscalYear>> FiscalCalendar::GetFiscalYears() const {
  if (!db_) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  return db::Query<FiscalYear>(*lease).Order("julianday(start_date) DESC, id DESC").All();
}

Result<FiscalYear> FiscalCalendar::CreateFiscalYear(const std::string& name,
                                                    const std::string& start,
                                                    const std::string& end) {
  // The dates are checked before the name and before any connection is taken.
  ASSIGN_OR_RETURN(Days d, parseDays(start, end));
  if (Trimmed(name).empty()) return Error("a fiscal year needs a name");
  if (!db_) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  ASSIGN_OR_RETURN(uint64_t tenant, tenantOf(conn));

  FiscalYear year;
  year.TenantID = tenant;
  year.Name = Trimmed(name);
  year.StartDate = utcMidnight(d.y1, d.m1, d.d1);
  year.EndDate = utcLastSecond(d.y2, d.m2, d.d2);
  year.Status = "open";
  const DaySpan span = spanOf(year.StartDate, year.EndDate);
  // Years are compared by accounting days, so one ending 2024-03-31 23:59:59 and another starting
  // 2024-04-01 do not overlap.
  ASSIGN_OR_RETURN(auto years, db::Query<FiscalYear>(conn).Order("id").All());
  for (const auto& other : years) {
    if (spanOf(other.StartDate, other.EndDate).Overlaps(span))
      return Errorf("%s would overlap the fiscal year %s", year.Name.c_str(), other.Name.c_str());
  }
  // The year is created before its periods because they need its ID.
  RETURN_IF_ERROR(db::Create(conn, year));

  // One period per month while the month starts before the year's last day.
  const Time lastDay = utcMidnight(d.y2, d.m2, d.d2);
  int y = d.y1, m = d.m1;
  // A year from 2024-04-15 to 2025-04-10 gets "April 2024" starting 2024-04-15, whole months
  // through March 2025, and "April 2025" ending at the year's last second; the loop stops once the
  // cursor reaches 2025-05-01, which is not before 2025-04-10.
  for (Time cursor = utcMidnight(y, m, 1); cursor < lastDay; cursor = utcMidnight(y, m, 1)) {
    const int ny = m == 12 ? y + 1 : y, nm = m == 12 ? 1 : m + 1;
    FiscalPeriod p;
    p.TenantID = tenant;
    p.FiscalYearID = year.ID;
    p.Name = Format("%s %d", MonthName(m), y);
    p.StartDate = std::max(cursor, year.StartDate);
    // A whole month ends one second before the next month's first midnight; the year's end cuts
    // the last period short.
    p.EndDate = std::min(Time(DaysFromCivil(ny, nm, 1) * kDay - 1, 0, 0), year.EndDate);
    p.Status = "open";
    // Checked against every period, including those made earlier in this loop. A failure returns
    // before the commit, so neither the year nor any of its periods is kept.
    RETURN_IF_ERROR(refuseOverlappingPeriod(conn, spanOf(p.StartDate, p.EndDate), p.Name));
    if (Status s = db::Create(conn, p); !s.ok())
      return Wrapf(s.error(), "could not create fiscal period %s", p.Name.c_str());
    y = ny;
    m = nm;
  }
  RETURN_IF_ERROR(tx->Commit());
  return year;
}

Status FiscalCalendar::CloseFiscalYear(uint64_t yearID) {
  if (!db_) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  ASSIGN_OR_RETURN(FiscalYear year, db::FindByID<FiscalYear>(conn, yearID));
  if (year.Status == "closed") return Error("fiscal year is already closed");

  // The ledger works inside this transaction, so the entry, the locks and the status
  // commit together.
  Ledger ledger(db_, conn);
  // Without a postable 3560 the year cannot be closed, and nothing changes.
  ASSIGN_OR_RETURN(models::Account retained, [&]() -> Result<models::Account> {
    auto a = ledger.PostingAccount("3560");
    if (!a.ok()) return Wrapf(a.error(), "cannot close the year");
    return a;
  }());
  // Everything booked up to the year's end, earlier closing entries included, so that the
  // years closed before leave nothing behind.
  ASSIGN_OR_RETURN(MovementMap movements,
                   ledger.Movements(Time(), year.EndDate, 0, false, {}, false));
  ASSIGN_OR_RETURN(auto chart, ledger.ChartAccounts());
  std::vector<LineInput> lines;
  double net = 0;
  // Only revenue and expense accounts that are not structural, have movements and have a rounded
  // balance of at least one kobo get a line.
  for (const auto& a : chart) {
    const std::string category = internal::Lower(a.Category);
    if ((category != "revenue" && category != "expense") || IsStructural(a.AccountType)) continue;
    auto it = movements.find(a.ID);
    if (it == movements.end()) continue;
    const double balance = RoundKobo(NaturalBalance(category, it->second));
    if (std::abs(balance) < 0.01) continue;
    // The line that brings the account to zero, on whichever side that is.
    const bool revenue = category == "revenue";
    // Revenue of 5000 and expenses of 3000 on their natural sides give debit revenue 5000 and
    // credit expense 3000, and below, credit 3560 with the net 2000. A net loss puts 3560 on the
    // debit side, and a negative balance moves its line to the other side.
    const double debit = revenue ? balance : -balance;
    lines.push_back(LineInput{a.ID, debit > 0 ? debit : 0, debit < 0 ? -debit : 0});
    net += revenue ? balance : -balance;
  }
  // When no account has a balance, no entry is posted, but the periods are still locked and the
  // year closed.
  if (!lines.empty()) {
    net = RoundKobo(net);
    lines.push_back(LineInput{retained.ID, net < 0 ? -net : 0, net > 0 ? net : 0});
    // Dated on the year's last accounting day: the last day whose noon is inside it.
    const std::string day = LastAccountingDay(year.StartDate, year.EndDate);
    auto posted = ledger.PostClosingEntry(
        year.ID, day, Format("CLOSE-%llu", static_cast<unsigned long long>(year.ID)),
        Format("Year-end closing entry — retained earnings for %s", year.Name.c_str()), lines);
    if (!posted.ok())
      return Wrapf(posted.error(), "the year-end closing entry could not be posted");
  }
  const db::Value now = db::V(ledger.Now().InUTC());
  // Every period of the year not yet locked is locked, including one with a NULL status; the
  // periods and the year get the same updated_at.
  RETURN_IF_ERROR(conn.Run("UPDATE " + FiscalPeriod::Spec().table +
                               " SET status = ?, updated_at = ? WHERE fiscal_year_id = ? AND "
                               "COALESCE(status,'') <> ?",
                           {db::V("locked"), now, db::V(year.ID), db::V("locked")}));
  RETURN_IF_ERROR(conn.Run(
      "UPDATE " + FiscalYear::Spec().table + " SET status = ?, updated_at = ? WHERE id = ?",
      {db::V("closed"), now, db::V(year.ID)}));
  return tx->Commit();
}

Result<std::vector<FiscalPeriod>> FiscalCalendar::GetFiscalPeriods(uint64_t yearID) const {
  if (!db_) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  db::Query<FiscalPeriod> q(*lease);
  // A yearID of 0 lists the periods of every year.
  if (yearID != 0) q.Where("fiscal_year_id = ?", {db::V(yearID)});
  return q.Order("julianday(start_date), id").Preload("FiscalYear").All();
}

Result<std::vector<FiscalPeriod>> FiscalCalendar::GetOpenFiscalPeriods() const {
  if (!db_) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  // A NULL status counts as open.
  return db::Query<FiscalPeriod>(*lease)
      .Where("COALESCE(status, ?) = ?", {db::V("open"), db::V("open")})
      .Order("julianday(start_date), id")
      .Preload("FiscalYear")
      .All();
}

Result<std::optional<FiscalPeriod>> FiscalCalendar::GetCurrentFiscalPeriod() const {
  if (!db_) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  // Now is bound in the same form as the report bounds, so julianday compares it with the stored
  // dates.
  const db::Value now = db::V(internal::SqlBound(db_->Now()));
  auto p =
      db::Query<FiscalPeriod>(*lease)
          .Where("COALESCE(status, ?) = ?", {db::V("open"), db::V("open")})
          .Where("julianday(start_date) <= julianday(?) AND julianday(end_date) >= julianday(?)",
                 {now, now})
          .Order("id")
          .Preload("FiscalYear")
          .First();
  // When several open periods contain now, the lowest id wins; finding none gives an empty
  // optional, not an error.
  if (p.ok()) return std::optional<FiscalPeriod>(std::move(p).value());
  if (db::IsNotFound(p.error())) return std::optional<FiscalPeriod>();
  return p.error();
}

Result<FiscalPeriod> FiscalCalendar::CreateFiscalPeriod(uint64_t yearID, const std::string& name,
                                                        const std::string& start,
                                                        const std::string& end) {
  ASSIGN_OR_RETURN(Days d, parseDays(start, end));
  if (Trimmed(name).empty()) return Error("a fiscal period needs a name");
  if (!db_) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  auto year = db::FindByID<FiscalYear>(conn, yearID);
  if (!year.ok()) {
    if (db::IsNotFound(year.error())) return Error("fiscal year not found");
    return year.error();
  }
  if (year->Status == "closed") return Errorf("%s is closed", year->Name.c_str());
  FiscalPeriod p;
  ASSIGN_OR_RETURN(p.TenantID, tenantOf(conn));
  p.FiscalYearID = year->ID;
  p.Name = Trimmed(name);
  p.StartDate = utcMidnight(d.y1, d.m1, d.d1);
  p.EndDate = utcLastSecond(d.y2, d.m2, d.d2);
  p.Status = "open";
  const DaySpan span = spanOf(p.StartDate, p.EndDate);
  const DaySpan yearSpan = spanOf(year->StartDate, year->EndDate);
  // Containment is judged on accounting days: 2024-03-01..2024-03-31 fits a year
  // 2024-01-01..2024-12-31.
  if (span.first < yearSpan.first || span.last > yearSpan.last)
    return Errorf("%s lies outside the fiscal year %s", p.Name.c_str(), year->Name.c_str());
  RETURN_IF_ERROR(refuseOverlappingPeriod(conn, span, p.Name));
  RETURN_IF_ERROR(db::Create(conn, p));
  RETURN_IF_ERROR(tx->Commit());
  return p;
}

// Closing is refused for a locked period, and closing or reopening is refused when the period's
// year loads and is closed. Locking always passes, and reopening a locked period of an open year
// goes through.
Status FiscalCalendar::setPeriodStatus(uint64_t periodID, const std::string& status) {
  if (!db_) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  ASSIGN_OR_RETURN(FiscalPeriod p, db::FindByID<FiscalPeriod>(conn, periodID));
  if (status == "closed" && p.Status == "locked") return Error("period is already locked");
  if (status != "locked") {
    auto year = db::FindByID<FiscalYear>(conn, p.FiscalYearID);
    if (year.ok() && year->Status == "closed") {
      return Errorf("%s belongs to the closed fiscal year %s, so it stays locked", p.Name.c_str(),
                    year->Name.c_str());
    }
  }
  ASSIGN_OR_RETURN(int64_t changed,
                   db::UpdateColumns(conn, FiscalPeriod::Spec(), db::V(p.ID),
                                     {{"status", db::V(status)},
                                      {"updated_at", db::V(Ledger(db_).Now().InUTC())}}));
  (void)changed;
  return tx->Commit();
}

Status FiscalCalendar::CloseFiscalPeriod(uint64_t periodID) {
  // CloseFiscalPeriod, LockFiscalPeriod and ReopenFiscalPeriod each pass one state to
  // setPeriodStatus, so all three follow its rules.
  return setPeriodStatus(periodID, "closed");
}
Status FiscalCalendar::LockFiscalPeriod(uint64_t periodID) {
  return setPeriodStatus(periodID, "locked");
}
Status FiscalCalendar::ReopenFiscalPeriod(uint64_t periodID) {
  return setPeriodStatus(periodID, "open");
}

}  // namespace zentrel::accounting
