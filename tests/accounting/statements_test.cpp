// The financial statements, and a scripted year of trading after which the statements must
// agree with each other and with the cached balances.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "accounting/ledger.h"
#include "accounting/postings.h"
#include "accounting/reconcile.h"
#include "core/money.h"
#include "ledger_cli.h"
#include "ledger_fixture.h"

namespace zentrel::accounting {
namespace {

using nlohmann::json;
using testing::ItemSpec;
using testing::LedgerTest;
using testing::Sale;
using testing::SaleSpec;

// Rows of a statement list by code, for lookups.
std::map<std::string, json> byCode(const json& rows) {
  // A later row with the same code replaces an earlier one, so each code maps to exactly one row.
  std::map<std::string, json> out;
  for (const auto& r : rows) out[r["code"].get<std::string>()] = r;
  return out;
}

// nlohmann's get<double> throws a type_error when the value is not a number, which fails the
// calling test.
double num(const json& j) { return j.get<double>(); }

// Extends LedgerTest with a way to post signed journal lines and a two-way account-by-account
// comparison against an external double-entry tool.
class StatementsTest : public LedgerTest {
 protected:
  // Rows of a statement against the tool's debit-minus-credit sums, both ways round.
  template <typename Signed>
  void expectSameAccounts(const json& rows, const std::map<std::string, double>& cli, Signed debitMinusCredit,
                          const std::string& what) {
    // Rows flagged as unresolved are left out, so only rows that stand for a real account code
    // take part in the comparison.
    std::map<std::string, double> ours;
    for (const auto& r : rows) {
      if (r.contains("unresolved")) continue;
      ours[r["code"].get<std::string>()] = debitMinusCredit(r);
    }
    // First direction: each of our accounts must match the tool. A code the tool does not report
    // counts as zero there, so a zero-balance row of ours still passes. The tolerance of 0.005 is
    // half of the smallest two-decimal unit.
    for (const auto& [code, v] : ours) {
      auto it = cli.find(code);
      const double theirs = it == cli.end() ? 0 : it->second;
      EXPECT_NEAR(v, theirs, 0.005) << what << ": account " << code;
    }
    // Second direction: each account the tool reports with a non-zero sum must also appear in our
    // rows. Tool accounts within the tolerance of zero are not required.
    for (const auto& [code, v] : cli) {
      if (std::abs(v) > 0.005) {
        EXPECT_EQ(ours.count(code), 1u) << what << ": only the tool has " << code;
      }
    }
  }

