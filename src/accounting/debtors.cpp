/*
 * Works out what customers who buy on account owe and records their repayments. loadCreditSales
 * reads each live account sale with what is still owed after till payments and return credit, and
 * paidByCustomer totals repayments. GetDebtors and GetDebtorDetail combine the two per customer;
 * the detail view spreads repayments over sales oldest first. RecordDebtorPayment runs in one
 * write transaction: it returns a repayment already stored under the same client UID, caps the
 * amount at the outstanding balance, posts a journal entry from receivables 1200 to the money
 * account, and stores the repayment linked to that entry.
 */
#include "accounting/debtors.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "accounting/ledger.h"
#include "accounting/postings.h"
#include "core/money.h"
#include "db/mapper.h"
#include "db/schema_builder.h"
#include "db/sqlite.h"
#include "models/ids.h"
#include "services/stock_journal.h"
#include "services/tender.h"

namespace zentrel::accounting {

// Column mapping for DebtorSummary rows, built on first call and reused afterwards.
const db::TableSpec& DebtorSummary::Spec() {
  using R = DebtorSummary;
  static const db::TableSpec spec = db::SchemaBuilder<R>("DebtorSummary")
                                        .Field("CustomerID", &R::CustomerID)
                                        .Field("Name", &R::Name)
                                        .Field("Phone", &R::Phone)
                                        .Field("Email", &R::Email)
                                        .Field("CreditTotal", &R::CreditTotal)
                                        .Field("PaidTotal", &R::PaidTotal)
                                        .Field("Outstanding", &R::Outstanding)
                                        .Field("CreditSaleCount", &R::CreditSaleCount)
                                        .Field("OldestUnpaidDate", &R::OldestUnpaidDate)
                                        .Field("LastCreditDate", &R::LastCreditDate)
                                        .Field("DaysOutstanding", &R::DaysOutstanding)
                                        .Build();
  return spec;
}

namespace {

// Balances at or below one kobo count as settled.
constexpr double kKobo = 0.01;

// The owed amount of every credit sale. A return's credit beyond the money it handed back
// comes off the debt, the money handed back repays what the customer had paid: the same split
// the return's ledger booking makes between the tender and receivables.
constexpr const char* kCreditSalesSQL =
    "SELECT s.id, s.customer_id, COALESCE(s.customer_name, ''), COALESCE(s.customer_phone, ''),"
    " COALESCE(s.customer_email, ''),"
    " s.total_amount - COALESCE(s.amount_paid, 0) - COALESCE((SELECT SUM(MAX("
    "   COALESCE(r.total_refund, 0) - COALESCE(r.cash_refunded, 0), 0))"
    "   FROM sale_returns r WHERE r.sale_id = s.id), 0) AS owed,"
    " s.created_at, COALESCE(s.branch_id, 0)"
    " FROM sales s"
    " WHERE lower(s.payment_method) = 'account' AND s.voided_at IS NULL"
    " AND lower(COALESCE(s.status, '')) NOT IN ('voided', 'cancelled')"
    " AND s.customer_id > 0";

// An unparseable stamp becomes a default Time rather than an error.
Time parseStamp(const std::string& text) {
  auto t = Time::Parse(text);
  return t ? *t : Time();
}

// Strips spaces, tabs, CR and LF at both ends; all-blank text becomes empty.
std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Reads an integer or real column value as a double; any other kind counts as 0.
double numberOf(const db::Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return 0;
}

// Whether any repayment or journal entry already carries this reference.
Result<bool> referenceTaken(db::Connection& conn, const std::string& reference) {
  // Both tables are counted because a repayment's reference is also given to its journal entry, so
  // a value already used by either is taken.
  ASSIGN_OR_RETURN(db::Value n,
                   conn.Scalar("SELECT (SELECT count(*) FROM debtor_payments WHERE reference = ?)"
                               " + (SELECT count(*) FROM journal_entries WHERE reference = ?)",
                               {db::V(reference), db::V(reference)}));
  return numberOf(n) > 0;
}

// The next receipt number of this terminal: one more than the receipts it has made, moved on
// past any number already taken (a pulled copy, a hand-made reference).
Result<std::string> nextReceiptNumber(db::Connection& conn, const std::string& terminalID) {
  // For example, terminal "till-01" gives the prefix DEBT-TILL01-. With 3 receipts already
  // carrying that prefix the first candidate is DEBT-TILL01-0004, moving on to 0005 if that one is
  // taken.
  const std::string prefix = "DEBT-" + terminalMarker(terminalID) + "-";
  ASSIGN_OR_RETURN(db::Value made,
                   conn.Scalar("SELECT count(*) FROM debtor_payments WHERE substr(reference, 1, ?) = ?",
                               {db::V(static_cast<int64_t>(prefix.size())), db::V(prefix)}));
  // The loop stops at the first free number; %04lld pads to four digits and prints wider numbers
  // in full.
  for (int64_t n = static_cast<int64_t>(numberOf(made)) + 1;; ++n) {
    std::string candidate = prefix + Format("%04lld", static_cast<long long>(n));
    ASSIGN_OR_RETURN(bool taken, referenceTaken(conn, candidate));
    if (!taken) return candidate;
  }
}

// The tender a repayment was taken in; a method that mentions a bank or a transfer ("Bank
// Transfer", "GTBank") is a transfer.
services::Tender repaymentTender(const std::string& method) {
  // ClassifyTender's answer is kept when it recognises the method; only an unrecognised method is
  // searched for the words.
  const services::Tender t = services::ClassifyTender(method);
  if (t != services::Tender::kOther) return t;
  const std::string word = services::NormaliseTenderWord(method);
  if (word.find("bank") != std::string::npos || word.find("transfer") != std::string::npos) {
    return services::Tender::kTransfer;
  }
  return t;
}

std::string customerName(const models::Customer& c) {
  // A blank name falls back to "customer #" and the id, for messages and the entry's description.
  return trimmed(c.Name).empty() ? "customer #" + std::to_string(c.ID) : c.Name;
}

}  // namespace

Status EnsureDebtorIndexes(db::Connection& conn) {
  // The partial index's condition is written exactly as in the credit-sale query's payment-method
  // filter.
  return conn.Exec(
      "CREATE INDEX IF NOT EXISTS idx_sales_on_account ON sales (customer_id, created_at)"
      " WHERE lower(payment_method) = 'account'");
}

// Keeps letters and digits only, upper-cased, at most 8. For example, "pos-terminal-2" gives
// POSTERMI, and an ID with none of them gives TERM.
std::string terminalMarker(const std::string& terminalID) {
  std::string out;
  for (char c : terminalID) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) continue;
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (out.size() == 8) break;
  }
  return out.empty() ? "TERM" : out;
}

