/*
 * Stores budget targets per account and fiscal period and compares them with ledger movements.
 * SetBudget looks for an existing budget inside a transaction and either updates it or creates one
 * with the account's code and name copied. GetBudgets and DeleteBudget are a plain read and a
 * plain delete. GetBudgetVsActual reads the period, its budgets and the whole chart on one lease,
 * then asks a Ledger for the period's movements and turns each budget into a comparison row.
 */
#include "accounting/budgets.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "accounting/ledger.h"
#include "core/money.h"
#include "db/mapper.h"

namespace zentrel::accounting {

using models::Budget;

namespace {

// Only not-found becomes a message; other errors pass through.
Result<models::FiscalPeriod> findPeriod(db::Connection& conn, uint64_t id) {
  auto p = db::FindByID<models::FiscalPeriod>(conn, id);
  if (!p.ok() && db::IsNotFound(p.error())) return Error("fiscal period not found");
  return p;
}

}  // namespace

Result<Budget> Budgets::SetBudget(uint64_t accountID, uint64_t periodID, double amount,
                                  const std::string& notes) {
  // NaN, infinity and negative amounts are refused; 0 is allowed.
  if (!std::isfinite(amount) || amount < 0) return Error("a budget must be 0 or more");
  if (!db_) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  db::Connection& conn = *lease;
  // The lookup and the write share one transaction, so the update-or-create decision and its save
  // are committed together.
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  auto account = db::FindByID<models::Account>(conn, accountID);
  if (!account.ok()) {
    if (db::IsNotFound(account.error())) return Error("account not found");
    return account.error();
  }
  ASSIGN_OR_RETURN(models::FiscalPeriod period, findPeriod(conn, periodID));
  auto existing =
      db::Query<Budget>(conn)
          .Where("account_id = ? AND fiscal_period_id = ?", {db::V(accountID), db::V(period.ID)})
          .First();
  Budget b;
  // An existing budget keeps the account code and name copied when it was created; only the amount
  // and notes change.
  if (existing.ok()) {
    b = std::move(existing).value();
    b.BudgetedAmount = RoundKobo(amount);
    b.Notes = notes;
    RETURN_IF_ERROR(db::Save(conn, b));
  } else if (db::IsNotFound(existing.error())) {
    // The tenant comes from the account, or from the period when the account's is 0.
    b.TenantID = account->TenantID != 0 ? account->TenantID : period.TenantID;
    b.AccountID = account->ID;
    b.AccountCode = account->Code;
    b.AccountName = account->Name;
    b.FiscalPeriodID = period.ID;
    b.BudgetedAmount = RoundKobo(amount);
    b.Notes = notes;
    RETURN_IF_ERROR(db::Create(conn, b));
  } else {
    return existing.error();
  }
  RETURN_IF_ERROR(tx->Commit());
  return b;
}

Result<std::vector<Budget>> Budgets::GetBudgets(uint64_t periodID) const {
  if (!db_) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  db::Query<Budget> q(*lease);
  if (periodID != 0) q.Where("fiscal_period_id = ?", {db::V(periodID)});
  return q.Order("account_code, id").All();
}

Status Budgets::DeleteBudget(uint64_t budgetID) {
  if (!db_) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  // Deleting an id that matches no row changes nothing and still returns Ok.
  ASSIGN_OR_RETURN(int64_t n, lease->Run("DELETE FROM " + Budget::Spec().table + " WHERE id = ?",
                                         {db::V(budgetID)}));
  (void)n;
  return Ok();
}

Result<nlohmann::json> Budgets::GetBudgetVsActual(uint64_t periodID, uint64_t branch) const {
  if (!db_) return errDatabaseNotOpen;
  std::vector<Budget> budgets;
  models::FiscalPeriod period;
  std::map<uint64_t, models::Account> accounts;
  {
    // The lease lives only in this block, so it is released before the Ledger is asked for
    // movements.
    ASSIGN_OR_RETURN(auto lease, db_->Acquire());
    ASSIGN_OR_RETURN(period, findPeriod(*lease, periodID));
    ASSIGN_OR_RETURN(budgets, db::Query<Budget>(*lease)
                                  .Where("fiscal_period_id = ?", {db::V(period.ID)})
                                  .Order("account_code, id")
                                  .All());
    // The whole chart is loaded once into a map by id, so each budget's account is found without a
    // query per row.
    ASSIGN_OR_RETURN(auto chart, db::Query<models::Account>(*lease).All());
    for (auto& a : chart) accounts.emplace(a.ID, std::move(a));
  }
  ASSIGN_OR_RETURN(MovementMap movements, Ledger(db_).Movements(period.StartDate, period.EndDate,
                                                                branch, false, {}, true));
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& b : budgets) {
    auto account = accounts.find(b.AccountID);
    // Budgets whose account is no longer in the chart are skipped.
    if (account == accounts.end()) continue;
    Movement m;
    // An account with no movement in the period keeps a default Movement, and its actual is worked
    // from that.
    if (auto it = movements.find(b.AccountID); it != movements.end()) m = it->second;
    const double actual = RoundKobo(NaturalBalance(account->second.Category, m));
    const double budgeted = b.BudgetedAmount;
    // Percent to two decimals: actual 750 against 1,000 gives round(7500) / 100 = 75. A budget of
    // 0 gives 0 instead of dividing by zero.
    const double pct = budgeted != 0 ? std::round(actual / budgeted * 10000) / 100 : 0;
    rows.push_back({{"budget_id", b.ID},
                    {"account_id", b.AccountID},
                    {"account_code", b.AccountCode},
                    {"account_name", b.AccountName},
                    {"category", account->second.Category},
                    {"budgeted_amount", budgeted},
                    {"actual_amount", actual},
                    {"variance", RoundKobo(budgeted - actual)},
                    {"pct_of_budget", pct},
                    {"over_budget", budgeted > 0 && actual > budgeted}});
  }
  return rows;
}

}  // namespace zentrel::accounting