  // Takes signed amounts, where positive means debit and negative means credit. For example
  // {"1030", 80}, {"4200", -80} becomes debit 80 on 1030 and credit 80 on 4200. Returns the new
  // entry's ID, or 0 after recording a non-fatal failure so the test keeps running.
  uint64_t post(const std::string& day, const std::string& ref,
                std::vector<std::pair<std::string, double>> lines,
                std::optional<uint64_t> branch = std::nullopt) {
    std::vector<LineInput> in;
    for (const auto& [code, amount] : lines) {
      // A zero amount takes the debit branch and produces a line that is zero on both sides. The
      // ZERO entry in the void test relies on this.
      in.push_back(amount >= 0 ? LineInput{acct(code), amount, 0}
                               : LineInput{acct(code), 0, -amount});
    }
    auto e = ledger().postForBranchWithUID("", branch, day, ref, ref, in);
    EXPECT_TRUE(e.ok()) << ref << ": " << (e.ok() ? "" : e.error().Message());
    return e.ok() ? e->ID : 0;
  }
};

// With no entries, every statement comes back empty and balanced. An empty date falls back to a
// default: today for the trial balance, and one calendar month back for the start of the cash-flow
// window.
TEST_F(StatementsTest, EmptyLedgerGivesEmptyStatements) {
  auto tb = ledger().GetTrialBalance("", 0);
  ASSERT_TRUE(tb.ok()) << tb.error().Message();
  EXPECT_TRUE((*tb)["accounts"].empty());
  EXPECT_EQ(num((*tb)["grand_total_debit"]), 0);
  EXPECT_TRUE((*tb)["is_balanced"].get<bool>());
  EXPECT_EQ((*tb)["as_at"].get<std::string>(), DocDate(Time::Now()));
  auto bs = ledger().BalanceSheet("", 0);
  ASSERT_TRUE(bs.ok());
  EXPECT_TRUE((*bs)["equity"].empty());
  EXPECT_TRUE((*bs)["is_balanced"].get<bool>());
  auto pl = ledger().ProfitAndLoss("", "", 0);
  ASSERT_TRUE(pl.ok());
  EXPECT_EQ(num((*pl)["net_income"]), 0);
  // Without dates there is no prior window to compare with, as in the "open end" case further
  // down, and with no entries there is nothing unallocated.
  EXPECT_FALSE(pl->contains("comparative"));
  EXPECT_FALSE(pl->contains("unallocated"));
  auto cf = ledger().CashFlowStatement("", "", 0);
  ASSERT_TRUE(cf.ok());
  EXPECT_TRUE((*cf)["reconciles"].get<bool>());
  EXPECT_EQ((*cf)["period_start"].get<std::string>(), DocDate(AddMonthsLocal(Time::Now(), -1)));
  auto vat = ledger().GetVATReport("", "", 0);
  ASSERT_TRUE(vat.ok());
  EXPECT_EQ(num((*vat)["net_vat_payable"]), 0);
  EXPECT_TRUE((*vat)["daily_vat"].empty());
}

// Posts a sale and then its void, and checks that every account they touch nets to zero while
// keeping gross debit and credit figures.
TEST_F(StatementsTest, SaleAndItsVoidLeaveZeroBalances) {
  addSale(
      Sale("sv", 1075, "cash").Vat(75).Items({{2, 537.5, 300}}).At(Time::Local(2019, 3, 3, 10)));
  ASSERT_TRUE(postSaleToLedger(database(), "sv").ok());
  ASSERT_TRUE(postSaleVoidToLedger(database(), "sv", "test").ok());
  // An account whose only line is zero on both sides is listed too.
  post("2019-03-04", "ZERO", {{"1050", 0}, {"4460", 0}});
  auto tb = ledger().GetTrialBalance("2019-12-31", 0);
  ASSERT_TRUE(tb.ok());
  auto rows = byCode((*tb)["accounts"]);
  for (const char* code : {"1030", "1050", "1520", "2300", "4200", "4460", "5020"}) {
    ASSERT_EQ(rows.count(code), 1u) << code;
    EXPECT_EQ(num(rows[code]["balance"]), 0) << code;
  }
  // The five accounts touched by the sale and its void, plus the two from the zero entry, and
  // nothing else.
  EXPECT_EQ(rows.size(), 7u);
  // The sale debited the full 1075 and the void credited it back. The trial balance keeps both
  // gross sides rather than netting them.
  EXPECT_EQ(num(rows["1030"]["debit"]), 1075);
  EXPECT_EQ(num(rows["1030"]["credit"]), 1075);
  EXPECT_TRUE((*tb)["is_balanced"].get<bool>());
  EXPECT_EQ((*tb)["as_at"].get<std::string>(), "2019-12-31");
}

// A journal line whose account is unknown locally is shown as a separate unresolved row, still
// counted in the totals, and dated with its entry.
TEST_F(StatementsTest, UnresolvedLinesAreShownApart) {
  const uint64_t e = post("2019-04-01", "PULLED", {{"1030", 80}, {"4200", -80}});
  // A line pulled from another terminal whose account is not known here.
  ASSERT_TRUE(withConn([&](db::Connection& c) {
                return c.Exec(
                    Format("UPDATE journal_lines SET account_id = 0 WHERE journal_entry_id = %llu "
                           "AND account_code = '4200'",
                           static_cast<unsigned long long>(e)));
              }).ok());
  auto tb = ledger().GetTrialBalance("2019-04-30", 0);
  ASSERT_TRUE(tb.ok());
  const json& rows = (*tb)["accounts"];
  // There is one row for 1030 and the unresolved row after it, which carries the -80 credit.
  // Because that row is included, the balance still holds.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["name"].get<std::string>(),
            "Postings to accounts this terminal has not synced yet");
  EXPECT_EQ(rows[1]["category"].get<std::string>(), "unresolved");
  EXPECT_TRUE(rows[1]["unresolved"].get<bool>());
  EXPECT_EQ(num(rows[1]["balance"]), -80);
  EXPECT_TRUE((*tb)["is_balanced"].get<bool>());
  // The entry is dated 2019-04-01, so an as-at date of 2019-03-31 lists nothing at all.
  auto earlier = ledger().GetTrialBalance("2019-03-31", 0);
  ASSERT_TRUE(earlier.ok());
  EXPECT_TRUE((*earlier)["accounts"].empty());
}

// The comparative window has the same number of days and ends the day before the period starts.
// March 2025 (31 days) gives 2025-01-29 to 2025-02-28, so JAN-28 falls outside and prior revenue
// is 300. In 2024 the window is 2024-01-30 to 2024-02-29.
TEST_F(StatementsTest, ProfitAndLossComparesWithThePriorWindow) {
  post("2025-02-10", "FEB-SALE", {{"1030", 300}, {"4200", -300}});
  post("2025-01-28", "JAN-28", {{"1030", 7}, {"4200", -7}});  // before the prior window
  post("2025-03-05", "MAR-SALE", {{"1030", 500}, {"4200", -500}});
  post("2025-03-06", "MAR-COGS", {{"5020", 200}, {"1520", -200}});
  post("2025-03-07", "MAR-RENT", {{"5760", 100}, {"1060", -100}});
  // Posted explicitly to branch 0. The cases show that it appears only under "unallocated" in
  // all-branch reports and is left out of branch 2.
  post("2025-03-08", "MAR-UNASSIGNED", {{"1030", 40}, {"4460", -40}}, 0);
  // A debit to 4240 reduces revenue. For all branches that gives 500 + 40 - 10 = 530; for branch 2
  // it gives 500 - 10 = 490, because entries posted without a branch count toward branch 2 here.
  post("2025-03-09", "MAR-DISCOUNT", {{"4240", 10}, {"1030", -10}});

  struct {
    const char* name;
    std::string from, to;
    uint64_t branch;
    double revenue, cogs, expenses;
    // A null value means the case expects no "comparative" object, which is the case when the
    // period has no end date.
    const char* priorStart;  // null: no comparative
    const char* priorEnd;
    double priorRevenue;
    bool unallocated;
  } cases[] = {
      {"March, all branches", "2025-03-01", "2025-03-31", 0, 530, 200, 100, "2025-01-29",
       "2025-02-28", 300, true},
      {"March, branch 2", "2025-03-01", "2025-03-31", 2, 490, 200, 100, "2025-01-29", "2025-02-28",
       300, false},
      {"March 2024 (leap year)", "2024-03-01", "2024-03-31", 0, 0, 0, 0, "2024-01-30", "2024-02-29",
       0, false},
      {"open end", "2025-03-01", "", 0, 530, 200, 100, nullptr, nullptr, 0, true},
  };
  for (const auto& c : cases) {
    auto pl = ledger().ProfitAndLoss(c.from, c.to, c.branch);
    ASSERT_TRUE(pl.ok()) << c.name;
    const json& p = *pl;
    EXPECT_DOUBLE_EQ(num(p["total_revenue"]), c.revenue) << c.name;
    EXPECT_DOUBLE_EQ(num(p["total_cogs"]), c.cogs) << c.name;
    EXPECT_DOUBLE_EQ(num(p["total_expenses"]), c.expenses) << c.name;
    EXPECT_DOUBLE_EQ(num(p["gross_profit"]), c.revenue - c.cogs) << c.name;
    EXPECT_DOUBLE_EQ(num(p["net_income"]), c.revenue - c.cogs - c.expenses) << c.name;
    // period_end echoes the requested end, including the empty string for an open end.
    EXPECT_EQ(p["period_end"].get<std::string>(), c.to) << c.name;
    EXPECT_EQ(p.contains("unallocated"), c.unallocated) << c.name;
    if (c.unallocated) {
      EXPECT_DOUBLE_EQ(num(p["unallocated"]["total_revenue"]), 40) << c.name;
    }
    ASSERT_EQ(p.contains("comparative"), c.priorStart != nullptr) << c.name;
    if (c.priorStart == nullptr) continue;
    EXPECT_EQ(p["comparative"]["period_start"].get<std::string>(), c.priorStart) << c.name;
    EXPECT_EQ(p["comparative"]["period_end"].get<std::string>(), c.priorEnd) << c.name;
    EXPECT_DOUBLE_EQ(num(p["comparative"]["total_revenue"]), c.priorRevenue) << c.name;
  }
}

// Before the close, equity holds only a derived earnings row of 1000 - 400 = 600. After the
// flagged closing entry moves it to 3560, the derived row shows only the following year's 50.
TEST_F(StatementsTest, YearEndCloseMovesEarningsIntoRetainedEarnings) {
  post("2019-05-01", "SALE-1", {{"1030", 1000}, {"4200", -1000}});
  post("2019-06-01", "COST-1", {{"5760", 400}, {"1030", -400}});
  auto before = ledger().BalanceSheet("2019-12-31", 0);
  ASSERT_TRUE(before.ok());
  auto equity = (*before)["equity"];
  ASSERT_EQ(equity.size(), 1u);
  EXPECT_EQ(equity[0]["name"].get<std::string>(), "Earnings for the period (not yet closed)");
  EXPECT_TRUE(equity[0]["derived"].get<bool>());
  EXPECT_EQ(num(equity[0]["balance"]), 600);

  // Debits 4200 with 1000 and credits 5760 with 400 and 3560 with 600, which zeroes the year's
  // revenue and expense into 3560.
  const uint64_t close =
      post("2019-12-31", "CLOSE-2019", {{"4200", 1000}, {"5760", -400}, {"3560", -600}});
  // post() has no way to mark a closing entry, so the flag is set in the database directly.
  ASSERT_TRUE(withConn([&](db::Connection& c) {
                return c.Exec(
                    Format("UPDATE journal_entries SET is_closing_entry = 1 WHERE id = %llu",
                           static_cast<unsigned long long>(close)));
              }).ok());
  post("2020-01-15", "SALE-2", {{"1030", 50}, {"4200", -50}});
  auto after = ledger().BalanceSheet("2020-01-31", 0);
  ASSERT_TRUE(after.ok());
  auto rows = byCode((*after)["equity"]);
  EXPECT_EQ(num(rows["3560"]["balance"]), 600);
  // The derived earnings row has no account code, so byCode files it under the empty key.
  EXPECT_EQ(num(rows[""]["balance"]), 50);
  EXPECT_EQ(num((*after)["current_earnings"]), 50);
  EXPECT_TRUE((*after)["is_balanced"].get<bool>());
  // Profit and loss ignores the closing entry.
  auto pl = ledger().ProfitAndLoss("2019-01-01", "2019-12-31", 0);
  ASSERT_TRUE(pl.ok());
  // If the closing entry were counted, the 2019 profit would net to zero instead of 600.
  EXPECT_EQ(num((*pl)["net_income"]), 600);
}

// Depreciation lowers net income by 100 and is added back as a non-cash charge, so the net cash
// change does not move.
TEST_F(StatementsTest, DepreciationIsANonCashCharge) {
  const Time now = Time::Now();
  const std::string today = DocDate(now), monthAgo = DocDate(AddMonthsLocal(now, -1));
  post(today, "SALE", {{"1030", 1000}, {"4200", -1000}});
  post(today, "STOCK", {{"1520", 300}, {"2100", -300}});
  post(today, "LOAN", {{"1060", 5000}, {"2620", -5000}});
  post(today, "VAN", {{"1840", 4000}, {"1060", -4000}});
  // This snapshot is taken before the depreciation entry and over an explicit window ending today,
  // to serve as the baseline.
  auto without = ledger().CashFlowStatement(monthAgo, today, 0);
  ASSERT_TRUE(without.ok());
  post(today, "DEPRECIATION", {{"5660", 100}, {"1825", -100}});
  // The empty dates give the one-month-back default window, which contains the same entries as the
  // explicit one plus the depreciation.
  auto with = ledger().CashFlowStatement("", "", 0);  // the default window covers today
  ASSERT_TRUE(with.ok());
  const json& w = *with;
  EXPECT_DOUBLE_EQ(num(w["operating"]["net_income"]),
                   num((*without)["operating"]["net_income"]) - 100);
  EXPECT_DOUBLE_EQ(num(w["operating"]["add_non_cash_charges"]), 100);
  EXPECT_DOUBLE_EQ(num(w["net_cash_change"]), num((*without)["net_cash_change"]));
  // Counting 1030 and 1060 as cash, which is the 1020-1089 range used in the scripted year, gives
  // 1000 + 5000 - 4000 = 2000.
  EXPECT_DOUBLE_EQ(num(w["actual_cash_change"]), 2000);
  EXPECT_DOUBLE_EQ(num(w["investing"]["fixed_assets"]), -4000);
  EXPECT_DOUBLE_EQ(num(w["financing"]["borrowing"]), 5000);
  // The STOCK entry raises 1520 by 300 and 2100 by 300, so the working-capital changes cancel and
  // leave cash unchanged.
  EXPECT_DOUBLE_EQ(num(w["operating"]["change_in_working_assets"]), -300);
  EXPECT_DOUBLE_EQ(num(w["operating"]["change_in_working_liabilities"]), 300);
  auto lines = byCode(w["operating"]["lines"]);
  EXPECT_DOUBLE_EQ(num(lines["1520"]["balance"]), -300);
  EXPECT_DOUBLE_EQ(num(lines["2100"]["balance"]), 300);
  EXPECT_TRUE(w["reconciles"].get<bool>());
}

// VAT collected comes from the sales themselves, not from the ledger. Voided sales and sales
// outside the window are excluded, returns subtract their share, and bills and expenses are
// reduced by status.
TEST_F(StatementsTest, VATReport) {
  const Time day1 = Time::Local(2019, 8, 5, 10), day2 = Time::Local(2019, 8, 6, 23, 30);
  addSale(Sale("v1", 1075, "cash").Vat(75).At(day1));
  addSale(Sale("v2", 1075, "cash").Vat(75).At(day1));
  addSale(Sale("v3", 215, "cash").Vat(15).At(day2));
  addSale(Sale("v-void", 1075, "cash").Vat(75).At(day1).Status("Voided"));
  addSale(Sale("v-other", 1075, "cash").Vat(75).At(day1).Branch(3));
  addSale(Sale("v-before", 1075, "cash").Vat(75).At(Time::Local(2019, 7, 31, 23)));
  // A refund of 537.5 on a 1075 sale takes back half of its 75 VAT, which is 37.5. The 2000 refund
  // on v2 exceeds the sale, so its VAT is capped at 75.
  addReturn("half", "v1", 537.5, "cash", {}, {}, day2);
  addReturn("too-much", "v2", 2000, "cash", {}, {}, day2);
  // RETURN_IF_ERROR stops at the first failed insert and returns that status, so the ASSERT below
  // reports it.
  Status docs = withConn([&](db::Connection& c) -> Status {
    for (const auto& [status, tax] : std::vector<std::pair<std::string, double>>{
             {"draft", 11}, {"voided", 13}, {"posted", 20}, {"partially_paid", 5}, {"paid", 2.5}}) {
      models::Bill b;
      b.TenantID = 1;
      b.VendorID = 1;
      b.Status = status;
      b.TaxAmount = tax;
      b.CreatedAt = day1;
      RETURN_IF_ERROR(db::Create(c, b));
    }
    for (const auto& [status, vat] :
         std::vector<std::pair<std::string, double>>{{"recorded", 7.5}, {"voided", 9}}) {
      models::Expense e;
      e.TenantID = 1;
      e.BranchID = 2;
      e.Status = status;
      e.VAT = vat;
      e.ExpenseDate = day1;
      RETURN_IF_ERROR(db::Create(c, e));
    }
    return Ok();
  });
  ASSERT_TRUE(docs.ok()) << docs.error().Message();
  // Only these three sales reach the ledger. That is why the VAT account balance below is 75 + 75
  // + 15 = 165, without v-other or the returns.
  for (const char* id : {"v1", "v2", "v3"}) {
    ASSERT_TRUE(postSaleToLedger(database(), id).ok());
  }

  struct {
    const char* name;
    uint64_t branch;
    double collected;
    double onExpenses;
  } cases[] = {
      // 75 + 75 + 15 (+ 75 of branch 3), less 37.50 for the half refund and at most 75 for
      // the refund larger than the sale.
      {"all branches", 0, 240 - 37.5 - 75, 7.5},
      {"branch 2", 2, 165 - 37.5 - 75, 7.5},
      {"branch 3", 3, 75, 0},
  };
  for (const auto& c : cases) {
    auto vat = ledger().GetVATReport("2019-08-01", "2019-08-31", c.branch);
    ASSERT_TRUE(vat.ok()) << c.name << ": " << vat.error().Message();
    const json& v = *vat;
    EXPECT_DOUBLE_EQ(num(v["vat_collected"]), c.collected) << c.name;
    EXPECT_DOUBLE_EQ(num(v["vat_paid_on_bills"]), 27.5) << c.name;
    EXPECT_DOUBLE_EQ(num(v["vat_paid_on_expenses"]), c.onExpenses) << c.name;
    EXPECT_DOUBLE_EQ(num(v["vat_paid_total"]), 27.5 + c.onExpenses) << c.name;
    EXPECT_DOUBLE_EQ(num(v["net_vat_payable"]), c.collected - 27.5 - c.onExpenses) << c.name;
    EXPECT_EQ(v["period_start"].get<std::string>(), "2019-08-01") << c.name;
  }
  auto all = ledger().GetVATReport("2019-08-01", "2019-08-31", 0);
  ASSERT_TRUE(all.ok());
  EXPECT_DOUBLE_EQ(num((*all)["vat_account_balance"]), 165);
  // 23:30 local on the 6th is still the 6th.
  const json& days = (*all)["daily_vat"];
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0]["day"].get<std::string>(), "2019-08-05");
  // Day one is v1, v2 and v-other from branch 3, so 75 × 3 = 225. The voided sale is absent.
  EXPECT_DOUBLE_EQ(num(days[0]["vat"]), 225);
  EXPECT_EQ(days[1]["day"].get<std::string>(), "2019-08-06");
  // Both returns are dated day two, so their VAT comes off the 6th, giving 15 - 37.5 - 75 = -97.5.
  EXPECT_DOUBLE_EQ(num(days[1]["vat"]), 15 - 37.5 - 75);
}