Result<std::vector<CreditSale>> loadCreditSales(db::Connection& conn, uint64_t branch,
                                                uint64_t customer) {
  // The branch and customer filters are added only when non-zero.
  std::string sql = kCreditSalesSQL;
  std::vector<db::Value> args;
  if (branch != 0) {
    sql += " AND s.branch_id = ?";
    args.push_back(db::V(branch));
  }
  if (customer != 0) {
    sql += " AND s.customer_id = ?";
    args.push_back(db::V(customer));
  }
  ASSIGN_OR_RETURN(db::Statement st, conn.Prepare(sql));
  RETURN_IF_ERROR(st.BindAll(args));
  std::vector<CreditSale> out;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) break;
    CreditSale s;
    s.Owed = RoundKobo(st.Real(5));
    // Sales owing one kobo or less (paid at the till or returned) are left out.
    if (s.Owed <= kKobo) continue;
    s.SaleID = st.Text(0);
    s.CustomerID = static_cast<uint64_t>(st.Int(1));
    s.Name = st.Text(2);
    s.Phone = st.Text(3);
    s.Email = st.Text(4);
    s.CreatedAt = parseStamp(st.Text(6));
    s.BranchID = static_cast<uint64_t>(st.Int(7));
    out.push_back(std::move(s));
  }
  // Oldest sale first; the stable sort keeps the query's order among equal stamps.
  std::stable_sort(out.begin(), out.end(), [](const CreditSale& a, const CreditSale& b) {
    return a.CreatedAt < b.CreatedAt;
  });
  return out;
}

