/*
 * Implements the bank account and statement-reconciliation operations declared in banking.h. Each
 * public method leases its own pooled connection through connect. loadAccount and loadTransaction
 * turn a missing row into a message for the user. The methods then read or write bank accounts,
 * bank_transactions and reconciliations. GetReconciliationSummary and SaveReconciliation both go
 * through summarise, which totals the matched lines up to the end of the as-at day and lists the
 * unmatched ones, so both report the same figures for the same inputs. CSV import and matching run
 * inside a database transaction; unmatching and the single-row creates run without one.
 */
#include "accounting/banking.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "accounting/documents_internal.h"
#include "accounting/ledger.h"
#include "accounting/ledger_internal.h"
#include "core/csv.h"
#include "core/money.h"
#include "core/text.h"
#include "db/mapper.h"
#include "db/record_json.h"

namespace zentrel::accounting {

namespace {

// A null handle gives the not-open error instead of being dereferenced.
Result<db::Database::Lease> connect(const db::DbPtr& db) {
  if (!db) return db::errDatabaseNotOpen;
  return db->Acquire();
}

// Only a not-found lookup is turned into a message for the user; any other database error passes
// through unchanged.
Result<models::BankAccount> loadAccount(db::Connection& conn, uint64_t id) {
  auto found = db::FindByID<models::BankAccount>(conn, id);
  if (!found.ok() && db::IsNotFound(found.error())) return Error("bank account not found");
  return found;
}

// Same pattern as loadAccount: only not-found becomes a readable message.
Result<models::BankTransaction> loadTransaction(db::Connection& conn, uint64_t id) {
  auto found = db::FindByID<models::BankTransaction>(conn, id);
  if (!found.ok() && db::IsNotFound(found.error())) return Error("bank transaction not found");
  return found;
}

// The stored instant of a statement day: local noon of it, or now when it is not a date.
Time txDateOf(const std::string& day, const Time& now) {
  // Only a day that LocalNoonOf accepts is kept; a blank or unparseable day dates the line at the
  // moment of the call.
  if (auto t = docs::LocalNoonOf(day)) return *t;
  return now;
}

// An amount as statements write it: thousands commas allowed.
double statementAmount(const std::string& field) {
  // Commas are dropped before parsing, so "1,250.50" is read as 1250.50; every other character is
  // left for DecimalOf to judge.
  std::string s;
  for (char c : field) {
    if (c != ',') s.push_back(c);
  }
  return docs::DecimalOf(s);
}

// What summarise gathers for one bank account: the account row, the end of the as-at day, the
// cleared balance and the unmatched lines up to that instant.
struct Summary {
  models::BankAccount account;
  Time asAt;
  double cleared = 0;
  std::vector<models::BankTransaction> unreconciled;
};

// The cleared balance is the opening balance plus matched money in less matched money out, each
// summed per tx_type up to the as-at bound. For example, opening 10,000 with matched credits 5,000
// and debits 2,500 gives 12,500. A line whose type is neither credit nor debit adds nothing.
Result<Summary> summarise(const db::DbPtr& db, uint64_t bankAccountID, const std::string& asAt) {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect(db));
  db::Connection& conn = *lease;
  Summary s;
  ASSIGN_OR_RETURN(s.account, loadAccount(conn, bankAccountID));
  // AsAtEnd gives the end of the local as-at day, with the database clock passed in, so a line
  // stored at local noon of that day falls inside the bound.
  s.asAt = docs::AsAtEnd(asAt, db->Now());
  // The one bound value is used by both queries, so the totals and the unmatched list stop at the
  // same instant.
  const db::Value bound = db::V(internal::SqlBound(s.asAt));
  ASSIGN_OR_RETURN(db::Statement st,
                   conn.Prepare("SELECT tx_type, COALESCE(SUM(amount), 0) FROM bank_transactions"
                                " WHERE bank_account_id = ? AND reconciled = ?"
                                " AND julianday(tx_date) <= julianday(?) GROUP BY tx_type"));
  // reconciled = true restricts the totals to matched lines; the unmatched ones are gathered
  // separately below.
  RETURN_IF_ERROR(st.BindAll({db::V(bankAccountID), db::V(true), bound}));
  double credits = 0, debits = 0;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) break;
    if (st.Text(0) == "credit") credits += st.Real(1);
    if (st.Text(0) == "debit") debits += st.Real(1);
  }
  // Rounded once after summing, so the per-type totals are not rounded one by one.
  s.cleared = RoundKobo(s.account.OpeningBalance + credits - debits);
  // Unmatched lines are ordered by day, then by id within a day.
  ASSIGN_OR_RETURN(s.unreconciled,
                   db::Query<models::BankTransaction>(conn)
                       .Where("bank_account_id = ? AND reconciled = ?",
                              {db::V(bankAccountID), db::V(false)})
                       .Where("julianday(tx_date) <= julianday(?)", {bound})
                       .Order("julianday(tx_date), id")
                       .All());
  return s;
}

