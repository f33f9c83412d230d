// The day close and the sales history on a real database: trading-day bounds (past-midnight
// branches included), the takings and staff of one day, query failures reported as errors,
// and the history's filters with user text taken literally.
#include "services/reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/service_fixture.h"

namespace zentrel::services {
namespace {

using testing::ServiceTest;

// Builds a branch that carries only an ID, opening and closing times and a grace period. The grace
// defaults to 0 minutes, so cases that omit it test the hours alone.
models::Branch hours(uint64_t id, const std::string& opening, const std::string& closing,
                     int grace = 0) {
  models::Branch b;
  b.ID = id;
  b.OpeningTime = opening;
  b.ClosingTime = closing;
  b.AutoCloseGraceMinutes = grace;
  return b;
}

// Each case asks for the trading day of 2026-03-10. Hours that end before they start run into the
// next morning. In that case the expected end is 02:30, thirty minutes after the 02:00 closing,
// even with a grace of 0. A closing time of "25:00" is not refused; the bounds fall back to the
// calendar day.
TEST(TradingDay, Bounds) {
  struct Case {
    const char* name;
    std::optional<models::Branch> branch;
    Time start, end;
  };
  const std::vector<Case> cases = {
      {"all branches: the calendar day", std::nullopt, Time::Local(2026, 3, 10),
       Time::Local(2026, 3, 11)},
      {"09:00 to 21:00: the calendar day", hours(1, "09:00", "21:00"), Time::Local(2026, 3, 10),
       Time::Local(2026, 3, 11)},
      {"18:00 to 02:00: opening to the next morning's cut-off", hours(1, "18:00", "02:00"),
       Time::Local(2026, 3, 10, 18, 0), Time::Local(2026, 3, 11, 2, 30)},
      {"25:00 is no time of day", hours(1, "18:00", "25:00"), Time::Local(2026, 3, 10),
       Time::Local(2026, 3, 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null branch stands for all branches and always gives the calendar day.
    auto got = tradingDayBounds("2026-03-10", c.branch ? &*c.branch : nullptr);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->first, c.start);
    EXPECT_EQ(got->second, c.end);
  }
  // An impossible date, a different field order and an empty string are each refused. All three
  // give the same message, which quotes the input.
  for (const char* bad : {"2026-02-30", "10/03/2026", ""}) {
    auto got = dayBounds(bad);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(),
              "\"" + std::string(bad) + "\" is not a valid date (expected YYYY-MM-DD)");
  }
  // Spaces are trimmed and a one-digit hour is accepted: 7 × 60 + 5 = 425. "24:00" and a time with
  // no colon give no value.
  EXPECT_EQ(minutesIntoDay(" 7:05 "), 425);
  EXPECT_FALSE(minutesIntoDay("24:00"));
  EXPECT_FALSE(minutesIntoDay("2100"));
}

// Runs each test on the database that ServiceTest sets up. The helpers below insert rows through
// its create().
class ReportsTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The tenant config is copied once so sale() can stamp every row with the configured terminal.
    cfg_ = config();
  }

  // Inserts a sale that is cash, branch 1, terminal channel and Completed unless told otherwise.
  // An empty id gets a fresh UUID, so the filter tests can pass readable IDs instead. Subtotal is
  // set equal to the total.
  models::Sale sale(double total, Time at, const std::string& method = "cash", uint64_t branch = 1,
                    const std::string& channel = "terminal",
                    const std::string& status = "Completed", const std::string& id = "") {
    models::Sale s;
    s.ID = id.empty() ? models::NewUUID() : id;
    s.BranchID = branch;
    s.TerminalID = cfg_.TerminalID;
    s.Channel = channel;
    s.Status = status;
    s.PaymentMethod = method;
    s.TotalAmount = s.Subtotal = total;
    s.CreatedAt = at;
    return create(s);
  }

  // needsCount sets both NeedsCashReconciliation and IsAutoClosed. The shift then stands for an
  // auto-closed till still waiting for its cash count.
  models::Shift shift(const std::string& who, uint64_t userID, Time opened,
                      const std::string& status, double variance, bool needsCount,
                      double totalSales) {
    models::Shift s;
    s.TenantID = 7;
    s.BranchID = 1;
    s.UserID = userID;
    s.UserName = who;
    s.OpenedAt = opened;
    s.Status = status;
    s.ShortageOverage = variance;
    s.NeedsCashReconciliation = needsCount;
    s.IsAutoClosed = needsCount;
    s.TotalSales = totalSales;
    s.CloudUID = models::NewUUID();
    return create(s);
  }