Result<std::map<uint64_t, double>> paidByCustomer(db::Connection& conn, uint64_t branch) {
  std::string sql = "SELECT customer_id, SUM(amount) FROM debtor_payments";
  std::vector<db::Value> args;
  if (branch != 0) {
    // With a branch, a repayment counts when its sale belongs to that branch, or, when it names no
    // sale, when it was taken at that branch.
    sql +=
        " WHERE (COALESCE(sale_id, '') <> '' AND sale_id IN (SELECT id FROM sales WHERE branch_id = ?))"
        " OR (COALESCE(sale_id, '') = '' AND branch_id = ?)";
    args = {db::V(branch), db::V(branch)};
  }
  sql += " GROUP BY customer_id";
  ASSIGN_OR_RETURN(db::Statement st, conn.Prepare(sql));
  RETURN_IF_ERROR(st.BindAll(args));
  std::map<uint64_t, double> out;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) break;
    out[static_cast<uint64_t>(st.Int(0))] = RoundKobo(st.Real(1));
  }
  return out;
}

Result<std::vector<DebtorSummary>> GetDebtors(db::Connection& conn, uint64_t branch,
                                              const Time& now) {
  // Outstanding is the sum of the owed sales less the repayments. For example, sales owing 5,000
  // and 3,000 with 6,000 repaid give 2,000.
  ASSIGN_OR_RETURN(std::vector<CreditSale> sales, loadCreditSales(conn, branch));
  std::map<uint64_t, DebtorSummary> byCustomer;
  for (const auto& s : sales) {
    auto [it, first] = byCustomer.try_emplace(s.CustomerID);
    DebtorSummary& d = it->second;
    // A customer's first sale fills the contact fields from the sale's copies.
    if (first) {
      d.CustomerID = s.CustomerID;
      d.Name = s.Name;
      d.Phone = s.Phone;
      d.Email = s.Email;
      d.OldestUnpaidDate = s.CreatedAt;
      d.LastCreditDate = s.CreatedAt;
    }
    d.CreditTotal = RoundKobo(d.CreditTotal + s.Owed);
    ++d.CreditSaleCount;
    d.OldestUnpaidDate = std::min(d.OldestUnpaidDate, s.CreatedAt);
    d.LastCreditDate = std::max(d.LastCreditDate, s.CreatedAt);
  }
  // A failed read of repayments or customers leaves the figures without them.
  auto paid = paidByCustomer(conn, branch);
  // Contact details from the customer record replace those from the sale when they are not blank.
  if (auto customers = db::Query<models::Customer>(conn).All(); customers.ok()) {
    for (const auto& c : *customers) {
      auto it = byCustomer.find(c.ID);
      if (it == byCustomer.end()) continue;
      if (!trimmed(c.Name).empty()) it->second.Name = c.Name;
      if (!trimmed(c.Phone).empty()) it->second.Phone = c.Phone;
      if (!trimmed(c.Email).empty()) it->second.Email = c.Email;
    }
  }
  std::vector<DebtorSummary> out;
  for (auto& [id, d] : byCustomer) {
    if (paid.ok()) {
      if (auto p = paid->find(id); p != paid->end()) d.PaidTotal = p->second;
    }
    d.Outstanding = RoundKobo(d.CreditTotal - d.PaidTotal);
    // Customers whose repayments cover their credit are left out.
    if (d.Outstanding <= kKobo) continue;
    // Days are whole 24-hour spans since the oldest owed sale: 50 hours gives 2, and a stamp later
    // than now gives 0.
    const int64_t hours = (now.UnixSeconds() - d.OldestUnpaidDate.UnixSeconds()) / 3600;
    d.DaysOutstanding = static_cast<int>(std::max<int64_t>(hours / 24, 0));
    out.push_back(std::move(d));
  }
  // Largest balance first, then the oldest debt.
  std::sort(out.begin(), out.end(), [](const DebtorSummary& a, const DebtorSummary& b) {
    if (a.Outstanding != b.Outstanding) return a.Outstanding > b.Outstanding;
    return a.OldestUnpaidDate < b.OldestUnpaidDate;
  });
  return out;
}