// A difference under one kobo either way counts as reconciled, so 0.004 left by floating-point
// sums passes while 0.01 does not.
bool isReconciled(double difference) { return std::abs(difference) < 0.01; }

}  // namespace

// Writes the five fields under the same keys from_json reads.
void to_json(nlohmann::json& j, const BankTxInput& tx) {
  j = nlohmann::json{{"tx_date", tx.TxDate},
                     {"description", tx.Description},
                     {"reference", tx.Reference},
                     {"amount", tx.Amount},
                     {"tx_type", tx.TxType}};
}

// Starting from a default BankTxInput means a missing or null key keeps its default (empty text,
// amount 0), and a null document gives a default input.
void from_json(const nlohmann::json& j, BankTxInput& tx) {
  tx = BankTxInput{};
  if (j.is_null()) return;
  auto read = [&j](const char* key, auto& field) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(field);
  };
  read("tx_date", tx.TxDate);
  read("description", tx.Description);
  read("reference", tx.Reference);
  read("amount", tx.Amount);
  read("tx_type", tx.TxType);
}

Result<models::BankAccount> Banking::CreateBankAccount(const std::string& name,
                                                       uint64_t ledgerAccountID,
                                                       double openingBalance) {
  // The name is checked after trimming and stored trimmed.
  if (Trimmed(name).empty()) return Error("enter the bank account's name");
  // Rejects NaN and infinity; any finite value, including a negative one, is accepted.
  if (!std::isfinite(openingBalance)) return Error("the opening balance must be a number");
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect(db_));
  db::Connection& conn = *lease;
  // The ledger account is read directly so that a missing one gets its own message, while other
  // errors are returned as they are.
  auto ledgerAccount = db::FindByID<models::Account>(conn, ledgerAccountID);
  if (!ledgerAccount.ok()) {
    if (db::IsNotFound(ledgerAccount.error())) return Error("ledger account not found");
    return ledgerAccount.error();
  }
  // With no configuration row the bank account is stored with tenant 0.
  ASSIGN_OR_RETURN(auto cfg, docs::config(conn));
  models::BankAccount b;
  b.TenantID = cfg ? cfg->TenantID : 0;
  b.Name = Trimmed(name);
  b.AccountID = ledgerAccount->ID;
  b.AccountCode = ledgerAccount->Code;
  // The current balance starts equal to the rounded opening balance.
  b.OpeningBalance = b.CurrentBalance = RoundKobo(openingBalance);
  b.Currency = "NGN";
  b.IsActive = true;
  RETURN_IF_ERROR(db::Create(conn, b));
  return b;
}

// Inactive accounts are left out; names sort case-insensitively, with the id breaking ties.
Result<std::vector<models::BankAccount>> Banking::GetBankAccounts() const {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect(db_));
  return db::Query<models::BankAccount>(*lease)
      .Where("is_active = ?", {db::V(true)})
      .Order("name COLLATE NOCASE, id")
      .All();
}

Result<models::BankTransaction> Banking::AddBankTransaction(uint64_t bankAccountID,
                                                            const BankTxInput& input) {
  // The type is trimmed and lowercased first, so " Credit " is accepted and stored as credit.
  const std::string type = LowerASCII(Trimmed(input.TxType));
  if (type != "credit" && type != "debit")
    return Error("the line must be money in (credit) or money out (debit)");
  // The test is on the rounded amount, so an amount under half a kobo, such as 0.004, rounds to 0
  // and is refused.
  if (!std::isfinite(input.Amount) || RoundKobo(input.Amount) <= 0)
    return Error("the amount must be greater than zero");
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect(db_));
  db::Connection& conn = *lease;
  // Loading the account first makes an unknown bank account an error before any line is written.
  ASSIGN_OR_RETURN(models::BankAccount account, loadAccount(conn, bankAccountID));
  models::BankTransaction tx;
  tx.BankAccountID = account.ID;
  tx.TxDate = txDateOf(input.TxDate, db_->Now());
  tx.Description = Trimmed(input.Description);
  tx.Reference = Trimmed(input.Reference);
  tx.Amount = RoundKobo(input.Amount);
  tx.TxType = type;
  // New lines start unmatched; in this code only MatchBankTransaction sets the flag and
  // UnmatchBankTransaction clears it.
  tx.Reconciled = false;
  tx.Source = "manual";
  RETURN_IF_ERROR(db::Create(conn, tx));
  return tx;
}