  // A missing clock-out leaves the card open with an empty Duration. Otherwise the duration is
  // formatted from the two times.
  void card(const std::string& who, uint64_t userID, Time in, std::optional<Time> out) {
    models::TimeCard c;
    c.TenantID = 7;
    c.BranchID = 1;
    c.UserID = userID;
    c.UserName = who;
    c.ClockIn = in;
    c.ClockOut = out;
    c.Duration = out ? formatWorkedDuration(in, *out) : "";
    c.CloudUID = models::NewUUID();
    create(c);
  }

  // "Now" is fixed at 2026-03-12 09:00, so IsToday holds only for that date.
  Result<DayClose> dayClose(uint64_t branch, const std::string& day) {
    auto l = lease();
    return GetDayClose(*l, branch, day, Time::Local(2026, 3, 12, 9, 0));
  }

  models::TenantConfig cfg_;
};

// Only the first two sales count as branch 1's takings on the 10th, so Gross = 1000 + 500 = 1500.
// The void, the web_portal sale, the other branch and the other days fall outside it.
TEST_F(ReportsTest, DayCloseOfOneBranch) {
  models::Branch b = hours(1, "08:00", "21:00", 15);
  create(b);
  const models::Sale cash = sale(1000, Time::Local(2026, 3, 10, 10, 0));
  {
    auto l = lease();
    // Discount and VAT are written onto the stored cash sale so the report's sums of those columns
    // can be checked.
    ASSERT_TRUE(db::UpdateColumns(*l, models::Sale::Spec(), db::V(cash.ID),
                                  {{"discount", db::V(50.0)}, {"vat", db::V(10.0)}})
                    .ok());
  }
  sale(500, Time::Local(2026, 3, 10, 11, 0), "card");
  sale(300, Time::Local(2026, 3, 10, 12, 0), "cash", 1, "terminal", "Voided");
  sale(800, Time::Local(2026, 3, 10, 13, 0), "card", 1, "web_portal");
  sale(999, Time::Local(2026, 3, 10, 10, 30), "cash", 9);  // another branch
  sale(111, Time::Local(2026, 3, 11, 0, 0));               // the next day
  sale(700, Time::Local(2026, 3, 9, 12, 0));               // yesterday
  sale(250, Time::Local(2026, 3, 3, 12, 0));               // a week before
  // The return refunds 200 in cash against the 1000 cash sale. Net is therefore 1500 − 200 = 1300
  // and Cash is 1000 − 200 = 800.
  models::SaleReturn ret;
  ret.ClientUID = models::NewUUID();
  ret.SaleID = cash.ID;  // stored without a branch: its sale's branch
  ret.TotalRefund = 200;
  ret.CashRefunded = 200;
  ret.PaymentMethod = "cash";
  ret.CreatedAt = Time::Local(2026, 3, 10, 15, 0);
  create(ret);

  // Bola closed with −10 and chi is auto-closed awaiting a count with −5. Ada's shift is still
  // open, giving OpenShifts 1 and NeedsCount 1.
  shift("bola", 2, Time::Local(2026, 3, 10, 9, 0), "closed", -10, false, 900);
  shift("chi", 3, Time::Local(2026, 3, 10, 10, 0), "closed", -5, true, 400);
  shift("ada", 1, Time::Local(2026, 3, 10, 16, 0), "open", 0, false, 0);
  // Ada is clocked in with no clock-out and bola worked 09:00–17:00. Chi ran a till but has no
  // card, which makes StaffMissingClockIn 1.
  card("ada", 1, Time::Local(2026, 3, 10, 8, 55), std::nullopt);
  card("bola", 2, Time::Local(2026, 3, 10, 9, 0), Time::Local(2026, 3, 10, 17, 0));

  auto got = dayClose(1, "2026-03-10");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  const DayClose& d = *got;
  EXPECT_DOUBLE_EQ(d.Gross, 1500);
  EXPECT_DOUBLE_EQ(d.Refunds, 200);
  EXPECT_DOUBLE_EQ(d.Net, 1300);
  EXPECT_DOUBLE_EQ(d.Cash, 800);
  EXPECT_DOUBLE_EQ(d.Card, 500);
  EXPECT_DOUBLE_EQ(d.Discount, 50);
  EXPECT_DOUBLE_EQ(d.VAT, 10);
  EXPECT_EQ(d.SaleCount, 2);
  EXPECT_EQ(d.ReturnCount, 1);
  EXPECT_EQ(d.VoidCount, 1);
  EXPECT_DOUBLE_EQ(d.VoidedValue, 300);
  EXPECT_EQ(d.OtherChannelsCount, 1);
  EXPECT_DOUBLE_EQ(d.OtherChannelsNet, 800);
  // Bola comes first among the three shifts, the one opened earliest at 09:00.
  ASSERT_EQ(d.Shifts.size(), 3u);
  EXPECT_EQ(d.Shifts[0].Cashier, "bola");
  EXPECT_EQ(d.OpenShifts, 1);
  EXPECT_EQ(d.NeedsCount, 1);
  EXPECT_DOUBLE_EQ(d.CashVariance, -10);  // chi's shift waits for its count
  // Staff come out as ada, bola, chi. Bola's TillTaking of 900 is her shift's TotalSales.
  ASSERT_EQ(d.Staff.size(), 3u);
  EXPECT_EQ(d.Staff[0].Name, "ada");
  EXPECT_TRUE(d.Staff[0].StillOn && d.Staff[0].ClockedIn && d.Staff[0].RanATill);
  EXPECT_EQ(d.Staff[1].Duration, "8h 0m");
  EXPECT_DOUBLE_EQ(d.Staff[1].TillTaking, 900);
  EXPECT_EQ(d.Staff[2].Name, "chi");
  EXPECT_FALSE(d.Staff[2].ClockedIn);
  EXPECT_EQ(d.StaffMissingClockIn, 1);
  // YesterdayNet takes the 700 sale of the 9th. LastWeekNet takes the 250 sale of the 3rd, seven
  // days earlier.
  EXPECT_DOUBLE_EQ(d.YesterdayNet, 700);
  EXPECT_DOUBLE_EQ(d.LastWeekNet, 250);
  EXPECT_FALSE(d.IsToday);

  // All branches take in the other branch's sale too.
  EXPECT_DOUBLE_EQ(dayClose(0, "2026-03-10")->Gross, 2499);
  EXPECT_TRUE(dayClose(1, "2026-03-12")->IsToday);
}

