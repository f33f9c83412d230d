/*
 * Records expenses in the ledger, lists and summarises them, and voids them. RecordExpense checks
 * the input and writes the expense row first to learn its ID. It then builds the reference from
 * that ID, posts a balanced journal entry and saves the reference and entry ID back, all on one
 * pooled connection inside one transaction. VoidExpense reverses the entry and marks the row in
 * one transaction as well. GetExpenseSummary is built on GetExpenses, so it sees the same date
 * window, branch filter and 500-row cap.
 */
#include "accounting/expenses.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "accounting/documents_internal.h"
#include "accounting/ledger.h"
#include "accounting/ledger_internal.h"
#include "accounting/payables.h"
#include "core/money.h"
#include "core/text.h"
#include "db/mapper.h"
#include "models/staff.h"

namespace zentrel::accounting {

namespace {

// A null handle gives errDatabaseNotOpen instead of being dereferenced; otherwise the pooled
// connection stays held for as long as the lease lives.
Result<db::Database::Lease> connect(const db::DbPtr& db) {
  if (!db) return db::errDatabaseNotOpen;
  return db->Acquire();
}

// Only "bank", after trimming and lower-casing, counts as bank: " Bank " does, while a blank or
// any other text means cash.
bool isBank(const std::string& paidFrom) { return LowerASCII(Trimmed(paidFrom)) == "bank"; }

// Turns a missing row into the message the screens show; any other lookup error passes through
// unchanged.
Result<models::Expense> loadExpense(db::Connection& conn, uint64_t id) {
  auto found = db::FindByID<models::Expense>(conn, id);
  if (!found.ok() && db::IsNotFound(found.error())) return Error("expense not found");
  return found;
}

}  // namespace

// An unset branch is written as JSON null, which from_json reads back as unset.
void to_json(nlohmann::json& j, const ExpenseInput& in) {
  j = nlohmann::json{{"date", in.Date},
                     {"account_id", in.AccountID},
                     {"amount", in.Amount},
                     {"vat", in.VAT},
                     {"paid_from", in.PaidFrom},
                     {"paid_to", in.PaidTo},
                     {"description", in.Description},
                     {"recorded_by", in.RecordedBy},
                     {"branch_id", in.BranchID ? nlohmann::json(*in.BranchID) : nlohmann::json()}};
}

// Starts from a default ExpenseInput, so fields that are absent or null in the JSON keep their
// defaults, not the caller's earlier values; a null document yields the defaults. A present value
// of another type makes get_to throw.
void from_json(const nlohmann::json& j, ExpenseInput& in) {
  in = ExpenseInput{};
  if (j.is_null()) return;
  auto read = [&j](const char* key, auto& field) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(field);
  };
  read("date", in.Date);
  read("account_id", in.AccountID);
  read("amount", in.Amount);
  read("vat", in.VAT);
  read("paid_from", in.PaidFrom);
  read("paid_to", in.PaidTo);
  read("description", in.Description);
  read("recorded_by", in.RecordedBy);
  if (auto it = j.find("branch_id"); it != j.end() && !it->is_null())
    in.BranchID = it->get<uint64_t>();
}

