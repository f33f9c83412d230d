// A year of the books kept through the operations the screens use: takings banked every
// month, a supplier bill each month paid partly by transfer and the rest in cash the month
// after, rent and fuel recorded as expenses, a generator bought and depreciated, budgets
// read against what was spent, half a year of bank statement reconciled line by line, and
// the year closed. The statements then agree with each other and, account by account, with
// an independent double-entry tool reading the same journal.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "accounting/ledger.h"
#include "accounting/ledger_cli.h"
#include "app/app_fixture.h"
#include "core/result.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;

// Test fixture for the year-long run: every operation goes through a signed-in session, and the
// clock is moved by hand so each posting lands on the day it names.
class BooksYearAppTest : public AppFixture {
 protected:
  // With manual time, the clock moves only when at() sets it, so documents created without an
  // explicit day get the day the test chose.
  bool manualTime() const override { return true; }
  void SetUp() override {
    AppFixture::SetUp();
    configure();
    // The owner has the admin role, so every operation in the test is allowed; the clerk test
    // below shows that a read-only role is refused.
    owner_ = user("owner", adminRole(), "1234", 2);
  }
  // Looks up a chart code in the current database on each call, so journal lines and expenses can
  // be written by code instead of by ID.
  uint64_t acct(const char* code) { return accounting::Ledger(app_->currentDB()).LookupAccount(code)->ID; }
  // Builds one journal line in the shape PostJournalEntry and PostOpeningBalances take. One of
  // debit and credit is normally zero.
  json line(const char* code, double debit, double credit) {
    return {{"account_id", acct(code)}, {"debit", debit}, {"credit", credit}};
  }
  // Sets the clock to 10:00 local time on a day of 2025.
  void at(int month, int day) { clock_.Set(Time::Local(2025, month, day, 10)); }
  static double num(const json& j) { return j.get<double>(); }

  models::User owner_;
};

// Builds a 2025 day text; for example, day(3, 5) gives "2025-03-05".
std::string day(int month, int d) { return Format("2025-%02d-%02d", month, d); }

