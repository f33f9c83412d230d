// The fiscal calendar on a real database file: years and their periods, overlap, the
// period locks the ledger honours and the year-end close, in three time zones.
#include "accounting/fiscal.h"

#include <gtest/gtest.h>

#include "zoned_fixture.h"

namespace zentrel::accounting::testing {
namespace {

// Turns a Result into a Status, keeping its error, so year and period creation can share one table
// of cases.
template <typename T>
Status statusOf(const Result<T>& r) {
  return r.ok() ? Ok() : Status(r.error());
}

class FiscalTest : public ZonedLedgerTest {
 protected:
  FiscalCalendar calendar() const { return FiscalCalendar(database()); }

  // Records a non-fatal failure and returns id 0 when the year is refused.
  uint64_t makeYear(const std::string& name, const std::string& from, const std::string& to) {
    auto y = calendar().CreateFiscalYear(name, from, to);
    EXPECT_TRUE(y.ok()) << name << ": " << (y.ok() ? "" : y.error().Message());
    return y.ok() ? y->ID : 0;
  }

  // Returns an empty list when the lookup fails.
  std::vector<models::FiscalPeriod> periodsOf(uint64_t year) {
    auto p = calendar().GetFiscalPeriods(year);
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : std::vector<models::FiscalPeriod>{};
  }