Result<models::Expense> Expenses::RecordExpense(const ExpenseInput& in) {
  // The isfinite checks turn away NaN, which would pass both the `<= 0` and `< 0` tests, and
  // infinity.
  if (!std::isfinite(in.Amount) || in.Amount <= 0) return Error("enter how much was spent");
  if (!std::isfinite(in.VAT) || in.VAT < 0) return Error("VAT cannot be negative");
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect(db_));
  db::Connection& conn = *lease;
  // Everything up to the commit runs in this transaction; an early return leaves it uncommitted,
  // so the row created below is not kept.
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  Ledger ledger(db_, conn);

  std::string code;
  // A missing account leaves `code` empty for PostingAccount to judge; any other lookup error is
  // returned as it is.
  auto chosen = db::FindByID<models::Account>(conn, in.AccountID);
  if (chosen.ok()) {
    code = chosen->Code;
  } else if (!db::IsNotFound(chosen.error())) {
    return chosen.error();
  }
  ASSIGN_OR_RETURN(models::Account account, ledger.PostingAccount(code));
  if (chosen.ok()) account = *chosen;  // the row chosen, even when another shares its code
  const std::string category = LowerASCII(account.Category);
  if (category != "expense" && category != "asset") {
    return Errorf("%s %s is a %s account — choose what the money was spent on",
                  account.Code.c_str(), account.Name.c_str(), category.c_str());
  }
  const bool bank = isBank(in.PaidFrom);
  // Only paid-from "bank" selects 1060; everything else is credited to 1030, and PaidFrom is
  // stored as the matching word so the row and the entry agree.
  ASSIGN_OR_RETURN(models::Account paying, ledger.PostingAccount(bank ? "1060" : "1030"));

  const Time now = db_->Now();
  std::string day = Trimmed(in.Date);
  Time when = now;
  // A blank date means today: the posting day is today's local date and the expense time is now. A
  // given date must parse, and the expense is then held at its local noon.
  if (!day.empty()) {
    auto noon = docs::LocalNoonOf(day);
    if (!noon) return Errorf("%s is not a valid date (expected YYYY-MM-DD)", Quote(day).c_str());
    when = *noon;
  } else {
    day = DocDate(now.InLocal());
  }

  ASSIGN_OR_RETURN(auto cfg, docs::config(conn));
  models::Expense e;
  // Without a stored config the tenant is 0, the terminal is blank and the branch is the input's
  // or 0.
  e.TenantID = cfg ? cfg->TenantID : 0;
  e.BranchID = in.BranchID.value_or(cfg ? cfg->BranchID : 0);
  e.TerminalID = cfg ? cfg->TerminalID : std::string();
  e.ExpenseDate = when;
  e.Description = Trimmed(in.Description);
  e.PaidTo = Trimmed(in.PaidTo);
  e.AccountID = account.ID;
  e.AccountCode = account.Code;
  e.AccountName = account.Name;
  // Amount and VAT are each rounded to kobo, and the total is their rounded sum (1000 and 75 give
  // 1075), so the entry lines below add up exactly.
  e.Amount = RoundKobo(in.Amount);
  e.VAT = RoundKobo(in.VAT);
  e.Total = RoundKobo(e.Amount + e.VAT);
  e.PaidFrom = bank ? "bank" : "cash";
  e.Status = "recorded";
  // An unknown recorder or a failed lookup leaves the recorder fields blank; the expense is still
  // recorded.
  if (in.RecordedBy != 0) {
    auto user = db::FindByID<models::User>(conn, in.RecordedBy);
    if (user.ok()) {
      e.RecordedByID = user->ID;
      e.RecordedByName = user->Username;
    }
  }
  // The row is created first because the reference is built from its ID. ID 7 with marker
  // "AB12CD34" gives "EXP-AB12CD34-0007"; with an empty marker it gives "EXP-0007".
  RETURN_IF_ERROR(db::Create(conn, e));
  const std::string marker = ReferenceMarker(e.TerminalID);
  e.Reference = marker.empty() ? Format("EXP-%04llu", static_cast<unsigned long long>(e.ID))
                               : Format("EXP-%s-%04llu", marker.c_str(),
                                        static_cast<unsigned long long>(e.ID));

  // The account is debited the net amount and 2200 the VAT when 2200 can be posted to; otherwise
  // the account takes the whole total. For 1000 net and 75 VAT: debit 1000 and 75, credit 1075;
  // without 2200, debit 1075 and credit 1075.
  std::vector<LineInput> lines{{account.ID, e.Amount, 0}};
  if (e.VAT > 0) {
    auto inputVAT = ledger.PostingAccount("2200");
    if (inputVAT.ok()) {
      lines.push_back({inputVAT->ID, e.VAT, 0});
    } else {
      lines.front().Debit = e.Total;
    }
  }
  lines.push_back({paying.ID, 0, e.Total});
  std::string description = e.Description.empty() ? account.Name : e.Description;
  if (!e.PaidTo.empty()) description += " — " + e.PaidTo;

  // Refuses a reference that some entry already carries, then posts with an empty UID on the
  // expense's branch and day.
  auto posted = [&]() -> Result<models::JournalEntry> {
    ASSIGN_OR_RETURN(bool exists, ledger.EntryExists(e.Reference));
    if (exists) return Errorf("%s is already in the ledger", e.Reference.c_str());
    return ledger.postForBranchWithUID("", docs::branchOf(e.BranchID), day, e.Reference,
                                       description, lines);
  }();
  // Returning before the commit rolls the expense row back with the failed posting.
  if (!posted.ok()) return Wrapf(posted.error(), "the expense was not recorded");
  e.JournalEntryID = posted->ID;
  // Only the reference and entry ID are written back; the rest of the row stays as created.
  RETURN_IF_ERROR(db::SaveColumns(conn, e, {"reference", "journal_entry_id"}));
  RETURN_IF_ERROR(tx->Commit());
  // Reloaded so the answer carries what the database stored.
  return loadExpense(conn, e.ID);
}

