// Expenses on a real database file: the checks, the ledger entry, the void and the summary.
#include "accounting/expenses.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/docs_fixture.h"

namespace zentrel::accounting::testing {
namespace {

// Expense tests on the documents fixture, so dates follow the zone DocsTest sets.
class ExpensesTest : public DocsTest {
 protected:
  Expenses expenses() { return Expenses(database()); }

  // Builds an expense with a fixed payee and description. Date is left unset unless the caller
  // sets it.
  ExpenseInput input(const std::string& code, double amount, double vat = 0,
                     const std::string& from = "cash") {
    ExpenseInput in;
    in.AccountID = acct(code);
    in.Amount = amount;
    in.VAT = vat;
    in.PaidFrom = from;
    in.PaidTo = "Landlord";
    in.Description = "March rent";
    return in;
  }
};

TEST_F(ExpensesTest, RecordingBooksTheAccountVATAndTheMoney) {
  // "Bank" is stored as bank and credits 1060; "petty" is stored as cash and credits 1030. VAT of
  // 75 is debited to 2200, and the money line carries the total of 1,075.
  const struct {
    const char* from;
    double vat;
    const char* storedAs;
    std::vector<std::string> lines;
  } cases[] = {
      {"Bank", 75, "bank", {"D 5760 1000.00", "D 2200 75.00", "C 1060 1075.00"}},
      {"petty", 0, "cash", {"D 5760 1000.00", "C 1030 1000.00"}},
  };
  for (const auto& c : cases) {
    ExpenseInput in = input("5760", 1000, c.vat, c.from);
    in.Date = dayFromToday(-2);
    auto e = expenses().RecordExpense(in);
    ASSERT_TRUE(e.ok()) << c.from << ": " << e.error().Message();
    EXPECT_EQ(e->PaidFrom, c.storedAs);
    EXPECT_DOUBLE_EQ(e->Total, 1000 + c.vat);
    // The reference ends in the expense id padded to four digits.
    EXPECT_EQ(e->Reference, Format("EXP-TERMA-%04llu", static_cast<unsigned long long>(e->ID)));
    EXPECT_EQ(DocDate(e->ExpenseDate.InLocal()), in.Date);
    EXPECT_EQ(linesOf(e->Reference), c.lines) << c.from;
    auto entry = entries(e->Reference);
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(e->JournalEntryID, entry.front().ID);
    // The entry description joins the expense's description and payee.
    EXPECT_EQ(entry.front().Description, "March rent — Landlord");
    // Posted on the expense's own day, by the ledger's day convention.
    EXPECT_EQ(entry.front().TransactionDate.InUTC().DayKey(), in.Date);
  }
}

// Each case would also fail a later check, so the message shows which check runs first. For
// example, "revenue account" also has a bad date, but the account message wins.
TEST_F(ExpensesTest, RefusesInTheOrderOfItsChecks) {
  auto withDate = [this](ExpenseInput in, std::string day) {
    in.Date = std::move(day);
    return in;
  };
  const struct {
    const char* name;
    ExpenseInput in;
    std::string message;
  } cases[] = {
      {"nothing spent", input("4200", 0, -1), "enter how much was spent"},
      {"negative VAT", input("4200", 10, -1), "VAT cannot be negative"},
      {"revenue account", withDate(input("4200", 10), "bad"),
       "4200 Sales is a revenue account — choose what the money was spent on"},
      {"heading", input("5400", 10),
       "account 5400 (Payroll Expenses) is a structural row of type \"H\" and cannot be posted to"},
      {"bad day", withDate(input("5760", 10), "2026-02-30"),
       "\"2026-02-30\" is not a valid date (expected YYYY-MM-DD)"},
  };
  for (const auto& c : cases) {
    auto got = expenses().RecordExpense(c.in);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Message(), c.message) << c.name;
  }
  // No refused expense leaves a row behind.
  EXPECT_EQ(count("SELECT count(*) FROM expenses"), 0);
}

TEST_F(ExpensesTest, AFailedPostingLeavesNoExpense) {
  // A locked period refuses the posting; the expense row goes with it.
  addPeriod("March 2019", 2019, 3, 1, 2019, 3, 31, "locked");
  // The period is locked, so the ledger refuses the posting and the whole expense is refused with
  // it.
  ExpenseInput in = input("5760", 100);
  in.Date = "2019-03-10";
  auto got = expenses().RecordExpense(in);
  ASSERT_FALSE(got.ok());
  // The message starts with this text, followed by the ledger's reason.
  EXPECT_EQ(got.error().Message().rfind("the expense was not recorded: ", 0), 0u)
      << got.error().Message();
  EXPECT_EQ(count("SELECT count(*) FROM expenses"), 0);
  // No journal entry is left behind either.
  EXPECT_EQ(count("SELECT count(*) FROM journal_entries"), 0);
}

TEST_F(ExpensesTest, VoidReversesOnceAndTheSummaryLeavesItOut) {
  auto voided = expenses().RecordExpense(input("5760", 500));
  auto kept = expenses().RecordExpense(input("5700", 300));
  ASSERT_TRUE(voided.ok() && kept.ok());
  auto first = expenses().VoidExpense(voided->ID, "keyed twice");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->Status, "voided");
  EXPECT_EQ(first->Description, "March rent [VOIDED: keyed twice]");
  auto second = expenses().VoidExpense(voided->ID, "again");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), "this expense has already been voided");
  // Voiding keeps the original entry and adds a single REV- entry with the sides swapped.
  EXPECT_EQ(entries(voided->Reference).size(), 1u);
  EXPECT_EQ(linesOf("REV-" + voided->Reference),
            (std::vector<std::string>{"C 5760 500.00", "D 1030 500.00"}));

  const std::string today = dayFromToday(0);
  auto summary = expenses().GetExpenseSummary(today, today, 0);
  ASSERT_TRUE(summary.ok()) << summary.error().Message();
  // The total leaves out the voided 500, but the count still includes it: 2. Only 5700 appears by
  // account.
  EXPECT_DOUBLE_EQ((*summary)["total"].get<double>(), 300);
  EXPECT_EQ((*summary)["count"].get<int>(), 2);
  ASSERT_EQ((*summary)["by_account"].size(), 1u);
  EXPECT_EQ((*summary)["by_account"][0]["code"], "5700");

  // Outside the window nothing is listed.
  auto earlier = expenses().GetExpenses(dayFromToday(-10), dayFromToday(-1), 0);
  // A window ending yesterday finds neither expense, because both were recorded under today.
  ASSERT_TRUE(earlier.ok());
  EXPECT_TRUE(earlier->empty());
}

}  // namespace
}  // namespace zentrel::accounting::testing
