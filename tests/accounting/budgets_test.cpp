// Budgets on a real database file: one budget per account and period, and the budget
// against what the ledger shows for the period, in three time zones.
#include "accounting/budgets.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/fiscal.h"
#include "app/app_fixture.h"
#include "zoned_fixture.h"

namespace zentrel::accounting::testing {
namespace {

// Creates FY 2030 once per test and keeps its period ids in the order returned. The tests treat
// months_[2] as March and months_[11] as December.
class BudgetsTest : public ZonedLedgerTest {
 protected:
  void SetUp() override {
    ZonedLedgerTest::SetUp();
    auto year = FiscalCalendar(database()).CreateFiscalYear("FY 2030", "2030-01-01", "2030-12-31");
    ASSERT_TRUE(year.ok()) << year.error().Message();
    year_ = year->ID;
    auto periods = FiscalCalendar(database()).GetFiscalPeriods(year_);
    ASSERT_TRUE(periods.ok());
    for (const auto& p : *periods) months_.push_back(p.ID);
  }

  Budgets budgets() const { return Budgets(database()); }

  // On failure, ASSERT_TRUE returns only from this helper, so the calling test goes on after
  // recording the failure.
  void set(const std::string& code, size_t month, double amount) {
    auto b = budgets().SetBudget(acct(code), months_.at(month), amount, "");
    ASSERT_TRUE(b.ok()) << b.error().Message();
  }

  // Returns the first row for the account code. If there is none, it records a failure and returns
  // an empty object, so the checks that follow fail too.
  nlohmann::json rowFor(const nlohmann::json& rows, const std::string& code) {
    for (const auto& r : rows) {
      if (r["account_code"] == code) return r;
    }
    ADD_FAILURE() << "no row for " << code;
    return nlohmann::json::object();
  }

  uint64_t year_ = 0;
  std::vector<uint64_t> months_;
};

TEST_P(BudgetsTest, SettingAgainReplacesTheOneBudgetOfThePair) {
  set("5760", 2, 50000);
  // Setting the same account and period again updates the existing budget instead of adding a
  // second one, taking both the new amount and the new notes.
  auto again = budgets().SetBudget(acct("5760"), months_[2], 60000, "new lease");
  ASSERT_TRUE(again.ok());
  set("5760", 3, 1000);  // another period is another budget
  auto march = budgets().GetBudgets(months_[2]);
  ASSERT_TRUE(march.ok());
  ASSERT_EQ(march->size(), 1u);
  EXPECT_DOUBLE_EQ(march->front().BudgetedAmount, 60000);
  EXPECT_EQ(march->front().Notes, "new lease");
  EXPECT_EQ(march->front().AccountName, "Rent");
  // Period 0 lists the budgets of every period: March's and April's.
  EXPECT_EQ(budgets().GetBudgets(0)->size(), 2u);

  // Refuses an unknown account, an unknown period and a negative amount.
  EXPECT_FALSE(budgets().SetBudget(999999, months_[2], 1, "").ok());
  EXPECT_FALSE(budgets().SetBudget(acct("5760"), 999999, 1, "").ok());
  EXPECT_FALSE(budgets().SetBudget(acct("5760"), months_[2], -5, "").ok());
  ASSERT_TRUE(budgets().DeleteBudget(again->ID).ok());
  EXPECT_TRUE(budgets().GetBudgets(months_[2])->empty());
}

// Actuals count only postings inside the period, including revenue, whose credits read as a
// positive actual.
TEST_P(BudgetsTest, ActualsComeFromThePeriodAlone) {
  set("5760", 2, 50000);  // rent, March
  set("5740", 2, 0);      // no budget for sundries
  set("5780", 2, 1000);   // telephone
  set("4200", 2, 20000);  // sales target
  // post takes the debit code before the credit code. The sales posting therefore credits 4200
  // with 25,000.
  ASSERT_TRUE(post("2030-03-01", "RENT", "5760", "1030", 55000).ok());
  ASSERT_TRUE(post("2030-03-31", "SUNDRY", "5740", "1030", 100).ok());
  ASSERT_TRUE(post("2030-03-15", "PHONE", "5780", "1030", 400).ok());
  ASSERT_TRUE(post("2030-03-20", "SALES", "1030", "4200", 25000).ok());
  // Outside March: neither counts.
  ASSERT_TRUE(post("2030-02-28", "RENT-FEB", "5760", "1030", 7).ok());
  // These two postings fall one day either side of March, so rent stays at 55,000.
  ASSERT_TRUE(post("2030-04-01", "RENT-APR", "5760", "1030", 9).ok());

  // Variance is budget minus actual, and pct is actual over budget times 100. For 5760: 50,000 -
  // 55,000 = -5,000 and 110%. A zero budget gives pct 0 and is not over, and sales above target
  // count as over.
  struct {
    const char* code;
    double actual, variance, pct;
    bool over;
  } cases[] = {
      {"5760", 55000, -5000, 110, true},
      {"5740", 100, -100, 0, false},
      {"5780", 400, 600, 40, false},
      {"4200", 25000, -5000, 125, true},
  };
  // Runs twice, before and after the close, with the same expectations.
  auto check = [&](const char* when) {
    auto rows = budgets().GetBudgetVsActual(months_[2], 0);
    ASSERT_TRUE(rows.ok()) << rows.error().Message();
    // One row per budget set for March.
    ASSERT_EQ(rows->size(), 4u);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(when) + " " + c.code);
      nlohmann::json r = rowFor(*rows, c.code);
      EXPECT_DOUBLE_EQ(r["actual_amount"].get<double>(), c.actual);
      EXPECT_DOUBLE_EQ(r["variance"].get<double>(), c.variance);
      EXPECT_DOUBLE_EQ(r["pct_of_budget"].get<double>(), c.pct);
      EXPECT_EQ(r["over_budget"].get<bool>(), c.over);
    }
  };
  check("open year");
  // Another branch sees none of it.
  auto other = budgets().GetBudgetVsActual(months_[2], 9);
  ASSERT_TRUE(other.ok());
  // Asked for branch 9, the rent actual is 0: none of these postings count for that branch.
  EXPECT_DOUBLE_EQ(rowFor(*other, "5760")["actual_amount"].get<double>(), 0);