// A parse error in the text is reported before any connection is taken.
Result<int> Banking::ImportBankTransactionsCSV(uint64_t bankAccountID, const std::string& text) {
  auto records = csv::Read(text);
  if (!records.ok()) return Wrapf(records.error(), "invalid CSV");
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect(db_));
  db::Connection& conn = *lease;
  // All rows of the file are written inside this one transaction and committed together at the
  // end.
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  ASSIGN_OR_RETURN(models::BankAccount account, loadAccount(conn, bankAccountID));
  const Time now = db_->Now();
  int added = 0;
  // Row 0 is the header and is skipped; rows with fewer than four columns are skipped without an
  // error.
  for (size_t i = 1; i < records->size(); ++i) {
    const csv::Record& r = (*records)[i];
    if (r.size() < 4) continue;
    // Column 3 is money out and the optional column 4 money in. For example, out "1,200.00" with
    // in "0" becomes a debit of 1200.
    const double out = RoundKobo(statementAmount(r[3]));
    const double in = r.size() >= 5 ? RoundKobo(statementAmount(r[4])) : 0;
    models::BankTransaction line;
    // Money in wins when both columns are positive; a row with neither above zero is dropped.
    if (in > 0) {
      line.TxType = "credit";
      line.Amount = in;
    } else if (out > 0) {
      line.TxType = "debit";
      line.Amount = out;
    } else {
      continue;
    }
    line.BankAccountID = account.ID;
    line.TxDate = txDateOf(r[0], now);
    line.Description = Trimmed(r[1]);
    line.Reference = Trimmed(r[2]);
    line.Source = "csv_import";
    // The same line of the same day is already held: a statement imported again.
    ASSIGN_OR_RETURN(auto same, db::Query<models::BankTransaction>(conn)
                                    .Where("bank_account_id = ? AND reference = ?"
                                           " AND abs(amount - ?) < 0.005",
                                           {db::V(account.ID), db::V(line.Reference),
                                            db::V(line.Amount)})
                                    .All());
    // Reference and amount (within half a kobo) are matched in SQL, and the local calendar day is
    // compared here. The same reference and amount on another day is still imported. Lines written
    // earlier in this import are visible to the query, so two identical rows in one file store
    // only one line.
    const std::string day = DocDate(line.TxDate.InLocal());
    if (std::any_of(same.begin(), same.end(), [&](const models::BankTransaction& t) {
          return DocDate(t.TxDate.InLocal()) == day;
        }))
      continue;
    RETURN_IF_ERROR(db::Create(conn, line));
    ++added;
  }
  RETURN_IF_ERROR(tx->Commit());
  return added;
}

// Newest day first, then newest id; the unreconciled filter is added only when asked for.
Result<std::vector<models::BankTransaction>> Banking::GetBankTransactions(
    uint64_t bankAccountID, bool unreconciledOnly) const {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect(db_));
  db::Query<models::BankTransaction> q(*lease);
  q.Where("bank_account_id = ?", {db::V(bankAccountID)});
  if (unreconciledOnly) q.Where("reconciled = ?", {db::V(false)});
  return q.Order("julianday(tx_date) DESC, id DESC").All();
}

// The line and the entry are looked up inside one transaction; the line is then marked reconciled
// and linked to the entry.
Result<models::BankTransaction> Banking::MatchBankTransaction(uint64_t transactionID,
                                                              uint64_t journalEntryID) {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect(db_));
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  ASSIGN_OR_RETURN(models::BankTransaction line, loadTransaction(conn, transactionID));
  auto entry = db::FindByID<models::JournalEntry>(conn, journalEntryID);
  if (!entry.ok()) {
    if (db::IsNotFound(entry.error())) return Error("journal entry not found");
    return entry.error();
  }
  // Voided entries are refused; an entry of any other status can be matched.
  if (entry->Status == "voided") return Error("that journal entry was voided");
  ASSIGN_OR_RETURN(int64_t changed,
                   conn.Run("UPDATE bank_transactions SET reconciled = ?, journal_entry_id = ?"
                            " WHERE id = ?",
                            {db::V(true), db::V(entry->ID), db::V(line.ID)}));
  (void)changed;
  RETURN_IF_ERROR(tx->Commit());
  // Re-reads the row so the caller gets the stored flag and link.
  return loadTransaction(conn, transactionID);
}

// Clears the flag and the journal link together, so the line counts among the unmatched lines of
// the summary again.
Result<models::BankTransaction> Banking::UnmatchBankTransaction(uint64_t transactionID) {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect(db_));
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(models::BankTransaction line, loadTransaction(conn, transactionID));
  ASSIGN_OR_RETURN(int64_t changed,
                   conn.Run("UPDATE bank_transactions SET reconciled = ?, journal_entry_id = NULL"
                            " WHERE id = ?",
                            {db::V(false), db::V(line.ID)}));
  (void)changed;
  return loadTransaction(conn, transactionID);
}

