// The fixed-asset register on a real database file: creation and its refusals, the
// projected schedule, the monthly run and disposal, in three time zones.
#include "accounting/assets.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/fiscal.h"
#include "zoned_fixture.h"

namespace zentrel::accounting::testing {
namespace {

// Parameterized by time zone through ZENTREL_IN_TEST_ZONES. Each test starts with fiscal year 2030
// and the IDs of its periods, kept in the order GetFiscalPeriods returns them.
class AssetsTest : public ZonedLedgerTest {
 protected:
  void SetUp() override {
    ZonedLedgerTest::SetUp();
    auto year = FiscalCalendar(database()).CreateFiscalYear("FY 2030", "2030-01-01", "2030-12-31");
    ASSERT_TRUE(year.ok()) << year.error().Message();
    auto periods = FiscalCalendar(database()).GetFiscalPeriods(year->ID);
    ASSERT_TRUE(periods.ok());
    for (const auto& p : *periods) months_.push_back(p.ID);
  }

  // A new FixedAssets is built on the fixture's database for each call.
  FixedAssets assets() const { return FixedAssets(database()); }

  // Every asset uses 1840 as its asset account, 5660 for expense and 1845 for accumulated
  // depreciation. On failure a default asset is returned after the failure is recorded.
  models::FixedAsset create(double cost, double salvage, int months, const std::string& method,
                            const std::string& day = "2030-01-01") {
    auto a = assets().CreateFixedAsset("Van", "delivery van", day, cost, salvage, months, method,
                                       acct("1840"), acct("5660"), acct("1845"));
    EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().Message());
    return a.ok() ? *a : models::FixedAsset{};
  }

  models::FixedAsset reload(uint64_t id) {
    auto a = withConn([&](db::Connection& c) { return db::FindByID<models::FixedAsset>(c, id); });
    EXPECT_TRUE(a.ok());
    return a.ok() ? *a : models::FixedAsset{};
  }

  // Returns how many assets the run depreciated, or -1 if the run failed. A run that reports any
  // per-asset failures also fails the test.
  int run(size_t month) {
    auto r = assets().RunMonthlyDepreciation(months_.at(month));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Message());
    if (!r.ok()) return -1;
    EXPECT_TRUE((*r)["failures"].empty()) << r->dump();
    return (*r)["depreciated"].get<int>();
  }

  std::vector<uint64_t> months_;  // January to December 2030
};

TEST_P(AssetsTest, CreationBooksThePurchaseAndRefusesImpossibleAssets) {
  const auto van = create(1200000, 0, 12, "");
  // An empty method falls back to straight_line.
  EXPECT_EQ(van.DepreciationMethod, "straight_line");
  EXPECT_EQ(van.AssetAccountCode, "1840");
  EXPECT_DOUBLE_EQ(van.NetBookValue, 1200000);
  // Buying the asset debits 1840 and credits 1060 with the full cost.
  EXPECT_EQ(linesOf("ASSET-" + std::to_string(van.ID)),
            (std::vector<std::string>{"D 1840 1200000.00", "C 1060 1200000.00"}));

  struct {
    const char* what;
    std::string assetCode;
    double cost, salvage;
    int months;
    const char* method;
    const char* refusal;
  } cases[] = {
      {"heading as the asset account", "1700", 1000, 0, 12, "", "is a heading in the chart"},
      {"a life of no months", "1840", 1000, 0, 0, "", "at least one month"},
      {"a negative life", "1840", 1000, 0, -6, "", "at least one month"},
      {"salvage above cost", "1840", 1000, 1500, 12, "", "salvage value"},
      {"an unknown method", "1840", 1000, 0, 12, "sum_of_years", "depreciation method"},
  };
  for (const auto& c : cases) {
    auto a = assets().CreateFixedAsset("Bad", "", "2030-01-01", c.cost, c.salvage, c.months,
                                       c.method, acct(c.assetCode), acct("5660"), acct("1845"));
    ASSERT_FALSE(a.ok()) << c.what;
    EXPECT_NE(a.error().Message().find(c.refusal), std::string::npos)
        << c.what << ": " << a.error().Message();
  }
  // Refused creations leave no row behind; only the van is stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM fixed_assets"), 1);
}

TEST_P(AssetsTest, ScheduleProjectsEveryMonthToTheSalvageValue) {
  struct {
    double cost, salvage;
    int months;
    const char* method;
    size_t rows;
    std::vector<double> firstCharges;
    double lastBook;
  } cases[] = {
      {1000, 100, 3, "straight_line", 3, {300, 300, 300}, 100},
      {1200000, 0, 12, "straight_line", 12, {100000, 100000}, 0},
      // Twice the straight-line rate on the book value: 24,000 x 2 / 24, then on 22,000.
      {24000, 0, 24, "declining_balance", 24, {2000, 1833.33, 1680.56}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cost);
    const auto a = create(c.cost, c.salvage, c.months, c.method);
    auto rows = assets().GetDepreciationSchedule(a.ID);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), c.rows);
    for (size_t i = 0; i < c.firstCharges.size(); ++i)
      EXPECT_DOUBLE_EQ((*rows)[i]["depreciation"].get<double>(), c.firstCharges[i]) << i;
    EXPECT_DOUBLE_EQ(rows->back()["net_book_value"].get<double>(), c.lastBook);
    // An asset bought on 1 January 2030 has a schedule that starts in February.
    EXPECT_EQ((*rows)[0]["period_label"], "February 2030");
  }
}

