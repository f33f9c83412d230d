// The debtors book: who owes what on credit sales, one customer's credit sales and
// repayments, and the recording of a repayment with its ledger entry.
//
// A credit sale is a sale taken "account" with a customer that was neither voided nor
// cancelled. What it owes is its total, less what was paid at the till, less the part of each
// return that was not handed back as money (the money handed back on a return repays what was
// paid, not what is owed). Sales owing a kobo or less are left out. Repayments are not tied to
// one sale: a customer's repayments are spread over the credit sales oldest first.
//
// A repayment and its journal entry ("Debtor repayment: <name>", debit cash or bank, credit
// receivables) are written in one transaction, so neither exists without the other. Each
// repayment carries a client UID chosen by the caller: recording the same UID again answers
// the repayment already stored and records nothing, so a retry after a lost answer is safe.
// A receipt number made here is "DEBT-<terminal marker>-<n>", n counting this terminal's own
// receipts, so receipts of different terminals never meet and two made in the same second
// differ.
//
// Thread-safety: plain functions over the caller's connection or database handle; the
// recording runs in a BEGIN IMMEDIATE transaction, so SQLite serialises concurrent ones.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/timeutil.h"
#include "db/database.h"
#include "models/sales.h"

namespace zentrel::accounting {

// One row of the debtors list.
struct DebtorSummary {
  uint64_t CustomerID = 0;
  std::string Name;
  std::string Phone;
  std::string Email;
  double CreditTotal = 0;
  double PaidTotal = 0;
  double Outstanding = 0;
  int CreditSaleCount = 0;
  Time OldestUnpaidDate;
  Time LastCreditDate;
  int DaysOutstanding = 0;

  static const db::TableSpec& Spec();
};

// One credit sale with what it still owes before repayments.
struct CreditSale {
  std::string SaleID;
  uint64_t CustomerID = 0;
  std::string Name;
  std::string Phone;
  std::string Email;
  double Owed = 0;
  Time CreatedAt;
  uint64_t BranchID = 0;
};

// Credit sales owing more than a kobo, oldest first; `branch` 0 for all branches,
// `customer` 0 for all customers.
Result<std::vector<CreditSale>> loadCreditSales(db::Connection& conn, uint64_t branch,
                                                uint64_t customer = 0);
// Repayments per customer that count for `branch` (0: all): those naming a sale of that
// branch, or naming none and recorded there.
Result<std::map<uint64_t, double>> paidByCustomer(db::Connection& conn, uint64_t branch);

// The debtors list of `branch` (0: all), largest outstanding first, equal amounts oldest
// first. `now` gives the days outstanding.
Result<std::vector<DebtorSummary>> GetDebtors(db::Connection& conn, uint64_t branch,
                                              const Time& now);
// One customer's credit sales (each with its share of the repayments, oldest first) and
// repayments (newest first) in `branch` (0: all), as the debtors screen shows them.
Result<nlohmann::json> GetDebtorDetail(db::Connection& conn, uint64_t branch,
                                       uint64_t customerID);

struct RepaymentInput {
  uint64_t CustomerID = 0;
  double Amount = 0;
  std::string PaymentMethod;  // a money tender: cash, card, transfer, bank, pos, online
  std::string Reference;      // blank: a receipt number is made
  std::string Notes;
  std::string ClientUID;      // the caller's identity of this repayment; blank: a new one
  uint64_t RecordedByID = 0;
};

// Records a repayment with its journal entry in one transaction, after the checks: a
// customer, a positive amount, a known customer, a money tender, an outstanding balance
// (over all branches; an amount above it is cut to it), the cash or bank account and 1200 in
// the chart, and a reference no other repayment carries. Answers the stored repayment, or
// the one already stored under the same client UID.
Result<models::DebtorPayment> RecordDebtorPayment(const db::DbPtr& db, const RepaymentInput& in);

// The index the debtors book reads credit sales by: sales on account by customer and time
// (a partial index, so it costs nothing on the other sales), created when missing.
Status EnsureDebtorIndexes(db::Connection& conn);

// The upper-case terminal marker of receipt numbers: the first eight letters and digits of
// the terminal's ID ("TERM" when it has none).
std::string terminalMarker(const std::string& terminalID);

}  // namespace zentrel::accounting
