// Payables and receivables: suppliers (vendors) and their bills, and customer invoices made
// outside the till, with their payments, voids and ageing.
//
// A bill is drafted with lines booked to expense or asset accounts, posted (raising accounts
// payable, 2100), paid in one or more payments, or voided; an invoice likewise with revenue
// lines, "sent" (raising receivables, 1200), paid in receipts, and "overdue" once its due day
// has passed. Each of create, post, pay and void is one BEGIN IMMEDIATE transaction holding
// the document's change and its journal entry (a Ledger bound to that connection), so a
// document never stands without its entry or an entry without its document. A posting whose
// reference already exists is refused rather than made twice.
//
// References are "<BILL|INV>-<terminal marker>-<n>", n counted inside the writing
// transaction over this terminal's references, and unique in the table (a unique index over
// the references that are not blank, made before the first document is written): two
// terminals, or two documents made at once, never share one.
//
// Days: a due day "YYYY-MM-DD" is held as local noon of that day and compared by calendar
// day, so a document is overdue on the same day in every time zone. Instants (document and
// payment dates against an as-at day) are compared as dates through julianday(...).
//
// Only posted documents can be paid, by an amount above zero (cut to what is owed). A posted
// document without payments is voided by reversing its entry in the same transaction; one
// with payments must have them reversed first, so 2100 and 1200 always equal the ageing.
// Drafts are not owed and are never in an ageing.
//
// Thread-safety: a Payables is a thin value over the database handle; each call takes its
// own pooled connection, and writes are serialised by SQLite.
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

// One line of a new bill or invoice (JSON description, quantity, unit_price, account_id).
struct DocItemInput {
  std::string Description;
  double Quantity = 0;
  double UnitPrice = 0;
  uint64_t AccountID = 0;
};
void to_json(nlohmann::json& j, const DocItemInput& item);
void from_json(const nlohmann::json& j, DocItemInput& item);
using BillItemInput = DocItemInput;
using ARInvoiceItemInput = DocItemInput;

// The ledger account a document payment moves money through: "bank" or "transfer" in the
// method selects 1060; otherwise the account the sale postings settle that tender to when it
// is money (cash 1030; card, online 1060); any other word, and none, is cash (1030).
std::string DocumentMoneyAccountCode(const std::string& paymentMethod);

// The terminal's marker in references: its id without "-", upper-cased, eight characters.
std::string ReferenceMarker(const std::string& terminalID);

// The unique indexes of bill and invoice references (blank ones left out), made when
// missing; every create makes sure of them inside its transaction.
Status EnsureDocumentIndexes(db::Connection& conn);

// Reads a bill's lines from CSV text (header, then description, quantity, unit price and an
// optional account code); "invalid CSV: ..." when the records do not all have the header's
// number of fields.
Result<std::vector<BillItemInput>> ParseBillCSV(const db::DbPtr& db, const std::string& text);

class Payables {
 public:
  explicit Payables(db::DbPtr db) : db_(std::move(db)) {}

  // ---- Vendors ----
  Result<models::Vendor> CreateVendor(const std::string& name, const std::string& contact,
                                      const std::string& phone, const std::string& email,
                                      const std::string& address, const std::string& taxID);
  Result<std::vector<models::Vendor>> GetVendors() const;
  Status DeleteVendor(uint64_t vendorID);

  // ---- Bills ----
  // `dueDay` "YYYY-MM-DD"; empty or unreadable is 30 days from today. `branch` empty takes
  // the terminal's branch.
  Result<models::Bill> CreateBill(uint64_t vendorID, const std::string& description,
                                  const std::string& dueDay,
                                  const std::vector<BillItemInput>& items,
                                  std::optional<uint64_t> branch);
  Result<models::Bill> PostBill(uint64_t billID, uint64_t userID);
  Result<models::Bill> PayBill(uint64_t billID, double amount, const std::string& method,
                               const std::string& reference);
  Result<models::Bill> VoidBill(uint64_t billID);
  // Newest first; `status` "" or "all" lists every status, `vendor` "" or "0" every vendor,
  // `branch` 0 every branch.
  Result<std::vector<models::Bill>> GetBills(const std::string& status, const std::string& vendor,
                                             uint64_t branch) const;
  // {"as_at", "buckets": {current, 1_30, 31_60, 61_90, over_90}, "rows": [...]}, as at the
  // end of the local day `asAt` (today when empty).
  Result<nlohmann::json> APAging(const std::string& asAt, uint64_t branch) const;

  // ---- Invoices ----
  Result<models::ARInvoice> CreateARInvoice(int64_t customerID, const std::string& description,
                                            const std::string& dueDay,
                                            const std::vector<ARInvoiceItemInput>& items,
                                            std::optional<uint64_t> branch);
  Result<models::ARInvoice> PostARInvoice(uint64_t invoiceID, uint64_t userID);
  Result<models::ARInvoice> ReceiveARPayment(uint64_t invoiceID, double amount,
                                             const std::string& method,
                                             const std::string& reference);
  Result<models::ARInvoice> VoidARInvoice(uint64_t invoiceID);
  // Marks sent and part-paid invoices past their due day "overdue" first.
  Result<std::vector<models::ARInvoice>> GetARInvoices(const std::string& status,
                                                       int64_t customerID, uint64_t branch);
  Result<nlohmann::json> ARAging(const std::string& asAt, uint64_t branch) const;

 private:
  db::DbPtr db_;
};

}  // namespace zentrel::accounting