  // A budget in the last month of a closed year still reads that month's spending only.
  set("5760", 11, 10);
  ASSERT_TRUE(post("2030-12-05", "RENT-DEC", "5760", "1030", 12).ok());
  // Closing the year posts its closing entry. March still reads the same and December reads only
  // the 12 posted, so closing entries stay out of actuals.
  ASSERT_TRUE(FiscalCalendar(database()).CloseFiscalYear(year_).ok());
  check("closed year");
  auto december = budgets().GetBudgetVsActual(months_[11], 0);
  ASSERT_TRUE(december.ok());
  EXPECT_DOUBLE_EQ(rowFor(*december, "5760")["actual_amount"].get<double>(), 12);

  // An unknown period is refused with this exact message.
  auto missing = budgets().GetBudgetVsActual(999999, 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "fiscal period not found");
}

// Runs each TEST_P above once for every zone the macro supplies.
ZENTREL_IN_TEST_ZONES(BudgetsTest);

}  // namespace
}  // namespace zentrel::accounting::testing

namespace zentrel::testing {
namespace {

using nlohmann::json;

// The calendar and budget operations as the page calls them: the session's permissions
// and its user's branch decide, whatever the page sends.
class BooksCalendarAppTest : public AppFixture {};

// Checks that the budget and calendar operations act on the session's permissions and branch,
// whatever the request sends.
TEST_F(BooksCalendarAppTest, OperationsFollowTheSessionsPermissionsAndBranch) {
  configure();
  const auto owner = signIn(user("owner", adminRole(), "1234", 2));
  // The clerk's role grants only accounting:read.
  const models::User clerkUser =
      user("clerk", role("Books reader", {"accounting:read"}), "1234", 2);
  const auto clerk = signIn(clerkUser);
  accounting::Ledger ledger(app_->currentDB());
  const uint64_t rent = ledger.LookupAccount("5760")->ID, bank = ledger.LookupAccount("1030")->ID;

  const json year = call(owner, "CreateFiscalYear", {"FY 2030", "2030-01-01", "2030-12-31"});
  const json periods = call(owner, "GetFiscalPeriods", json::array({year["id"]}));
  ASSERT_EQ(periods.size(), 12u);
  // The third period of the year is March.
  const uint64_t march = periods[2]["id"];
  EXPECT_EQ(periods[2]["fiscal_year"]["name"], "FY 2030");
  call(owner, "SetBudget", {rent, march, 50000, "lease"});
  // A read-only session cannot set a budget.
  EXPECT_NE(refusal(clerk, "SetBudget", {rent, march, 1, ""}), "");

  const json lines = json::array(
      {{{"account_id", rent}, {"debit", 55000}}, {{"account_id", bank}, {"credit", 55000}}});
  call(owner, "PostJournalEntry", {"2030-03-01", "RENT", "rent", lines});
  // Posts 7 directly to branch 9 through the ledger, so branches can be told apart in the results.
  ASSERT_TRUE(ledger
                  .PostSharedForBranch(9, "2030-03-02", "RENT-9", "rent elsewhere",
                                       {{rent, 7, 0}, {bank, 0, 7}})
                  .ok());
  // The owner sees 55,000 + 7 = 55,007 across all branches and 7 on branch 9. The clerk asking for
  // branch 9 still gets 55,000, the figure for the clerk's own branch.
  struct {
    const char* who;
    SessionPtr session;
    json userID;
    uint64_t branch;
    double actual;
  } cases[] = {
      {"owner, all branches", owner, nullptr, 0, 55007},
      {"owner, branch 9", owner, nullptr, 9, 7},
      {"clerk asking for branch 9 sees the terminal's branch", clerk, clerkUser.ID, 9, 55000},
  };
  for (const auto& c : cases) {
    const json rows = call(c.session, "GetBudgetVsActual", {c.userID, march, c.branch});
    ASSERT_EQ(rows.size(), 1u) << c.who;
    EXPECT_DOUBLE_EQ(rows[0]["actual_amount"].get<double>(), c.actual) << c.who;
  }

  call(owner, "LockFiscalPeriod", json::array({march}));
  // Once March is locked, the owner's posting is refused with a message naming the month.
  EXPECT_NE(refusal(owner, "PostJournalEntry", {"2030-03-05", "LATE", "late rent", lines})
                .find("March 2030 is locked"),
            std::string::npos);
  // A read-only session cannot lock a period.
  EXPECT_NE(refusal(clerk, "LockFiscalPeriod", json::array({march})), "");
  EXPECT_TRUE(call(owner, "GetCurrentFiscalPeriod", json::array()).is_object());
}

}  // namespace
}  // namespace zentrel::testing