// Runs a full year, then checks that the reports agree with each other and with the ledger tool.
TEST_F(BooksYearAppTest, AYearOfBooksAgreesWithAnIndependentTool) {
  SessionPtr owner = signIn(owner_);
  at(1, 2);
  // The year and its twelve periods.
  json year;
  // Reuses an existing FY 2025 if the database already has one, and otherwise creates it. Either
  // way, the periods are read through the year's id.
  for (const auto& y : call(owner, "GetFiscalYears", json::array())) {
    if (y["name"] == "FY 2025") year = y;
  }
  if (year.is_null()) year = call(owner, "CreateFiscalYear", {"FY 2025", "2025-01-01", "2025-12-31"});
  std::map<std::string, uint64_t> periods;
  // Periods are keyed by name, such as "March 2025". The depreciation runs and the budget checks
  // find their period by that name.
  for (const auto& p : call(owner, "GetFiscalPeriods", json::array({year["id"]}))) periods[p["name"]] = p["id"].get<uint64_t>();
  ASSERT_EQ(periods.size(), 12u);
  const char* months[] = {"January", "February", "March", "April", "May", "June",
                          "July", "August", "September", "October", "November", "December"};

  // The opening entry balances: 50,000 in 1030 plus 2,000,000 in 1060 equals the 2,050,000
  // credited to 3010.
  call(owner, "PostOpeningBalances", {"2025-01-01", json::array({line("1030", 50000, 0), line("1060", 2000000, 0),
                                                                 line("3010", 0, 2050000)})});
  json vendor = call(owner, "CreateVendor", {"Mama Put Wholesale", "Bisi", "0803", "", "", ""});
  // The bank account sits on ledger account 1060 and opens at 2,000,000, the same as the opening
  // balance. That figure is the base of the cleared amount worked out below.
  json bank = call(owner, "CreateBankAccount", {"Year bank", acct("1060"), 2000000});
  json generator;
  // Holds the previous month's bill so its remainder can be paid in cash a month later. It stays 0
  // in January, when there is nothing to settle.
  uint64_t openBill = 0;
  for (int m = 1; m <= 12; ++m) {
    SCOPED_TRACE(months[m - 1]);
    at(m, 5);
    // Takes 107,500 cash each month. Of that, 100,000 is credited to 4200 and 7,500 to 2300, which
    // is why only 100,000 counts as takings in the profit below.
    call(owner, "PostJournalEntry", {day(m, 5), Format("TAKE-%d", m), "Takings",
                                     json::array({line("1030", 107500, 0), line("4200", 0, 100000), line("2300", 0, 7500)})});
    at(m, 6);
    // Banks 100,000 on the 6th. The statement below lists a matching 100,000 deposit on the same
    // day each month.
    call(owner, "PostJournalEntry",
         {day(m, 6), Format("BANKED-%d", m), "Takings banked", json::array({line("1060", 100000, 0), line("1030", 0, 100000)})});
    at(m, 8);
    // Each bill totals 10 x 3,000 + 500 = 30,500. The 20,000 transfer leaves 10,500, which is paid
    // in cash here the following month. December's 10,500 is never paid and stays owed at year
    // end.
    if (openBill != 0) call(owner, "PayBill", {openBill, 10500, "cash", ""});
    // Rice is charged to 1520, so it stays off the profit and loss. The 500 for bags goes to 5700
    // and is counted as an expense.
    json bill = call(owner, "CreateBill",
                     {vendor["id"], "Stock for the month", "",
                      json::array({{{"description", "Rice"}, {"quantity", 10}, {"unit_price", 3000}, {"account_id", acct("1520")}},
                                   {{"description", "Bags"}, {"quantity", 1}, {"unit_price", 500}, {"account_id", acct("5700")}}}),
                      nullptr});
    call(owner, "PostBill", {bill["id"], nullptr});
    // Pays 20,000 by transfer, leaving the bill partly paid. The statement lists this transfer as
    // money out on the 8th.
    EXPECT_EQ(call(owner, "PayBill", {bill["id"], 20000, "Bank Transfer", Format("TRF-%d", m)})["status"], "partially_paid");
    openBill = bill["id"].get<uint64_t>();
    at(m, 15);
    // Rent of 50,000 is paid from the bank on the 15th and appears on the statement as RENT.
    json rent = {{"date", day(m, 15)}, {"account_id", acct("5760")}, {"amount", 50000}, {"vat", 0}, {"paid_from", "bank"},
                 {"paid_to", "Landlord"}, {"description", "Rent"}, {"recorded_by", 0}, {"branch_id", nullptr}};
    call(owner, "RecordExpense", json::array({rent}));
    // Fuel costs 1,000 plus 75 VAT, paid in cash. Only the 1,000 reaches 5700, which is why the
    // March actual for 5700 is 500 + 1,000.
    json fuel = {{"date", day(m, 16)}, {"account_id", acct("5700")}, {"amount", 1000}, {"vat", 75}, {"paid_from", "cash"},
                 {"paid_to", "Filling station"}, {"description", "Generator fuel"}, {"recorded_by", 0}, {"branch_id", nullptr}};
    call(owner, "RecordExpense", json::array({fuel}));
    // The generator is bought on 1 March. The reconciliation below expects a posted entry
    // crediting 1060 by 1,200,000 that day, and the profit check counts 100,000 of depreciation
    // for each month from March to December.
    if (m == 3) {
      generator = call(owner, "CreateFixedAsset", {"Generator", "7.5 kVA", "2025-03-01", 1200000, 0, 12, "straight_line",
                                                   acct("1820"), acct("5660"), acct("1825")});
    }
    if (m >= 3) {
      at(m, 28);
      // Wraps the month's period id in an array, in the argument shape RunMonthlyDepreciation
      // takes.
      const json period = json::array({periods[Format("%s 2025", months[m - 1])]});
      // The first run depreciates exactly one asset, the generator.
      EXPECT_EQ(call(owner, "RunMonthlyDepreciation", period)["depreciated"].get<int>(), 1);
      // A second run for the same month books nothing.
      EXPECT_EQ(call(owner, "RunMonthlyDepreciation", period)["depreciated"].get<int>(), 0);
    }
  }
  // Reports below are read on the last day of the year.
  at(12, 31);

  // Budgets against what was spent in March.
  const uint64_t march = periods["March 2025"];
  // March actuals are 50,000 of rent, exactly on budget so not over, and 1,500 on 5700 against
  // 1,000 budgeted, so over.
  call(owner, "SetBudget", {acct("5760"), march, 50000, ""});
  call(owner, "SetBudget", {acct("5700"), march, 1000, ""});
  std::map<std::string, json> budget;
  // Branch 0 asks for every branch. Rows are keyed by account code for the checks below.
  for (const auto& b : call(owner, "GetBudgetVsActual", {nullptr, march, 0})) budget[b["account_code"]] = b;
  EXPECT_EQ(num(budget["5760"]["actual_amount"]), 50000);
  EXPECT_FALSE(budget["5760"]["over_budget"].get<bool>());
  EXPECT_EQ(num(budget["5700"]["actual_amount"]), 1500);  // the bags and the fuel
  EXPECT_TRUE(budget["5700"]["over_budget"].get<bool>());

  // The supplier ageing equals what the books owe: December's bill, less its transfer.
  json ap = call(owner, "GetAPAgingReport", {nullptr, "2025-12-31", 0});
  // Sums the totals of all ageing buckets, whatever their age. This should equal December's unpaid
  // 10,500.
  double owed = 0;
  for (const auto& [bucket, total] : ap["buckets"].items()) owed += num(total);
  EXPECT_NEAR(owed, 10500, 0.005);

  // Half a year of bank statement, reconciled line by line against the journal.
  std::string csv = "Date,Description,Reference,Money out,Money in\n";
  // Six months with three statement lines each, plus the generator line, make the 19 rows imported
  // below.
  for (int m = 1; m <= 6; ++m) {
    // Amounts carry thousands separators inside quotes. Deposits go in the money-in column and
    // payments in the money-out column.
    csv += Format("%s,Cash deposit,DEP%d,,\"100,000.00\"\n", day(m, 6).c_str(), m);
    csv += Format("%s,Transfer to Mama Put,TRF%d,\"20,000.00\",\n", day(m, 8).c_str(), m);
    csv += Format("%s,Rent,RENT%d,\"50,000.00\",\n", day(m, 15).c_str(), m);
  }
  csv += "2025-03-01,Generator,GEN,\"1,200,000.00\",\n";
  EXPECT_EQ(call(owner, "ImportBankTransactionsCSV", {bank["id"], csv}).get<int>(), 19);
  // Importing the same file again adds no rows.
  EXPECT_EQ(call(owner, "ImportBankTransactionsCSV", {bank["id"], csv}).get<int>(), 0);
  json entries = call(owner, "GetJournalEntries", {"2025-01-01", "2025-06-30", 2000});
  std::set<uint64_t> used;
  // Each statement line is matched to the first unused posted entry dated the same day whose 1060
  // line carries the same amount on the matching side.
  for (const auto& tx : call(owner, "GetBankTransactions", {bank["id"], true})) {
    // Money in on the statement is a debit to 1060 in the ledger, and money out is a credit.
    const bool in = tx["tx_type"] == "credit";
    const std::string txDay = tx["tx_date"].get<std::string>().substr(0, 10);
    uint64_t match = 0;
    for (const auto& e : entries) {
      // Already-matched entries are skipped, so two equal statement lines on one day cannot claim
      // the same entry.
      if (used.count(e["id"].get<uint64_t>()) != 0 || e["status"] != "posted") continue;
      if (accounting::DocDate(*Time::Parse(e["transaction_date"].get<std::string>())) != txDay) continue;
      for (const auto& l : e["lines"]) {
        if (l["account_code"] == "1060" && std::abs(num(l[in ? "debit" : "credit"]) - num(tx["amount"])) < 0.005) match = e["id"];
      }
      if (match != 0) break;
    }
    ASSERT_NE(match, 0u) << txDay << " " << tx["description"];
    used.insert(match);
    call(owner, "MatchBankTransaction", {tx["id"], match});
  }
  // Works out to 2,000,000 + 600,000 - 120,000 - 300,000 - 1,200,000 = 980,000.
  const double cleared = 2000000 + 6 * 100000 - 6 * 20000 - 6 * 50000 - 1200000;
  json summary = call(owner, "GetReconciliationSummary", {bank["id"], cleared, "2025-06-30"});
  EXPECT_TRUE(summary["is_reconciled"].get<bool>()) << summary.dump();
  EXPECT_EQ(summary["unreconciled_count"].get<int>(), 0);
  // Every movement of 1060 in the first half year is a statement line, so the June balance equals
  // the cleared figure.
  json tbJune = call(owner, "GetTrialBalance", {nullptr, "2025-06-30", 0});
  for (const auto& r : tbJune["accounts"]) {
    if (r["code"] == "1060") {
      EXPECT_NEAR(num(r["balance"]), cleared, 0.005);
    }
  }
  call(owner, "SaveReconciliation", {bank["id"], cleared, "2025-06-30", "First half of 2025"});

  // The year's profit before the close.
  json pl = call(owner, "GetProfitAndLoss", {nullptr, "2025-01-01", "2025-12-31", 0});
  // Net income is taken before the close, for comparison after it.
  const double profit = num(pl["net_income"]);
  // 12 x (100,000 takings - 500 bags - 50,000 rent - 1,000 fuel) - 10 x 100,000 depreciation
  EXPECT_NEAR(profit, 12 * (100000 - 500 - 50000 - 1000) - 10 * 100000.0, 0.005);

  // The year-end close moves the profit into retained earnings and locks the year.
  call(owner, "CloseFiscalYear", json::array({year["id"]}));
  // After the close, a posting dated inside the year is refused with a message.
  EXPECT_NE(refusal(owner, "PostJournalEntry", {"2025-12-20", "LATE", "Too late",
                                                json::array({line("5760", 10, 0), line("1030", 0, 10)})}),
            "");
  json closed = call(owner, "GetProfitAndLoss", {nullptr, "2025-01-01", "2025-12-31", 0});
  // Even after the close, the profit and loss still reports the year's loss.
  EXPECT_NEAR(num(closed["net_income"]), profit, 0.005);  // closing entries are left out
  json bs = call(owner, "GetBalanceSheet", {nullptr, "2025-12-31", 0});
  EXPECT_TRUE(bs["is_balanced"].get<bool>()) << bs["difference"];
  // Nothing is left in current earnings because the close moved the result into 3560.
  EXPECT_NEAR(num(bs["current_earnings"]), 0, 0.005);
  for (const auto& r : bs["equity"]) {
    if (r["code"] == "3560") {
      // Account 3560 now holds the year's result, which is a loss of 418,000.
      EXPECT_NEAR(num(r["balance"]), profit, 0.005);
    }
  }

  // Account by account, the tool reading the same journal agrees.
  auto tb = call(owner, "GetTrialBalance", {nullptr, "2025-12-31", 0});
  // The trial balance must balance before it is compared with the tool.
  EXPECT_TRUE(tb["is_balanced"].get<bool>());
  // Writes the journal to a temporary file for the ledger tool. The -e option limits it to
  // postings before 2026-01-01.
  const std::string file = tmp_.file("year.ledger");
  auto cli = accounting::testing::LedgerCliBalances(app_->currentDB(), file, "-e 2026-01-01");
  std::set<std::string> seen;
  for (const auto& r : tb["accounts"]) {
    const std::string code = r["code"];
    seen.insert(code);
    // Debit minus credit is compared with the tool's signed balance, so the tool reads debits as
    // positive.
    EXPECT_NEAR(num(r["debit"]) - num(r["credit"]), cli[code], 0.005) << "trial balance " << code;
  }
  // Any account with a non-zero balance in the tool must also appear in the trial balance.
  for (const auto& [code, v] : cli) {
    if (std::abs(v) > 0.005) {
      EXPECT_EQ(seen.count(code), 1u) << "only the tool has " << code;
    }
  }
  // Limits the tool to accounts starting with 4 or 5 and leaves out postings tagged as closing, as
  // the profit and loss does.
  auto cliProfit = accounting::testing::LedgerCliBalances(app_->currentDB(), file,
                                                           "-b 2025-01-01 -e 2026-01-01 '(' ^4 or ^5 ')' and not %closing");
  double toolProfit = 0;
  // Revenue is negative in the tool, so negating the sum gives profit.
  for (const auto& [code, v] : cliProfit) toolProfit -= v;  // revenue is credit, expense debit
  EXPECT_NEAR(toolProfit, profit, 0.005);
  // The profit and loss shows revenue as a positive balance, so it is negated before comparing
  // with the tool's credit-signed figure.
  for (const char* part : {"revenue", "cogs", "expenses"}) {
    for (const auto& r : pl[part]) {
      const double b = num(r["balance"]);
      EXPECT_NEAR(r["category"] == "revenue" ? -b : b, cliProfit[r["code"].get<std::string>()], 0.005)
          << "profit and loss " << r["code"];
    }
  }
}

}  // namespace
}  // namespace zentrel::testing