// The day runs from 18:00 on the 10th to 02:30 on the 11th, end excluded. The sales at 18:00 and
// 02:29 count (500), and 02:30 does not. The 17:59 sale belongs to the 9th's trading day, so it
// becomes YesterdayNet.
TEST_F(ReportsTest, DayCloseOfABranchTradingPastMidnight) {
  create(hours(1, "18:00", "02:00"));
  sale(100, Time::Local(2026, 3, 10, 17, 59));  // the previous trading day
  sale(200, Time::Local(2026, 3, 10, 18, 0));
  sale(300, Time::Local(2026, 3, 11, 2, 29));
  sale(400, Time::Local(2026, 3, 11, 2, 30));
  auto got = dayClose(1, "2026-03-10");
  ASSERT_TRUE(got.ok());
  EXPECT_DOUBLE_EQ(got->Gross, 500);
  EXPECT_DOUBLE_EQ(got->YesterdayNet, 100);
}

// With the table gone the report fails with an error naming it rather than a partial result. A bad
// date still gives the date message, so the date is checked before that query runs.
TEST_F(ReportsTest, DayCloseReportsAFailedQuery) {
  exec("DROP TABLE time_cards");
  auto got = dayClose(1, "2026-03-10");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("time_cards"), std::string::npos) << got.error().Message();
  EXPECT_EQ(dayClose(1, "yesterday").error().Message(),
            "\"yesterday\" is not a valid date (expected YYYY-MM-DD)");
}

