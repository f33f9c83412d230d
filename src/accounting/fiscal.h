// The fiscal calendar: fiscal years and the periods within them, the period statuses that
// stop postings, and the year-end close.
//
// Days of years and periods made here are UTC days: a year or period runs from 00:00:00
// UTC of its first day to 23:59:59 UTC of its last, so it holds exactly the postings dated
// on those days (the ledger stores a day as 12:00 UTC of it). Overlap is judged the same
// way: two spans overlap when some accounting day's noon falls in both, so neither a year
// nor a period can share a day with another of its kind (periods of any year).
//
// Statuses: a year is "open" or "closed"; a period "open", "closed" (signed off, still
// taking postings) or "locked" (the ledger refuses postings and voids in it). The ledger
// also refuses postings inside a closed year (Ledger::PeriodIsLocked).
//
// The year-end close is one transaction: the closing entry, which zeroes every revenue and
// expense account into 3560, the lock of every period of the year and the year's status
// commit together or not at all.
//
// Errors are values with the messages the accounting screens show; nothing is logged here.
// Thread-safety: a FiscalCalendar is a value over the database handle and keeps no state;
// use it from any thread. Writes run in BEGIN IMMEDIATE transactions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/database.h"
#include "models/accounting.h"

namespace zentrel::accounting {

class FiscalCalendar {
 public:
  explicit FiscalCalendar(db::DbPtr db) : db_(std::move(db)) {}

  // All years, latest start first.
  Result<std::vector<models::FiscalYear>> GetFiscalYears() const;
  // A year from `start` to `end` (day texts) with one period per calendar month it touches,
  // named "April 2026" and cut to the year's own days. A year whose first month does not
  // start before its last day (a one-day year) gets no period. Refused when it shares a
  // day with another year, or when it ends before it starts.
  Result<models::FiscalYear> CreateFiscalYear(const std::string& name, const std::string& start,
                                              const std::string& end);
  // Closes the year: see the file comment. Refused for a year already closed.
  Status CloseFiscalYear(uint64_t yearID);

  // Periods with their year, earliest start first; yearID 0 lists every year's.
  Result<std::vector<models::FiscalPeriod>> GetFiscalPeriods(uint64_t yearID) const;
  Result<std::vector<models::FiscalPeriod>> GetOpenFiscalPeriods() const;
  // The first open period (by ID) covering now; none is not an error.
  Result<std::optional<models::FiscalPeriod>> GetCurrentFiscalPeriod() const;
  // A period of an existing, open year, inside that year's days, sharing no day with any
  // other period.
  Result<models::FiscalPeriod> CreateFiscalPeriod(uint64_t yearID, const std::string& name,
                                                  const std::string& start, const std::string& end);
  // open -> closed (a locked period stays locked); any -> locked; any -> open, except the
  // periods of a closed year, which stay locked.
  Status CloseFiscalPeriod(uint64_t periodID);
  Status LockFiscalPeriod(uint64_t periodID);
  Status ReopenFiscalPeriod(uint64_t periodID);

 private:
  Status setPeriodStatus(uint64_t periodID, const std::string& status);
  db::DbPtr db_;
};

// The English month name of month 1-12.
const char* MonthName(int month);
// The last day ("YYYY-MM-DD") whose accounting noon falls inside [start, end]: the day an
// entry that belongs at the end of a year or period is dated.
std::string LastAccountingDay(const Time& start, const Time& end);

}  // namespace zentrel::accounting