Result<nlohmann::json> GetDebtorDetail(db::Connection& conn, uint64_t branch,
                                       uint64_t customerID) {
  if (customerID == 0) return Errorf("a customer is required");
  ASSIGN_OR_RETURN(std::vector<CreditSale> sales, loadCreditSales(conn, branch, customerID));
  std::string where = "customer_id = ?";
  std::vector<db::Value> args = {db::V(customerID)};
  if (branch != 0) {
    where +=
        " AND ((COALESCE(sale_id, '') <> '' AND sale_id IN (SELECT id FROM sales WHERE branch_id = ?))"
        " OR (COALESCE(sale_id, '') = '' AND branch_id = ?))";
    args.push_back(db::V(branch));
    args.push_back(db::V(branch));
  }
  // Repayments newest first, filtered by the same branch rule as paidByCustomer.
  auto payments = db::Query<models::DebtorPayment>(conn)
                      .Where(where, args)
                      .Order("payment_date DESC, id DESC")
                      .All();
  double paidTotal = 0;
  nlohmann::json paymentRows = nlohmann::json::array();
  // A failed read of repayments leaves paid_total at 0 and no payment rows, rather than failing
  // the call.
  if (payments.ok()) {
    for (const auto& p : *payments) {
      paidTotal = RoundKobo(paidTotal + p.Amount);
      paymentRows.push_back({{"id", p.ID},
                             {"date", DocDate(p.PaymentDate)},
                             {"amount", p.Amount},
                             {"payment_method", p.PaymentMethod},
                             {"reference", p.Reference},
                             {"notes", p.Notes}});
    }
  }
  double creditTotal = 0;
  // Repayments are applied to sales oldest first. With 6,000 paid and sales owing 5,000 then
  // 3,000, the first shows paid 5,000 and outstanding 0, the second paid 1,000 and outstanding
  // 2,000.
  double left = paidTotal;
  nlohmann::json saleRows = nlohmann::json::array();
  for (const auto& s : sales) {
    creditTotal = RoundKobo(creditTotal + s.Owed);
    const double share = RoundKobo(std::min(left, s.Owed));
    left = RoundKobo(left - share);
    saleRows.push_back({{"sale_id", s.SaleID},
                        {"date", DocDate(s.CreatedAt)},
                        {"amount", s.Owed},
                        {"paid", share},
                        {"outstanding", RoundKobo(s.Owed - share)},
                        {"branch_id", s.BranchID}});
  }
  return nlohmann::json{{"customer_id", customerID},
                        {"credit_total", creditTotal},
                        {"paid_total", paidTotal},
                        {"outstanding", RoundKobo(creditTotal - paidTotal)},
                        {"sales", std::move(saleRows)},
                        {"payments", std::move(paymentRows)}};
}