Result<std::vector<models::Expense>> Expenses::GetExpenses(const std::string& from,
                                                           const std::string& to,
                                                           uint64_t branch) const {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect(db_));
  db::Query<models::Expense> q(*lease);
  int y = 0, m = 0, d = 0;
  // A bound that does not parse as a day is dropped rather than refused, so "" or any non-date
  // leaves that side open; y, m and d are only scratch for ParseDayText.
  if (ParseDayText(Trimmed(from), y, m, d)) {
    q.Where("julianday(expense_date) >= julianday(?)",
            {db::V(internal::SqlBound(ReportStart(Trimmed(from))))});
  }
  if (ParseDayText(Trimmed(to), y, m, d)) {
    q.Where("julianday(expense_date) <= julianday(?)",
            {db::V(internal::SqlBound(ReportEnd(Trimmed(to))))});
  }
  if (branch != 0) q.Where("branch_id = ?", {db::V(branch)});
  // Newest day first, ties broken by the higher id, capped at 500 rows, so the oldest expenses of
  // a long window are left out.
  return q.Order("julianday(expense_date) DESC, id DESC").Limit(500).All();
}

Result<models::Expense> Expenses::VoidExpense(uint64_t expenseID, const std::string& reason) {
  const std::string why = Trimmed(reason);
  if (why.empty()) return Error("give a reason for voiding this expense");
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect(db_));
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  // Read inside the transaction, so the status check, the reversal and the update all see one
  // state.
  ASSIGN_OR_RETURN(models::Expense e, loadExpense(conn, expenseID));
  if (e.Status == "voided") return Error("this expense has already been voided");
  // An expense with no entry, or with entry ID 0, is voided without touching the ledger.
  if (e.JournalEntryID && *e.JournalEntryID != 0) {
    Ledger ledger(db_, conn);
    auto reversed = ledger.ReverseJournalEntry(*e.JournalEntryID, why);
    if (!reversed.ok())
      return Wrapf(reversed.error(), "the expense could not be reversed in the ledger");
  }
  // "Fuel" voided for "duplicate" becomes "Fuel [VOIDED: duplicate]".
  const std::string description = Trimmed(e.Description + " [VOIDED: " + why + "]");
  // The update only matches the status that was read, so a row changed since then updates nothing.
  // Returning then, before the commit, also drops the reversal posted above.
  ASSIGN_OR_RETURN(int64_t changed,
                   conn.Run("UPDATE expenses SET status = ?, description = ?"
                            " WHERE id = ? AND status = ?",
                            {db::V("voided"), db::V(description), db::V(e.ID), db::V(e.Status)}));
  if (changed == 0) return Error("this expense was changed meanwhile — open it again");
  RETURN_IF_ERROR(tx->Commit());
  return loadExpense(conn, e.ID);
}

Result<nlohmann::json> Expenses::GetExpenseSummary(const std::string& from, const std::string& to,
                                                   uint64_t branch) const {
  ASSIGN_OR_RETURN(auto list, GetExpenses(from, to, branch));
  double total = 0;
  std::map<std::string, nlohmann::json> byAccount;
  for (const auto& e : list) {
    // operator[] makes a row for each account code on first sight, even for a voided expense; rows
    // whose count stays 0 are dropped below. std::map keeps by_account in code order.
    nlohmann::json& row = byAccount[e.AccountCode];
    if (row.is_null()) {
      row = {{"code", e.AccountCode}, {"name", e.AccountName}, {"total", 0.0}, {"count", 0}};
    }
    if (e.Status == "voided") continue;
    // Sums are rounded to kobo at every step.
    total = RoundKobo(total + e.Total);
    row["total"] = RoundKobo(row["total"].get<double>() + e.Total);
    row["count"] = row["count"].get<int>() + 1;
  }
  nlohmann::json accounts = nlohmann::json::array();
  for (auto& [code, row] : byAccount) {
    if (row["count"].get<int>() > 0) accounts.push_back(row);
  }
  // "count" includes every listed expense, voided ones too, and the period texts are echoed as
  // given even when GetExpenses ignored them.
  return nlohmann::json{{"total", total},
                        {"count", list.size()},
                        {"by_account", accounts},
                        {"period_from", from},
                        {"period_to", to}};
}

}  // namespace zentrel::accounting