// A year of trading of every kind. Afterwards the statements agree with each other, with
// the cash accounts and with the cached balances.
TEST_F(StatementsTest, ScriptedYearKeepsTheBooksInAgreement) {
  // The opening debits total 500 + 10000 + 20000 + 5000 = 35500, matched by the single 35500
  // credit to 3010.
  ASSERT_TRUE(ledger()
                  .PostOpeningBalances("2019-01-01", {{acct("1030"), 500, 0},
                                                      {acct("1060"), 10000, 0},
                                                      {acct("1520"), 20000, 0},
                                                      {acct("1820"), 5000, 0},
                                                      {acct("3010"), 0, 35500}})
                  .ok());
  // The new expense account 6100 receives the monthly FEES entries further down.
  auto fees = ledger().CreateCustomAccount("6100", "Card Terminal Fees", "expense",
                                           "operating_expense", "G");
  ASSERT_TRUE(fees.ok());

  // A linear congruential generator with a fixed seed, so every run replays the same year. rnd(lo,
  // hi) returns lo plus (seed >> 16) modulo the width, which is inclusive at both ends; for
  // example, rnd(1, 3) yields 1, 2 or 3.
  uint32_t seed = 12345;
  auto rnd = [&](int lo, int hi) {
    seed = seed * 1103515245u + 12345u;
    return lo + static_cast<int>((seed >> 16) % static_cast<uint32_t>(hi - lo + 1));
  };
  // Ten tenders, with sale i of each month using tenders[i]. That gives 12 × 10 = 120 sales, with
  // one sale per tender each month.
  const char* tenders[] = {"cash",         "card",         "transfer",     "split", "account",
                           "account-part", "account-full", "mobile money", "pos",   "online"};
  int saleNo = 0;
  for (int month = 1; month <= 12; ++month) {
    std::vector<std::string> monthSales;
    for (int i = 0; i < 10; ++i) {
      const std::string tender = tenders[i];
      SaleSpec s;
      s.id = Format("y-%02d-%02d", month, i);
      // Sale days run from the 1st to the 27th, so the returns on the 28th always come after the
      // month's sales.
      s.created = Time::Local(2019, month, 1 + rnd(0, 26), rnd(8, 20), rnd(0, 59));
      double subtotal = 0;
      for (int k = rnd(1, 3); k > 0; --k) {
        // Prices are rnd(100, 5000) / 4, in quarter steps from 25.00 to 1250.00. Unit cost is 60%
        // of the price, rounded by RoundKobo.
        ItemSpec it{rnd(1, 4), rnd(100, 5000) / 4.0, 0};
        it.unitCost = RoundKobo(it.price * 0.6);
        subtotal += it.quantity * it.price;
        s.items.push_back(it);
      }
      // VAT is 7.5% of the unrounded subtotal. For a subtotal of 1000, the VAT is 75 and the total
      // is 1075.
      s.vat = RoundKobo(subtotal * 0.075);
      s.total = RoundKobo(subtotal + s.vat);
      s.method = tender;
      if (tender == "split") {
        s.breakdown = Format(R"({"cash": %.2f, "card": %.2f})", RoundKobo(s.total / 3),
                             RoundKobo(s.total / 2));
      } else if (tender == "account") {
        s.amountPaid = 0;
      } else if (tender == "account-part" || tender == "account-full") {
        s.method = "account";
        s.amountPaid = tender == "account-full" ? s.total : RoundKobo(s.total / 4);
        s.breakdown = Format(R"({"paid": %.2f, "tender": "%s"})", s.amountPaid,
                             month % 2 == 0 ? "cash" : "card");
      } else if (tender == "online") {
        s.channel = "storefront";
        s.branch = 9;
        s.terminal = "";
      }
      addSale(s);
      ++saleNo;
      if (tender == "online") {
        ASSERT_TRUE(
            reconcileCloudSalePostings(database(), s.created.Add(std::chrono::hours(1))).failed ==
            0);
      } else {
        Status booked = postSaleToLedger(database(), s.id);
        ASSERT_TRUE(booked.ok()) << s.id << ": " << booked.error().Message();
      }
      monthSales.push_back(s.id);
    }
    const Time late = Time::Local(2019, month, 28, 18);
    // A refund with a damaged item, and an exchange either way.
    addReturn(Format("ret-%d", month), monthSales[0],
              RoundKobo(saleItems(monthSales[0])[0].Price * 1.075), "cash", {{0, 1, "restock"}}, {},
              late);
    ASSERT_TRUE(postReturnToLedger(database(), Format("ret-%d", month)).ok());
    // The card sale's first item comes back as damaged, with an empty refund method.
    addReturn(Format("dmg-%d", month), monthSales[1],
              RoundKobo(saleItems(monthSales[1])[0].Price * 1.075), "", {{0, 1, "damaged"}}, {},
              late);
    ASSERT_TRUE(postReturnToLedger(database(), Format("dmg-%d", month)).ok());
    const auto swapped = saleItems(monthSales[2])[0];
    // The transfer sale's first item is exchanged. The replacement costs 1.5 times the price in
    // even months and half the price in odd months, with unit cost at 1.2 times the original.
    addReturn(
        Format("exc-%d", month), monthSales[2], swapped.Price, "transfer", {{0, 1, "restock"}},
        {{1, month % 2 == 0 ? swapped.Price * 1.5 : swapped.Price / 2, swapped.UnitCost * 1.2}},
        late);
    ASSERT_TRUE(postReturnToLedger(database(), Format("exc-%d", month)).ok());
    // A void.
    ASSERT_TRUE(withConn([&](db::Connection& c) {
                  return c.Exec("UPDATE sales SET status = 'Voided' WHERE id = '" + monthSales[7] +
                                "'");
                }).ok());
    ASSERT_TRUE(postSaleVoidToLedger(database(), monthSales[7], "wrong item").ok());
    // The till, and the month's running costs.
    ASSERT_TRUE(
        ledger().PostTillDiscrepancy(late, month, "Ada", month % 3 == 0 ? 2.5 : -1.25).ok());
    const std::string day = Format("2019-%02d-27", month);
    post(day, Format("RENT-%d", month), {{"5760", 500}, {"1060", -500}});
    post(day, Format("FEES-%d", month), {{"6100", 35.5}, {"1060", -35.5}});
    post(day, Format("DEP-%d", month), {{"5660", 50}, {"1825", -50}});
    post(day, Format("DRAW-%d", month), {{"3015", 100}, {"1030", -100}});
    // The March loan and the June and July entries that are reversed or voided add activity that
    // the statements must still reconcile.
    if (month == 3) post(day, "LOAN", {{"1060", 5000}, {"2620", -5000}});
    if (month == 6) {
      const uint64_t miskeyed = post(day, "MISKEYED", {{"5700", 999}, {"1060", -999}});
      ASSERT_TRUE(ledger().ReverseJournalEntry(miskeyed, "typo").ok());
    }
    if (month == 7) {
      const uint64_t duplicate = post(day, "DUPLICATE", {{"5790", 80}, {"1060", -80}});
      ASSERT_TRUE(ledger().VoidJournalEntry(duplicate, "twice").ok());
    }
  }
  // Catches a loop that skipped a sale, because later counts assume 120.
  ASSERT_EQ(saleNo, 120);

  // Trial balance: all branches and each branch balance on their own.
  for (uint64_t branch : {0, 2, 9}) {
    auto tb = ledger().GetTrialBalance("2019-12-31", branch);
    ASSERT_TRUE(tb.ok());
    EXPECT_TRUE((*tb)["is_balanced"].get<bool>())
        << "branch " << branch << " " << num((*tb)["difference"]);
    EXPECT_NEAR(num((*tb)["grand_total_debit"]), num((*tb)["grand_total_credit"]), 0.005)
        << "branch " << branch;
  }
  // Balance sheet balances, and its unclosed earnings are the year's profit.
  auto bs = ledger().BalanceSheet("2019-12-31", 0);
  ASSERT_TRUE(bs.ok());
  EXPECT_TRUE((*bs)["is_balanced"].get<bool>()) << num((*bs)["difference"]);
  auto pl = ledger().ProfitAndLoss("2019-01-01", "2019-12-31", 0);
  ASSERT_TRUE(pl.ok());
  // No entry in the year is flagged as closing, so the balance sheet's unclosed earnings must
  // equal the full-year profit.
  EXPECT_NEAR(num((*bs)["current_earnings"]), num((*pl)["net_income"]), 0.005);
  EXPECT_NE(num((*pl)["net_income"]), 0);
  // The cash-flow statement reconciles with the movement of the cash accounts.
  auto cf = ledger().CashFlowStatement("2019-01-01", "2019-12-31", 0);
  ASSERT_TRUE(cf.ok());
  EXPECT_TRUE((*cf)["reconciles"].get<bool>()) << num((*cf)["reconciliation_gap"]);
  auto chart = ledger().ChartAccounts();
  ASSERT_TRUE(chart.ok());
  // Cash is summed over non-structural accounts whose codes fall between "1020" and "1089" by
  // string order, which matches numeric order for four-digit codes.
  double cash = 0, assets = 0;
  auto recomputed = recomputedBalances();
  for (const auto& a : *chart) {
    if (a.Code >= "1020" && a.Code <= "1089" && !IsStructural(a.AccountType))
      cash += a.CurrentBalance;
    if (a.Category == "asset") assets += a.CurrentBalance;
    // Every cached balance equals the journal's.
    EXPECT_NEAR(a.CurrentBalance, RoundKobo(recomputed[a.ID]), 0.005) << a.Code;
  }
  EXPECT_NEAR(num((*cf)["actual_cash_change"]), cash, 0.005);
  EXPECT_NEAR(num((*bs)["total_assets"]), assets, 0.005);
  // Every sale was booked once; every void reversed its booking.
  EXPECT_EQ(count("SELECT count(*) FROM journal_entries WHERE reference LIKE 'POS-y-%'"), 120);
  EXPECT_EQ(count("SELECT count(*) FROM journal_entries WHERE reference LIKE 'VOID-y-%'"), 12);

  // An independent double-entry tool reading the same journal agrees account by account:
  // the trial balance of all branches and of one, and the profit and loss of a quarter.
  const std::string file = tempFile("journal.ledger");
  // In the ledger tool, -e is an exclusive end date, so 2020-01-01 covers all of 2019. %branch=2
  // limits the tool to entries with that tag value.
  for (uint64_t branch : {0, 2}) {
    auto tb = ledger().GetTrialBalance("2019-12-31", branch);
    ASSERT_TRUE(tb.ok());
    const auto cli = testing::LedgerCliBalances(
        database(), file, "-e 2020-01-01" + (branch == 0 ? std::string() : " %branch=" + std::to_string(branch)));
    // Trial-balance rows are compared as debit minus credit, which is the sign the tool uses for
    // its sums.
    expectSameAccounts((*tb)["accounts"], cli, [](const json& row) { return num(row["debit"]) - num(row["credit"]); },
                       "trial balance, branch " + std::to_string(branch));
  }
  auto quarter = ledger().ProfitAndLoss("2019-04-01", "2019-06-30", 0);
  ASSERT_TRUE(quarter.ok());
  json rows = json::array();
  for (const char* part : {"revenue", "cogs", "expenses"})
    for (const auto& r : (*quarter)[part]) rows.push_back(r);
  // This covers April to June, with -e again exclusive, for accounts whose codes start with 4, 5
  // or 6, leaving out entries tagged as closing.
  const auto cli = testing::LedgerCliBalances(database(), file, "-b 2019-04-01 -e 2019-07-01 '(' ^4 or ^5 or ^6 ')' and not %closing");
  expectSameAccounts(rows, cli, [](const json& row) {
    const double b = num(row["balance"]);
    // The tool sums revenue credits as negative while the profit and loss reports revenue
    // positive, so revenue rows are negated before the comparison.
    return row["category"] == "revenue" ? -b : b;
  }, "profit and loss");
}

}  // namespace
}  // namespace zentrel::accounting