Result<models::DebtorPayment> RecordDebtorPayment(const db::DbPtr& db, const RepaymentInput& in) {
  if (!db) return db::errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db->Acquire());
  db::Connection& conn = *lease;
  // Every read that decides the repayment and both writes are in one write transaction:
  // two tills repaying the same debt at once are taken one after the other.
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));

  // A blank client UID gets a fresh one, so only a UID supplied by the caller lets a resend find
  // the earlier repayment.
  const std::string clientUID = trimmed(in.ClientUID).empty() ? models::NewUUID() : trimmed(in.ClientUID);
  auto existing =
      db::Query<models::DebtorPayment>(conn).Where("client_uid = ?", {db::V(clientUID)}).First();
  // A repayment already stored under this UID is returned as it is when it belongs to the same
  // customer, so a resend records nothing twice.
  if (existing.ok()) {
    if (existing->CustomerID != in.CustomerID) {
      return Errorf("this repayment was already recorded for another customer");
    }
    return std::move(existing).value();
  }
  if (!db::IsNotFound(existing.error())) return existing.error();

  if (in.CustomerID == 0) return Errorf("a customer is required");
  const double requested = RoundKobo(in.Amount);
  // The amount is rounded first; the negated test also refuses NaN.
  if (!(requested > 0)) return Errorf("the repayment amount must be greater than zero");
  auto customer = db::FindByID<models::Customer>(conn, in.CustomerID);
  if (!customer.ok()) {
    if (db::IsNotFound(customer.error())) return Errorf("customer not found");
    return customer.error();
  }
  // Only money moves a debt: a repayment "on account" or into a split would book nothing real.
  const services::Tender tender = repaymentTender(in.PaymentMethod);
  if (!services::IsMoneyTender(tender)) {
    return Errorf("a repayment is taken in cash, card or transfer, not \"%s\"",
                  in.PaymentMethod.c_str());
  }

  // Outstanding here uses every branch's sales and all of the customer's repayments, not a
  // branch-filtered view.
  ASSIGN_OR_RETURN(std::vector<CreditSale> sales, loadCreditSales(conn, 0, in.CustomerID));
  double owed = 0;
  for (const auto& s : sales) owed = RoundKobo(owed + s.Owed);
  ASSIGN_OR_RETURN(db::Value repaid,
                   conn.Scalar("SELECT COALESCE(SUM(amount), 0) FROM debtor_payments WHERE customer_id = ?",
                               {db::V(in.CustomerID)}));
  const double outstanding = RoundKobo(owed - numberOf(repaid));
  if (outstanding <= kKobo) {
    return Errorf("%s has no outstanding balance", customerName(*customer).c_str());
  }
  // The amount is capped: requesting 10,000 against 7,500 outstanding records 7,500.
  const double amount = std::min(requested, outstanding);

  Ledger ledger(db, conn);
  // The money account is the settlement account of the tender; 1200 is receivables.
  auto money = ledger.PostingAccount(services::SettlementCodeOf(tender));
  auto receivable = ledger.PostingAccount("1200");
  if (!money.ok() || !receivable.ok()) {
    return Errorf("chart of accounts is missing the cash or receivable account");
  }

  ASSIGN_OR_RETURN(auto cfg, services::stock::LoadTenantConfig(conn));
  std::string reference = trimmed(in.Reference);
  if (reference.empty()) {
    // Without a tenant configuration the terminal ID is empty, so the marker becomes TERM.
    ASSIGN_OR_RETURN(reference, nextReceiptNumber(conn, cfg ? cfg->TerminalID : ""));
  } else {
    ASSIGN_OR_RETURN(bool taken, referenceTaken(conn, reference));
    if (taken) return Errorf("the reference %s is already in use", reference.c_str());
  }

  // A branch of 0, or no configuration, posts the entry without a branch.
  const std::optional<uint64_t> branch =
      cfg && cfg->BranchID != 0 ? std::optional<uint64_t>(cfg->BranchID) : std::nullopt;
  // Debits the money account and credits receivables by the capped amount, dated on the ledger's
  // current day.
  auto entry = ledger.postForBranchWithUID(
      "", branch, DocDate(ledger.Now()), reference, "Debtor repayment: " + customerName(*customer),
      {LineInput{money->ID, amount, 0}, LineInput{receivable->ID, 0, amount}});
  if (!entry.ok()) return Wrapf(entry.error(), "journal posting failed");

  models::DebtorPayment p;
  p.ClientUID = clientUID;
  p.TenantID = cfg ? cfg->TenantID : 0;
  p.BranchID = cfg ? cfg->BranchID : 0;
  p.CustomerID = in.CustomerID;
  // The repayment is linked to the customer's oldest owed sale, which decides which branch the
  // branch filters count it under.
  p.SaleID = sales.empty() ? "" : sales.front().SaleID;
  p.Amount = amount;
  p.PaymentDate = ledger.Now();
  p.PaymentMethod = services::NormaliseTenderWord(in.PaymentMethod);
  p.Reference = reference;
  p.Notes = in.Notes;
  p.RecordedByID = in.RecordedByID;
  p.JournalEntryID = entry->ID;
  RETURN_IF_ERROR(db::Create(conn, p));
  // Committed only after both the entry and the repayment are written, so they are committed
  // together.
  RETURN_IF_ERROR(tx->Commit());
  return p;
}

}  // namespace zentrel::accounting