  // The period (by name) the ledger files a posting of this day under.
  std::string periodOfDay(const std::string& day) {
    // Asks the ledger which period covers the day at AccountingNoon. It returns an empty name when
    // no period covers the day.
    int y = 0, m = 0, d = 0;
    EXPECT_TRUE(ParseDayText(day, y, m, d));
    auto p = ledger().PeriodCovering(AccountingNoon(y, m, d));
    return p ? p->Name : "";
  }
};

TEST_P(FiscalTest, CreateYearMakesOnePeriodPerMonthCutToTheYear) {
  // An April-to-March year gets 12 periods, and a one-day year gets none. A January 15 to March 10
  // year gets three periods named by month, with the first and last cut to the year's bounds.
  struct {
    const char* from;
    const char* to;
    size_t periods;
    const char* first;
    const char* last;
  } cases[] = {
      {"2030-04-01", "2031-03-31", 12, "April 2030", "March 2031"},
      {"2032-01-01", "2032-01-01", 0, "", ""},
      {"2033-01-15", "2033-03-10", 3, "January 2033", "March 2033"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    uint64_t id = makeYear(std::string("FY ") + c.from, c.from, c.to);
    auto periods = periodsOf(id);
    ASSERT_EQ(periods.size(), c.periods);
    // The zero-period case has no first or last period to check.
    if (c.periods == 0) continue;
    EXPECT_EQ(periods.front().Name, c.first);
    EXPECT_EQ(periods.back().Name, c.last);
    for (const auto& p : periods) {
      EXPECT_EQ(p.Status, "open");
      ASSERT_TRUE(p.FiscalYear);
      EXPECT_EQ(p.FiscalYear->ID, id);
    }
    // The year's first and last days are filed under its first and last periods, and the
    // days around it under none of them.
    EXPECT_EQ(periodOfDay(c.from), c.first);
    EXPECT_EQ(periodOfDay(c.to), c.last);
  }
  // The days just outside the cut year are covered by no period.
  EXPECT_EQ(periodOfDay("2033-01-14"), "");
  EXPECT_EQ(periodOfDay("2033-03-11"), "");
}

TEST_P(FiscalTest, YearsAndPeriodsNeverShareADay) {
  const uint64_t y2030 = makeYear("FY 2030", "2030-01-01", "2030-12-31");
  struct {
    const char* what;
    std::function<Status()> run;
    // A null refusal means the step must be accepted.
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"year overlapping the end",
       [&] { return statusOf(calendar().CreateFiscalYear("X", "2030-12-31", "2031-06-30")); },
       "would overlap the fiscal year FY 2030"},
      {"year inside another",
       [&] { return statusOf(calendar().CreateFiscalYear("X", "2030-03-01", "2030-03-02")); },
       "would overlap the fiscal year FY 2030"},
      {"period inside a month of the year",
       [&] {
         auto p = calendar().CreateFiscalPeriod(y2030, "Stocktake", "2030-02-10", "2030-02-20");
         return p.ok() ? Ok() : Status(p.error());
       },
       "would overlap the fiscal period February 2030"},
      {"period outside its year",
       [&] {
         auto p = calendar().CreateFiscalPeriod(y2030, "Later", "2031-02-10", "2031-02-20");
         return p.ok() ? Ok() : Status(p.error());
       },
       "lies outside the fiscal year FY 2030"},
      {"year ending before it starts",
       [&] { return statusOf(calendar().CreateFiscalYear("X", "2035-02-01", "2035-01-01")); },
       "ends before it starts"},
      {"year with a day that is not a date",
       [&] { return statusOf(calendar().CreateFiscalYear("X", "2035-02-30", "2035-03-01")); },
       "invalid start date"},
      {"the next year, adjacent",
       [&] {
         // A year starting the day after FY 2030 ends is accepted, so touching years do not count
         // as overlapping.
         auto y = calendar().CreateFiscalYear("FY 2031", "2031-01-01", "2031-12-31");
         return y.ok() ? Ok() : Status(y.error());
       },
       nullptr},
  };
  for (const auto& c : cases) {
    Status s = c.run();
    if (c.refusal == nullptr) {
      EXPECT_TRUE(s.ok()) << c.what << ": " << (s.ok() ? "" : s.error().Message());
    } else {
      ASSERT_FALSE(s.ok()) << c.what;
      EXPECT_NE(s.error().Message().find(c.refusal), std::string::npos)
          << c.what << ": " << s.error().Message();
    }
  }
  // None of the refused attempts added a period, so FY 2030 still has its 12 months.
  EXPECT_EQ(periodsOf(y2030).size(), 12u);
}

TEST_P(FiscalTest, EveryLockedPeriodCoveringADayStopsPostings) {
  const uint64_t year = makeYear("FY 2030", "2030-01-01", "2030-12-31");
  const uint64_t march = periodsOf(year)[2].ID;
  // A locked period made elsewhere overlapping the open month, with the higher id.
  addPeriod("Audit hold", 2030, 3, 15, 2030, 3, 16, "locked");
  // The hold locks 15 March even though March itself is open, because any locked period covering
  // the day counts.
  EXPECT_TRUE(ledger().PeriodIsLocked(AccountingNoon(2030, 3, 15)));
  EXPECT_FALSE(ledger().PeriodIsLocked(AccountingNoon(2030, 3, 20)));

  // The changes run in order and each one stays in force for the later steps. Each step posts 10
  // on its own day.
  struct {
    const char* step;
    std::function<Status()> change;
    const char* day;
    bool accepted;
  } cases[] = {
      {"inside the audit hold", [] { return Ok(); }, "2030-03-15", false},
      {"in March outside it", [] { return Ok(); }, "2030-03-20", true},
      {"March closed still takes postings", [&] { return calendar().CloseFiscalPeriod(march); },
       "2030-03-21", true},
      {"March locked", [&] { return calendar().LockFiscalPeriod(march); }, "2030-03-22", false},
      {"March reopened", [&] { return calendar().ReopenFiscalPeriod(march); }, "2030-03-23", true},
  };
  // A closed period still accepts postings; only a lock stops them, and reopening lifts the lock.
  for (const auto& c : cases) {
    Status changed = c.change();
    ASSERT_TRUE(changed.ok()) << c.step << ": " << changed.error().Message();
    auto posted = post(c.day, std::string("T-") + c.day, "1030", "4200", 10);
    EXPECT_EQ(posted.ok(), c.accepted) << c.step;
    if (!posted.ok()) {
      EXPECT_NE(posted.error().Message().find("is locked"), std::string::npos);
    }
  }
  // A locked period cannot then be closed.
  ASSERT_TRUE(calendar().LockFiscalPeriod(march).ok());
  Status closeLocked = calendar().CloseFiscalPeriod(march);
  ASSERT_FALSE(closeLocked.ok());
  EXPECT_EQ(closeLocked.error().Message(), "period is already locked");
}

TEST_P(FiscalTest, YearEndCloseZeroesRevenueAndExpensesIntoRetainedEarnings) {
  // In 2030, 10,000 - 4,000 - 2,000 = 4,000 is credited to 3560. In 2032, 3,000 - 6,000 is a 3,000
  // loss debited to 3560. Revenue is debited and expenses are credited to clear them.
  struct {
    const char* year;
    double revenue, goods, rent;
    bool lockLastPeriodFirst;
    std::vector<std::string> lines;
  } cases[] = {
      {"2030",
       10000,
       4000,
       2000,
       false,
       {"D 4200 10000.00", "C 5020 4000.00", "C 5760 2000.00", "C 3560 4000.00"}},
      // Spending above revenue; the user locked December before closing.
      {"2032",
       3000,
       4000,
       2000,
       true,
       {"D 4200 3000.00", "C 5020 4000.00", "C 5760 2000.00", "D 3560 3000.00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    const std::string y = c.year;
    const uint64_t id = makeYear("FY " + y, y + "-01-01", y + "-12-31");
    ASSERT_TRUE(post(y + "-02-10", "S-" + y, "1030", "4200", c.revenue).ok());
    ASSERT_TRUE(post(y + "-06-30", "G-" + y, "5020", "1030", c.goods).ok());
    ASSERT_TRUE(post(y + "-12-31", "R-" + y, "5760", "1030", c.rent).ok());
    // Locking December first does not stop the close, which still posts on 31 December.
    if (c.lockLastPeriodFirst) {
      ASSERT_TRUE(calendar().LockFiscalPeriod(periodsOf(id).back().ID).ok());
    }

    Status closed = calendar().CloseFiscalYear(id);
    ASSERT_TRUE(closed.ok()) << closed.error().Message();
    auto closing = entries("CLOSE-" + std::to_string(id));
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_TRUE(closing[0].IsClosingEntry);
    EXPECT_EQ(closing[0].TransactionDate.InUTC().DayKey(), y + "-12-31");
    EXPECT_EQ(lineTexts(closing[0]), c.lines);
    // The close locks every period of the year and marks the year closed.
    for (const auto& p : periodsOf(id)) EXPECT_EQ(p.Status, "locked") << p.Name;
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM fiscal_years WHERE id = ? AND status = 'closed'", {db::V(id)}),
        1);

    // Afterwards the year refuses postings, a second close, and reopening a period.
    auto inside = post(y + "-07-01", "LATE-" + y, "1030", "4200", 1);
    EXPECT_FALSE(inside.ok());
    Status again = calendar().CloseFiscalYear(id);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().Message(), "fiscal year is already closed");
    EXPECT_FALSE(calendar().ReopenFiscalPeriod(periodsOf(id).front().ID).ok());
  }
  // The first year's result went to retained earnings and the second year's close did not
  // sweep it again: 4,000.00 credited, then 3,000.00 debited.
  EXPECT_DOUBLE_EQ(recomputedBalances()[acct("3560")], 1000);
}

// A year with no movements closes without a closing entry, but its periods are still locked.
TEST_P(FiscalTest, ClosingAYearWithoutMovementsPostsNothing) {
  const uint64_t id = makeYear("FY 2040", "2040-01-01", "2040-12-31");
  ASSERT_TRUE(calendar().CloseFiscalYear(id).ok());
  EXPECT_TRUE(entries("CLOSE-" + std::to_string(id)).empty());
  EXPECT_EQ(periodsOf(id).back().Status, "locked");
}

// The current period is the open one covering now. Closing it leaves no current period and drops
// it from the open list, and reopening restores it.
TEST_P(FiscalTest, CurrentPeriodIsTheOpenOneCoveringNow) {
  auto current = calendar().GetCurrentFiscalPeriod();
  ASSERT_TRUE(current.ok());
  ASSERT_TRUE(current->has_value()) << "the opened database seeds the current year";
  const uint64_t id = (*current)->ID;
  ASSERT_TRUE(calendar().CloseFiscalPeriod(id).ok());
  current = calendar().GetCurrentFiscalPeriod();
  ASSERT_TRUE(current.ok());
  EXPECT_FALSE(current->has_value());
  auto open = calendar().GetOpenFiscalPeriods();
  ASSERT_TRUE(open.ok());
  for (const auto& p : *open) EXPECT_NE(p.ID, id);
  ASSERT_TRUE(calendar().ReopenFiscalPeriod(id).ok());
  EXPECT_EQ((*calendar().GetCurrentFiscalPeriod())->ID, id);
}

// Runs each TEST_P above once for every zone the macro supplies.
ZENTREL_IN_TEST_ZONES(FiscalTest);

}  // namespace
}  // namespace zentrel::accounting::testing
