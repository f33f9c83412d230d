// Bank accounts and their reconciliation: the statement's lines kept as bank transactions
// (typed in or imported from a statement CSV), each ticked off by matching it to a journal
// entry, and the summary that compares the cleared balance (opening balance plus matched
// money in, less matched money out) with the balance printed on the statement.
//
// Nothing here posts to the ledger. Days are held as local noon of the statement's day and
// compared as dates through julianday(...); the as-at bound is the end of the local as-at
// day, so a line of that day counts and a line of the next day does not, in every zone.
// An import runs in one transaction and counts only the lines it stored; a line already held
// (same day, reference and amount) is skipped, so importing a file again adds nothing.
// Matching refuses a transaction or journal entry that does not exist.
//
// Thread-safety: a Banking is a thin value over the database handle; each call takes its own
// pooled connection.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/database.h"
#include "models/accounting.h"

namespace zentrel::accounting {

// One statement line typed in (JSON tx_date "YYYY-MM-DD", description, reference, amount,
// tx_type "credit" for money in or "debit" for money out).
struct BankTxInput {
  std::string TxDate;
  std::string Description;
  std::string Reference;
  double Amount = 0;
  std::string TxType;
};
void to_json(nlohmann::json& j, const BankTxInput& tx);
void from_json(const nlohmann::json& j, BankTxInput& tx);

class Banking {
 public:
  explicit Banking(db::DbPtr db) : db_(std::move(db)) {}

  // The bank account tied to ledger account `ledgerAccountID` (which must exist).
  Result<models::BankAccount> CreateBankAccount(const std::string& name, uint64_t ledgerAccountID,
                                                double openingBalance);
  Result<std::vector<models::BankAccount>> GetBankAccounts() const;
  // An amount above zero and a type of "credit" or "debit" are required.
  Result<models::BankTransaction> AddBankTransaction(uint64_t bankAccountID,
                                                     const BankTxInput& input);
  // Statement CSV: header, then date, description, reference, money out and (optional)
  // money in. Answers how many lines were stored.
  Result<int> ImportBankTransactionsCSV(uint64_t bankAccountID, const std::string& text);
  // Latest day first.
  Result<std::vector<models::BankTransaction>> GetBankTransactions(uint64_t bankAccountID,
                                                                   bool unreconciledOnly) const;
  Result<models::BankTransaction> MatchBankTransaction(uint64_t transactionID,
                                                       uint64_t journalEntryID);
  Result<models::BankTransaction> UnmatchBankTransaction(uint64_t transactionID);
  // {"bank_account", "opening_balance", "cleared_balance", "statement_balance", "difference",
  //  "is_reconciled", "unreconciled_count", "unreconciled", "as_at"}.
  Result<nlohmann::json> GetReconciliationSummary(uint64_t bankAccountID, double statementBalance,
                                                  const std::string& asAt) const;
  Result<models::BankReconciliation> SaveReconciliation(uint64_t bankAccountID,
                                                        double statementBalance,
                                                        const std::string& asAt,
                                                        const std::string& notes);
  // Posted entries dated within `days` of the transaction's day that move its ledger
  // account by its amount in its direction first, then the others of that window; for the
  // match picker.
  Result<std::vector<models::JournalEntry>> MatchCandidates(uint64_t transactionID,
                                                            int days) const;

 private:
  db::DbPtr db_;
};

}  // namespace zentrel::accounting
