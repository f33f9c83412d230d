// Budgets: a target amount for one account in one fiscal period, and the comparison of
// each target with what the ledger shows for that account in that period.
//
// At most one budget exists per account and period (a unique index); setting one again
// replaces its amount and notes.
//
// Thread-safety: a Budgets is a value over the database handle; use it from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/database.h"
#include "models/accounting.h"

namespace zentrel::accounting {

class Budgets {
 public:
  explicit Budgets(db::DbPtr db) : db_(std::move(db)) {}

  // Creates or replaces the budget of an existing account in an existing period; the
  // amount must be 0 or more. The account's code and name are copied when it is created.
  Result<models::Budget> SetBudget(uint64_t accountID, uint64_t periodID, double amount,
                                   const std::string& notes);
  // Budgets ordered by account code; periodID 0 lists every period's.
  Result<std::vector<models::Budget>> GetBudgets(uint64_t periodID) const;
  // Removes the budget for good; a missing one is not an error.
  Status DeleteBudget(uint64_t budgetID);
  // One map per budget of the period whose account still exists: budget_id, account_id,
  // account_code, account_name, category, budgeted_amount, actual_amount (the account's
  // natural balance over the period's counted entries for `branch`, 0 for all, year-end
  // closing entries left out), variance (budgeted - actual), pct_of_budget (actual /
  // budgeted x 100, 0 for a budget of 0) and over_budget (actual above a budget above 0).
  Result<nlohmann::json> GetBudgetVsActual(uint64_t periodID, uint64_t branch) const;

 private:
  db::DbPtr db_;
};

}  // namespace zentrel::accounting