// The IDs hold a literal % and _ to prove the filter does not treat them as LIKE wildcards. The
// two "abcd" IDs place the text at either end of the ID.
TEST_F(ReportsTest, SalesHistoryFilters) {
  const Time day = Time::Local(2026, 2, 20, 12, 0);
  sale(1, day, "cash", 1, "terminal", "Completed", "ord-A%1");
  sale(2, day, "cash", 1, "terminal", "Completed", "ord-AB1");
  sale(3, day, "cash", 1, "terminal", "Completed", "ord-A_1");
  sale(4, day, "cash", 0, "terminal", "Completed", "beef-abcd");
  sale(5, day, "cash", 4, "terminal", "Completed", "abcd-cafe");
  sale(6, Time::Local(2026, 3, 1, 23, 59), "cash", 3, "terminal", "Completed", "late");
  sale(7, Time::Local(2026, 3, 2, 0, 0), "cash", 3, "terminal", "Completed", "next");
  sale(8, Time::Local(2026, 2, 28, 23, 59), "cash", 3, "terminal", "Completed", "before");

  // Returns the IDs sorted so order does not matter. It also checks TotalCount equals the page
  // size, since every result here fits on one page.
  auto ids = [&](SalesHistoryFilter f) {
    auto l = lease();
    auto page = GetFilteredSales(*l, f);
    EXPECT_TRUE(page.ok()) << page.error().Message();
    std::vector<std::string> out;
    if (page.ok()) {
      for (const auto& e : page->Sales) out.push_back(e.Sale.ID);
      EXPECT_EQ(page->TotalCount, static_cast<int64_t>(out.size()));
      std::sort(out.begin(), out.end());
    }
    return out;
  };
  using V = std::vector<std::string>;
  SalesHistoryFilter f;
  f.OrderID = "%";  // taken literally
  // A bare "%" matches only the ID containing that character, not every sale.
  EXPECT_EQ(ids(f), V({"ord-A%1"}));
  f.OrderID = "A_";
  // "A_" matches "ord-A_1" only; as a wildcard it would also have matched "ord-A%1" and "ord-AB1".
  EXPECT_EQ(ids(f), V({"ord-A_1"}));
  f.OrderID = "abcd";
  EXPECT_EQ(ids(f), V({"abcd-cafe", "beef-abcd"}));
  f = {};
  // Branch 3 with a one-day range keeps the 23:59 sale of the 1st. It drops those at 00:00 on the
  // 2nd and 23:59 on the 28th.
  f.BranchID = 3;  // its sales and those stored with no branch
  f.StartDate = "2026-03-01";
  f.EndDate = "2026-03-01";
  EXPECT_EQ(ids(f), V({"late"}));
  // Once the start is ignored, the end date still applies. The results are beef-abcd (no branch),
  // before and late, but not next.
  f.StartDate = "not a date";  // ignored
  EXPECT_EQ(ids(f), V({"beef-abcd", "before", "late"}));
}

// 25 sales on 1 February plus one on the 2nd make 26. The newest comes first and carries its line
// and its return.
TEST_F(ReportsTest, SalesHistoryPagesWithLinesAndReturns) {
  for (int i = 0; i < 25; ++i) sale(10, Time::Local(2026, 2, 1, 9, i));
  models::ProductVariant v = variant("Kettle", "Red", 10, 5);
  const models::Sale newest = sale(10, Time::Local(2026, 2, 2, 9, 0));
  models::SaleItem line;
  line.SaleID = newest.ID;
  // The line's product and variant names are expected to be filled from the variant when the
  // history is read.
  line.VariantID = v.ID;  // stored without names
  line.Quantity = 1;
  line.Price = 10;
  line = create(line);
  models::SaleReturn ret;
  ret.ClientUID = models::NewUUID();
  ret.SaleID = newest.ID;
  ret.TotalRefund = 10;
  ret.CreatedAt = Time::Local(2026, 2, 2, 10, 0);
  ret = create(ret);
  models::SaleReturnItem back;
  back.ReturnID = ret.ID;
  back.SaleItemID = line.ID;
  back.Quantity = 1;
  create(back);

  auto l = lease();
  SalesHistoryFilter f;  // limit 0: pages of 20
  auto page = GetFilteredSales(*l, f);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->TotalCount, 26);
  ASSERT_EQ(page->Sales.size(), 20u);
  const SaleHistoryEntry& first = page->Sales.front();
  EXPECT_EQ(first.Sale.ID, newest.ID);
  ASSERT_EQ(first.Items.size(), 1u);
  EXPECT_EQ(first.Items[0].ProductName, "Kettle");
  EXPECT_EQ(first.Items[0].VariantName, "Red");
  ASSERT_EQ(first.Returns.size(), 1u);
  EXPECT_EQ(first.Returns[0].Items.size(), 1u);
  // The second page holds the 26 − 20 = 6 remaining sales.
  f.Offset = 20;
  EXPECT_EQ(GetFilteredSales(*l, f)->Sales.size(), 6u);
}

}  // namespace
}  // namespace zentrel::services