// The difference is statement minus cleared. For example, a statement of 12,600 against cleared
// 12,500 gives 100 and is_reconciled false.
Result<nlohmann::json> Banking::GetReconciliationSummary(uint64_t bankAccountID,
                                                         double statementBalance,
                                                         const std::string& asAt) const {
  if (!std::isfinite(statementBalance)) return Error("the statement balance must be a number");
  ASSIGN_OR_RETURN(Summary s, summarise(db_, bankAccountID, asAt));
  // is_reconciled tests this unrounded difference, while the reported difference is rounded to the
  // kobo.
  const double difference = statementBalance - s.cleared;
  return nlohmann::json{{"bank_account", s.account.Name},
                        {"as_at", DocDate(s.asAt)},
                        {"opening_balance", s.account.OpeningBalance},
                        {"cleared_balance", s.cleared},
                        {"statement_balance", statementBalance},
                        {"difference", RoundKobo(difference)},
                        {"is_reconciled", isReconciled(difference)},
                        {"unreconciled_count", s.unreconciled.size()},
                        {"unreconciled", db::ToJson(s.unreconciled)}};
}

// Stores the figures the summary would show for the same inputs, with the end of the as-at day as
// the period end; the unmatched lines themselves are not stored.
Result<models::BankReconciliation> Banking::SaveReconciliation(uint64_t bankAccountID,
                                                               double statementBalance,
                                                               const std::string& asAt,
                                                               const std::string& notes) {
  if (!std::isfinite(statementBalance)) return Error("the statement balance must be a number");
  ASSIGN_OR_RETURN(Summary s, summarise(db_, bankAccountID, asAt));
  const double difference = statementBalance - s.cleared;
  models::BankReconciliation r;
  r.BankAccountID = s.account.ID;
  r.PeriodEndDate = s.asAt;
  r.StatementBalance = statementBalance;
  r.ClearedBalance = s.cleared;
  r.Difference = RoundKobo(difference);
  r.IsReconciled = isReconciled(difference);
  r.Notes = notes;
  // A fresh lease is taken for the write, since summarise's lease went out of scope when it
  // returned.
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect(db_));
  RETURN_IF_ERROR(db::Create(*lease, r));
  return r;
}

Result<std::vector<models::JournalEntry>> Banking::MatchCandidates(uint64_t transactionID,
                                                                   int days) const {
  ASSIGN_OR_RETURN(db::Database::Lease lease, connect(db_));
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(models::BankTransaction line, loadTransaction(conn, transactionID));
  ASSIGN_OR_RETURN(models::BankAccount account, loadAccount(conn, line.BankAccountID));
  // The window is clamped to 0–90 days; a negative request becomes 0, meaning entries of the
  // line's own day only.
  const int window = std::clamp(days, 0, 90);
  // The bounds run from the start of the day `window` days before to the end of the day `window`
  // days after the line's local day. For a line of the 10th and 3 days, entries of the 7th through
  // the 13th count.
  const Time from = ReportStart(DocDate(docs::LocalNoonDaysAfter(line.TxDate, -window)));
  const Time to = ReportEnd(DocDate(docs::LocalNoonDaysAfter(line.TxDate, window)));
  // Only posted entries, newest first and at most 500, with their lines loaded so they can be
  // ranked.
  ASSIGN_OR_RETURN(auto found,
                   db::Query<models::JournalEntry>(conn)
                       .Where("status = ?", {db::V("posted")})
                       .Where("julianday(transaction_date) BETWEEN julianday(?) AND julianday(?)",
                              {db::V(internal::SqlBound(from)), db::V(internal::SqlBound(to))})
                       .Preload("Lines")
                       .Order("julianday(transaction_date) DESC, id DESC")
                       .Limit(500)
                       .All());
  // Money in debits the bank's ledger account; money out credits it.
  auto rank = [&](const models::JournalEntry& e) {
    // Rank 0 when a line on the bank's ledger account moves it by the statement amount (within
    // half a kobo) in the statement line's direction. Rank 1 when the entry touches that account
    // otherwise, and 2 when it does not touch it. The entry takes the best rank of its lines.
    int best = 2;
    for (const auto& l : e.Lines) {
      if (l.AccountID != account.AccountID) continue;
      const double side = line.TxType == "credit" ? l.Debit : l.Credit;
      best = std::min(best, std::abs(side - line.Amount) < 0.005 ? 0 : 1);
    }
    return best;
  };
  // A stable sort keeps the newest-first order within each rank.
  std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
    return rank(a) < rank(b);
  });
  // Cut to 50 only after ranking, so exact matches anywhere among the 500 read come first.
  if (found.size() > 50) found.resize(50);
  return found;
}

}  // namespace zentrel::accounting