TEST_P(AssetsTest, MonthlyRunsDepreciateToZeroAndNeverTwiceInAPeriod) {
  const auto van = create(1200000, 0, 12, "straight_line");
  for (size_t m = 0; m < 12; ++m) {
    ASSERT_EQ(run(m), 1) << m;
    // Running the same period a second time must depreciate nothing.
    EXPECT_EQ(run(m), 0) << "a second run for month " << m;
    auto a = reload(van.ID);
    // After month m the book value is 1,200,000 − 100,000 × (m + 1). In December (m = 11) it
    // reaches 0 and the asset is flagged as fully depreciated.
    EXPECT_DOUBLE_EQ(a.NetBookValue, 1200000 - 100000.0 * static_cast<double>(m + 1));
    EXPECT_EQ(a.IsFullyDepreciated, m == 11);
  }
  const std::string ref = "DEP-" + std::to_string(van.ID) + "-March 2030";
  EXPECT_EQ(linesOf(ref), (std::vector<std::string>{"D 5660 100000.00", "C 1845 100000.00"}));
  // The March charge is dated the last day of the month, as a UTC day, in every test zone.
  EXPECT_EQ(entries(ref).at(0).TransactionDate.InUTC().DayKey(), "2030-03-31");
  // Twelve rows, one per month; the repeated runs added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM depreciation_entries"), 12);
  EXPECT_DOUBLE_EQ(reload(van.ID).AccumulatedDepreciation, 1200000);

  // The declining balance charges the reduced book value each month.
  const auto till = create(24000, 0, 24, "declining_balance");
  // The van is fully depreciated by now, so each of these runs counts only the till.
  ASSERT_EQ(run(0), 1);
  ASSERT_EQ(run(1), 1);
  // Two months of declining balance: 24,000 − 2000 − 1833.33 = 20,166.67.
  EXPECT_DOUBLE_EQ(reload(till.ID).NetBookValue, 24000 - 2000 - 1833.33);
}

TEST_P(AssetsTest, AssetBoughtAfterThePeriodIsNotDepreciatedInIt) {
  create(1000, 100, 3, "straight_line", "2030-06-15");
  // Index 4 is May, before the 15 June purchase, so the asset is skipped. Index 5 is June and
  // includes it.
  EXPECT_EQ(run(4), 0);  // May
  EXPECT_EQ(run(5), 1);  // June
}

TEST_P(AssetsTest, DisposalTakesTheAssetOffTheBalanceSheet) {
  struct {
    double proceeds;
    std::vector<std::string> lines;
  } cases[] = {
      {500, {"D 1845 300.00", "D 1060 500.00", "D 5740 200.00", "C 1840 1000.00"}},
      {900, {"D 1845 300.00", "D 1060 900.00", "C 1840 1000.00", "C 4460 200.00"}},
      {0, {"D 1845 300.00", "D 5740 700.00", "C 1840 1000.00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proceeds);
    const auto a = create(1000, 100, 3, "straight_line");
    ASSERT_EQ(run(0), 1);
    auto entry = assets().DisposeFixedAsset(a.ID, c.proceeds, "2030-02-10");
    ASSERT_TRUE(entry.ok()) << entry.error().Message();
    EXPECT_EQ(lineTexts(*entry), c.lines);
    EXPECT_TRUE(reload(a.ID).IsDisposed);
    // A second disposal of the same asset is refused.
    EXPECT_FALSE(assets().DisposeFixedAsset(a.ID, 0, "2030-02-10").ok());
    // Nothing of the asset is left on the asset and accumulated accounts.
    auto balances = recomputedBalances();
    EXPECT_NEAR(balances[acct("1840")], 0, 1e-9);
    EXPECT_NEAR(balances[acct("1845")], 0, 1e-9);
    auto listed = assets().GetFixedAssets();
    ASSERT_TRUE(listed.ok());
    // Disposed assets are left out of the list. Earlier cases disposed of theirs too, so the list
    // is empty in every case.
    EXPECT_TRUE(listed->empty());
    // A disposed asset is not depreciated again (January's run found it booked already).
    EXPECT_EQ(run(1), 0);
    // After the erase, index 0 is the month run(1) just used, which the next case's new asset has
    // not yet been charged in.
    months_.erase(months_.begin());  // the next case starts a month later
  }
}

ZENTREL_IN_TEST_ZONES(AssetsTest);

}  // namespace
}  // namespace zentrel::accounting::testing
