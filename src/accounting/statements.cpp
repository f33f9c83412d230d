// The financial statements: trial balance, balance sheet, profit and loss, cash-flow
// statement and VAT report. Nothing is stored; every call recomputes.
//
// Each ledger figure comes from one Movements query per window joined in memory with the
// chart, never from walking entries; an account is listed only when the query returned a
// row for it. The VAT report adds sums over the trading and purchasing records.
#include <chrono>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "accounting/ledger.h"
#include "accounting/ledger_internal.h"
#include "core/money.h"
#include "db/mapper.h"

namespace zentrel::accounting {

using internal::Lower;
using models::Account;
using nlohmann::json;

namespace {

// The common JSON shape of one account line. The balance is whatever the caller passes: the
// natural balance in most statements, the cash effect in the cash-flow lines.
json accountRow(const Account& a, double balance) {
  return json{{"code", a.Code}, {"name", a.Name}, {"category", a.Category}, {"balance", balance}};
}

// The bound used when no as-at or end day is given: the end of the ledger's current day.
Time endOfToday(const Ledger& ledger) { return EndOfDay(ledger.Now()); }

// The bound of a window: the day's own bound, or `fallback` when the text gives none.
Time startOr(const std::string& day, const Time& fallback) {
  Time t = ReportStart(day);
  return t.IsZero() ? fallback : t;
}
Time endOr(const std::string& day, const Time& fallback) {
  Time t = ReportEnd(day);
  return t.IsZero() ? fallback : t;
}

struct PLTotals {
  double revenue = 0;
  double cogs = 0;
  double expenses = 0;
};

// Sums the natural balances of chart accounts that have movements. Expense accounts with
// sub-category cogs (any case) go to cogs and other expenses to expenses; revenue goes to revenue.
// Assets, liabilities and equity are ignored.
PLTotals plTotals(const std::vector<Account>& chart, const MovementMap& movements) {
  PLTotals t;
  for (const auto& a : chart) {
    auto it = movements.find(a.ID);
    if (it == movements.end()) continue;
    std::string category = Lower(a.Category);
    double balance = NaturalBalance(a.Category, it->second);
    if (category == "expense") {
      (Lower(a.SubCategory) == "cogs" ? t.cogs : t.expenses) += balance;
    } else if (category == "revenue") {
      t.revenue += balance;
    }
  }
  return t;
}

// The account codes whose movement is taken as the actual change in cash by CashFlowStatement. The
// set is built once, on first call, and shared afterwards.
const std::set<std::string>& cashCodes() {
  static const std::set<std::string> codes = {"1020", "1030", "1050", "1055", "1060", "1065",
                                              "1067", "1080", "1083", "1087", "1089"};
  return codes;
}

// One number per row of a sum query.
Result<double> sumOf(db::Connection& conn, const std::string& sql,
                     const std::vector<db::Value>& args) {
  // The scalar may come back as a real or an integer; any other variant alternative yields 0.
  ASSIGN_OR_RETURN(db::Value v, conn.Scalar(sql, args));
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  return 0.0;
}

}  // namespace

// A cumulative trial balance: Movements from the zero Time up to the end of asAtDay (or today),
// with debit, credit and natural balance for each chart account.
Result<json> Ledger::GetTrialBalance(const std::string& asAtDay, uint64_t branch) const {
  const Time asAt = endOr(asAtDay, endOfToday(*this));
  ASSIGN_OR_RETURN(MovementMap movements, Movements(Time(), asAt, branch, false, {}, false));
  ASSIGN_OR_RETURN(std::vector<Account> chart, ChartAccounts());
  json rows = json::array();
  double totalDebit = 0, totalCredit = 0;
  for (const auto& a : chart) {
    auto it = movements.find(a.ID);
    // Accounts with no movement row are left out, so accounts that were never used do not appear.
    if (it == movements.end()) continue;
    json row = accountRow(a, NaturalBalance(a.Category, it->second));
    row["debit"] = it->second.Debit;
    row["credit"] = it->second.Credit;
    rows.push_back(std::move(row));
    totalDebit += it->second.Debit;
    totalCredit += it->second.Credit;
  }
  // Lines on accounts this terminal does not know are summed under account 0.
  Movement unresolved;
  // Key 0 collects lines on unknown accounts. Their balance is plain debit minus credit, since
  // there is no category to take a natural sign from.
  if (auto it = movements.find(0); it != movements.end()) unresolved = it->second;
  if (unresolved.Debit != 0 || unresolved.Credit != 0) {
    rows.push_back(json{{"code", ""},
                        {"name", "Postings to accounts this terminal has not synced yet"},
                        {"category", "unresolved"},
                        {"debit", unresolved.Debit},
                        {"credit", unresolved.Credit},
                        {"balance", unresolved.Debit - unresolved.Credit},
                        {"unresolved", true}});
    totalDebit += unresolved.Debit;
    totalCredit += unresolved.Credit;
  }
  // A difference under one hundredth counts as balanced, which absorbs rounding in the summed
  // doubles; for example, debits of 1000.004 against credits of 1000.000 are balanced.
  const double difference = totalDebit - totalCredit;
  return json{{"as_at", DocDate(asAt)},
              {"branch_id", branch},
              {"accounts", rows},
              {"grand_total_debit", totalDebit},
              {"grand_total_credit", totalCredit},
              {"difference", difference},
              {"is_balanced", std::abs(difference) < 0.01}};
}

// The balance sheet as at the end of asAtDay (or today): asset, liability and equity accounts by
// natural balance. The not-yet-closed earnings from revenue and expense accounts are added to
// equity before the check.
Result<json> Ledger::BalanceSheet(const std::string& asAtDay, uint64_t branch) const {
  const Time asAt = endOr(asAtDay, endOfToday(*this));
  ASSIGN_OR_RETURN(MovementMap movements, Movements(Time(), asAt, branch, false, {}, false));
  ASSIGN_OR_RETURN(std::vector<Account> chart, ChartAccounts());
  json assets = json::array(), liabilities = json::array(), equity = json::array();
  double totalAssets = 0, totalLiabilities = 0, totalEquity = 0;
  for (const auto& a : chart) {
    auto it = movements.find(a.ID);
    if (it == movements.end()) continue;
    const double balance = NaturalBalance(a.Category, it->second);
    const std::string category = Lower(a.Category);
    if (category == "asset") {
      assets.push_back(accountRow(a, balance));
      totalAssets += balance;
    } else if (category == "liability") {
      liabilities.push_back(accountRow(a, balance));
      totalLiabilities += balance;
    } else if (category == "equity") {
      equity.push_back(accountRow(a, balance));
      totalEquity += balance;
    }
  }
  // Earnings not yet closed into retained earnings.
  const double earnings = NetIncomeOf(chart, movements);
  // Zero earnings add no derived line.
  if (earnings != 0) {
    equity.push_back(json{{"code", ""},
                          {"name", "Earnings for the period (not yet closed)"},
                          {"category", "equity"},
                          {"balance", earnings},
                          {"derived", true}});
    totalEquity += earnings;
  }
  // For example, assets 500, liabilities 200, equity 250 and earnings 50 give total equity 300 and
  // a difference of 0.
  const double difference = totalAssets - (totalEquity + totalLiabilities);
  return json{{"as_at", DocDate(asAt)},
              {"branch_id", branch},
              {"total_assets", totalAssets},
              {"total_liabilities", totalLiabilities},
              {"total_equity", totalEquity},
              {"current_earnings", earnings},
              {"assets", assets},
              {"liabilities", liabilities},
              {"equity", equity},
              {"difference", difference},
              {"is_balanced", std::abs(difference) < 0.01}};
}

// Profit and loss for a window. ReportStart or ReportEnd give a zero Time for a missing bound, and
// a comparative window is computed only when both bounds are present.
Result<json> Ledger::ProfitAndLoss(const std::string& fromDay, const std::string& toDay,
                                   uint64_t branch) const {
  const Time from = ReportStart(fromDay);
  const Time to = ReportEnd(toDay);
  // With both bounds the prior window has the same length and ends one nanosecond before
  // this one starts; one read of both windows gives this window, its unallocated part and
  // the prior window.
  const bool comparative = !from.IsZero() && !to.IsZero();
  Time priorStart, priorEnd;
  if (comparative) {
    // For a window from t to t+L, the prior window runs from t-1ns-L to t-1ns: the same length,
    // ending just before this window starts.
    const auto length = std::chrono::nanoseconds(to.UnixNanos() - from.UnixNanos());
    priorEnd = from.Add(-std::chrono::nanoseconds(1));
    priorStart = priorEnd.Add(-length);
  }
  // Only revenue and expense accounts make profit, so only their lines are read.
  ASSIGN_OR_RETURN(std::vector<Account> chart, ChartAccounts());
  std::vector<uint64_t> profitAccounts;
  for (const auto& a : chart) {
    const std::string category = Lower(a.Category);
    if (category == "revenue" || category == "expense") profitAccounts.push_back(a.ID);
  }
  if (profitAccounts.empty()) profitAccounts.push_back(0);  // no such account: nothing to read
  // When comparing, the read starts at priorStart and splits at from, so Before is the prior
  // window and After is this one. Without a comparison it starts at from and splits at the zero
  // Time, and only After is used.
  ASSIGN_OR_RETURN(SplitMovements pass,
                   MovementsAroundSplit(comparative ? priorStart : from, comparative ? from : Time(),
                                        to, branch, profitAccounts, true));
  const MovementMap& movements = pass.After;
  json revenue = json::array(), cogs = json::array(), expenses = json::array();
  for (const auto& a : chart) {
    auto it = movements.find(a.ID);
    if (it == movements.end()) continue;
    const double balance = NaturalBalance(a.Category, it->second);
    const std::string category = Lower(a.Category);
    if (category == "expense") {
      (Lower(a.SubCategory) == "cogs" ? cogs : expenses).push_back(accountRow(a, balance));
    } else if (category == "revenue") {
      revenue.push_back(accountRow(a, balance));
    }
  }
  // The totals are recomputed from the same movements that fill the line lists, so the totals and
  // the lists agree.
  const PLTotals t = plTotals(chart, movements);
  const double gross = t.revenue - t.cogs;
  json out = {{"period_start", DocDate(from)},
              {"period_end", DocDate(to)},
              {"branch_id", branch},
              {"total_revenue", t.revenue},
              {"total_cogs", t.cogs},
              {"gross_profit", gross},
              {"total_expenses", t.expenses},
              {"net_income", gross - t.expenses},
              {"revenue", revenue},
              {"cogs", cogs},
              {"expenses", expenses}};

  // Movements carrying no branch are reported separately only in the all-branches view (branch 0),
  // and only when some total is non-zero.
  if (branch == 0) {
    const PLTotals u = plTotals(chart, pass.AfterUnassigned);
    if (u.revenue != 0 || u.cogs != 0 || u.expenses != 0) {
      out["unallocated"] = json{
          {"total_revenue", u.revenue}, {"total_cogs", u.cogs}, {"total_expenses", u.expenses}};
    }
  }
  // For example, prior revenue 900, cogs 400 and expenses 300 give a comparative gross profit of
  // 500 and a net income of 200.
  if (comparative) {
    const PLTotals p = plTotals(chart, pass.Before);
    out["comparative"] = json{{"period_start", DocDate(priorStart)},
                              {"period_end", DocDate(priorEnd)},
                              {"total_revenue", p.revenue},
                              {"total_cogs", p.cogs},
                              {"gross_profit", p.revenue - p.cogs},
                              {"total_expenses", p.expenses},
                              {"net_income", p.revenue - p.cogs - p.expenses}};
  }
  return out;
}

// An indirect cash-flow statement over a window that defaults to one month before now through the
// end of today. Each account's debit-minus-credit movement is classified, and the derived net
// change is checked against the movement on the cash-code accounts.
Result<json> Ledger::CashFlowStatement(const std::string& fromDay, const std::string& toDay,
                                       uint64_t branch) const {
  const Time from = startOr(fromDay, AddMonthsLocal(Now(), -1));
  const Time to = endOr(toDay, endOfToday(*this));
  // Unlike the balance sheet, this read starts at from, so only the window's movements count, not
  // the balances.
  ASSIGN_OR_RETURN(MovementMap movements, Movements(from, to, branch, false, {}, false));
  ASSIGN_OR_RETURN(std::vector<Account> chart, ChartAccounts());

  double actualCash = 0, nonCash = 0, fixedAssets = 0, workingAssets = 0, workingLiabilities = 0;
  double borrowing = 0, ownerEquity = 0;
  json lines = json::array();
  for (const auto& a : chart) {
    auto it = movements.find(a.ID);
    if (it == movements.end()) continue;
    // dc is positive when the account was debited more than credited in the window.
    const double dc = it->second.Debit - it->second.Credit;
    const std::string category = Lower(a.Category);
    const std::string sub = Lower(a.SubCategory);
    // The cash-code test comes first, so a cash account is never also counted as a working asset
    // or in any other class.
    if (cashCodes().count(a.Code) != 0) {
      actualCash += dc;
    } else if (sub == "contra_asset") {
      // A contra-asset credited in the window is a non-cash charge added back: a dc of -40 adds
      // 40.
      nonCash += -dc;
    } else if (category == "asset" && sub == "fixed_asset") {
      // Fixed assets bought in the window reduce investing cash: a dc of 300 gives -300.
      fixedAssets -= dc;
    } else if (category == "asset") {
      // A growing asset (stock, receivables) is cash tied up: its effect on cash is -(d-c).
      lines.push_back(accountRow(a, -dc));
      workingAssets += dc;
    } else if (category == "liability" && sub == "long_term_liability") {
      borrowing += -dc;
    } else if (category == "liability") {
      lines.push_back(accountRow(a, -dc));
      // A liability that grew (a dc of -50) adds 50 to operating cash.
      workingLiabilities += -dc;
    } else if (category == "equity") {
      ownerEquity += -dc;
    }
  }
  const double netIncome = NetIncomeOf(chart, movements);
  // For example, net income 100, non-cash charges 40, working assets up 30 and working liabilities
  // up 50 give operating cash of 160.
  const double operating = netIncome + nonCash - workingAssets + workingLiabilities;
  const double financing = ownerEquity + borrowing;
  const double netChange = operating + fixedAssets + financing;
  // The gap is the derived net change minus the cash-code movement; a gap under 0.01 is reported
  // as reconciling.
  const double gap = netChange - actualCash;
  return json{{"period_start", DocDate(from)},
              {"period_end", DocDate(to)},
              {"branch_id", branch},
              {"operating", json{{"net_income", netIncome},
                                 {"add_non_cash_charges", nonCash},
                                 {"change_in_working_assets", -workingAssets},
                                 {"change_in_working_liabilities", workingLiabilities},
                                 {"lines", lines},
                                 {"total", operating}}},
              {"investing", json{{"fixed_assets", fixedAssets}, {"total", fixedAssets}}},
              {"financing",
               json{{"owner_equity", ownerEquity}, {"borrowing", borrowing}, {"total", financing}}},
              {"net_cash_change", netChange},
              {"actual_cash_change", actualCash},
              {"reconciles", std::abs(gap) < 0.01},
              {"reconciliation_gap", gap}};
}

// The VAT report reads VAT collected on counted sales, less the proportional VAT of refunds. It
// also reads VAT paid on bills and on recorded expenses, and the balance of account 2300 at the
// window end. Every query runs on one lease.
Result<json> Ledger::GetVATReport(const std::string& fromDay, const std::string& toDay,
                                  uint64_t branch) const {
  const Time from = startOr(fromDay, AddMonthsLocal(Now(), -1));
  // Compared in SQL: see SqlBound.
  const Time to = internal::SqlBound(endOr(toDay, endOfToday(*this)));
  ASSIGN_OR_RETURN(auto lease, acquire());
  db::Connection& conn = *lease;

  const std::string counted =
      " AND lower(COALESCE(s.status,'')) NOT IN ('voided','cancelled','canceled')";
  // BETWEEN includes both ends, and both sides are compared as julian day numbers rather than as
  // text.
  const std::string inWindow = " BETWEEN julianday(?) AND julianday(?)";

  // Sales VAT per local day.
  std::map<std::string, double> daily;
  double collected = 0;
  {
    std::string sql =
        "SELECT s.created_at, COALESCE(s.vat,0) FROM sales s WHERE julianday(s.created_at)" +
        inWindow + counted + (branch != 0 ? " AND s.branch_id = ?" : "");
    // from and to are bound in placeholder order, followed by the branch when one is given.
    std::vector<db::Value> args = {db::V(from), db::V(to)};
    if (branch != 0) args.push_back(db::V(branch));
    ASSIGN_OR_RETURN(db::Statement st, conn.Prepare(sql));
    RETURN_IF_ERROR(st.BindAll(args));
    for (;;) {
      ASSIGN_OR_RETURN(bool row, st.Step());
      if (!row) break;
      const double vat = st.Real(1);
      collected += vat;
      // Each row's VAT is tallied under the document date of its created_at; a time that fails to
      // parse falls under the date of the zero Time.
      daily[DocDate(Time::Parse(st.Text(0)).value_or(Time()))] += vat;
    }
  }
  // VAT given back with refunds: the sale's VAT in proportion to the refund, at most all of it.
  double refunded = 0;
  {
    std::string sql =
        "SELECT r.created_at, COALESCE(r.total_refund,0), s.total_amount, s.vat FROM sale_returns "
        "r "
        "JOIN sales s ON s.id = r.sale_id WHERE s.total_amount > 0 AND s.vat > 0 AND "
        "julianday(r.created_at)" +
        inWindow + (branch != 0 ? " AND r.branch_id = ?" : "");
    std::vector<db::Value> args = {db::V(from), db::V(to)};
    if (branch != 0) args.push_back(db::V(branch));
    ASSIGN_OR_RETURN(db::Statement st, conn.Prepare(sql));
    RETURN_IF_ERROR(st.BindAll(args));
    for (;;) {
      ASSIGN_OR_RETURN(bool row, st.Step());
      if (!row) break;
      // For example, a sale total of 1000 with VAT of 75 and a refund of 400 gives 75 × 0.4 = 30,
      // and a refund of 1200 is capped at the full 75. The s.total_amount > 0 filter keeps the
      // divisor non-zero.
      const double vat = st.Real(3) * std::min(st.Real(1) / st.Real(2), 1.0);
      refunded += vat;
      daily[DocDate(Time::Parse(st.Text(0)).value_or(Time()))] -= vat;
    }
  }
  // Refund VAT is rounded once, on its total, before being netted against collected; the daily
  // figures are rounded only when output.
  refunded = RoundKobo(refunded);
  collected -= refunded;

  // Bills are filtered by status and window only; no branch condition is applied to them.
  ASSIGN_OR_RETURN(
      double onBills,
      sumOf(conn,
            "SELECT COALESCE(SUM(tax_amount),0) FROM bills WHERE deleted_at IS NULL "
            "AND status IN ('posted','partially_paid','paid') AND julianday(created_at)" +
                inWindow,
            {db::V(from), db::V(to)}));
  // The branch argument is appended only when the branch clause is appended to the SQL, so the
  // placeholders and arguments stay in step.
  std::vector<db::Value> expenseArgs = {db::V(from), db::V(to)};
  if (branch != 0) expenseArgs.push_back(db::V(branch));
  ASSIGN_OR_RETURN(double onExpenses,
                   sumOf(conn,
                         "SELECT COALESCE(SUM(vat),0) FROM expenses WHERE deleted_at IS NULL AND "
                         "status = 'recorded' "
                         "AND julianday(expense_date)" +
                             inWindow + (branch != 0 ? " AND branch_id = ?" : ""),
                         expenseArgs));

  double vatBalance = 0;
  // With no account coded 2300, vat_account_balance stays 0.
  if (auto a = LookupAccount("2300")) {
    // The read runs cumulatively from the zero Time to the window end and is restricted to that
    // one account.
    ASSIGN_OR_RETURN(MovementMap m, Movements(Time(), to, branch, false, {a->ID}, false));
    if (auto it = m.find(a->ID); it != m.end())
      vatBalance = NaturalBalance(a->Category, it->second);
  }

  json days = json::array();
  for (const auto& [day, vat] : daily) days.push_back(json{{"day", day}, {"vat", RoundKobo(vat)}});
  // net_vat_payable is collected minus paid: 750 collected, with 200 paid on bills and 50 on
  // expenses, gives 500.
  const double paid = onBills + onExpenses;
  return json{{"period_start", DocDate(from)},
              {"period_end", DocDate(to)},
              {"branch_id", branch},
              {"vat_collected", collected},
              {"vat_paid_on_bills", onBills},
              {"vat_paid_on_expenses", onExpenses},
              {"vat_paid_total", paid},
              {"net_vat_payable", collected - paid},
              {"vat_account_balance", vatBalance},
              {"daily_vat", days}};
}

}  // namespace zentrel::accounting
