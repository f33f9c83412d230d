// Expenses: money paid out of the till or the bank for something the business used or
// bought, booked in the ledger at once (the expense or asset account and input VAT debited,
// cash or bank credited) and kept in a list that can be filtered, summarised by account and
// voided by reversing its entry.
//
// Recording is one BEGIN IMMEDIATE transaction: the expense row, its reference
// "EXP-<terminal marker>-<id>" and its journal entry (a Ledger bound to that connection); a
// posting that fails rolls all of it back, so an expense never stands without its entry.
// Voiding reverses the entry and marks the expense in one transaction as well.
//
// Days: the expense day "YYYY-MM-DD" is held as local noon of that day and posted on that
// same day, so it is the same day in every zone; list windows are local days compared as
// dates through julianday(...).
//
// Thread-safety: an Expenses is a thin value over the database handle; each call takes its
// own pooled connection. Callers start the journal upload after a write returns.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/database.h"
#include "models/accounting.h"

namespace zentrel::accounting {

// JSON date, account_id, amount (net of VAT), vat, paid_from ("bank" or anything else for
// cash), paid_to, description, recorded_by, branch_id (null: the terminal's branch).
struct ExpenseInput {
  std::string Date;
  uint64_t AccountID = 0;
  double Amount = 0;
  double VAT = 0;
  std::string PaidFrom;
  std::string PaidTo;
  std::string Description;
  uint64_t RecordedBy = 0;
  std::optional<uint64_t> BranchID;
};
void to_json(nlohmann::json& j, const ExpenseInput& in);
void from_json(const nlohmann::json& j, ExpenseInput& in);

class Expenses {
 public:
  explicit Expenses(db::DbPtr db) : db_(std::move(db)) {}

  // Checks in order: amount above zero, VAT not negative, the account postable and of
  // category expense or asset, the paying account postable, the day a real date.
  Result<models::Expense> RecordExpense(const ExpenseInput& in);
  // Both statuses, within the local days `from`..`to` (each bound only when given), newest
  // day first, then highest id; at most 500. `branch` 0 is every branch.
  Result<std::vector<models::Expense>> GetExpenses(const std::string& from, const std::string& to,
                                                   uint64_t branch) const;
  Result<models::Expense> VoidExpense(uint64_t expenseID, const std::string& reason);
  // {"total", "count", "by_account": [{code, name, total, count}], "period_from",
  //  "period_to"}: voided expenses are counted in "count" but in no sum.
  Result<nlohmann::json> GetExpenseSummary(const std::string& from, const std::string& to,
                                           uint64_t branch) const;

 private:
  db::DbPtr db_;
};

}  // namespace zentrel::accounting
