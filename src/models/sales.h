// Selling records: sales and their lines, returns with their returned and replacement
// lines, held carts, customers, cash shifts, staff time cards, layaways and their
// payments, and repayments of credit sales.
//
// Money fields are rounded to the kobo by each record's save hook where the record says so
// (see the Spec() definitions in sales.cpp); the hooks run on insert and whole-record save,
// never on db::UpdateColumns, so code that updates money columns one by one rounds the
// values itself.
//
// Records that synchronise carry SyncedAt (null while a change awaits upload) and, for
// some, SyncVersion (raised by one with every local change after creation).
//
// Thread-safety: records are plain values; Spec() is built once and then only read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/timeutil.h"
#include "db/schema.h"

namespace zentrel::models {

// One line of a sale.
struct SaleItem {
  uint64_t ID = 0;
  std::string SaleID;
  uint64_t VariantID = 0;
  std::string ProductName;  // copied at sale time, as are the variant name and SKU
  std::string VariantName;
  std::string SKU;
  int Quantity = 0;
  int ReturnedQuantity = 0;  // units of this line already returned
  double BasePrice = 0;      // catalogue price at sale time
  double Price = 0;          // unit price charged
  double UnitCost = 0;       // variant cost price at sale time
  double UpsellAmount = 0;   // (Price - BasePrice) x Quantity when charged above, else 0

  static const db::TableSpec& Spec();
};

// One completed transaction. The key is text: a random UUID for a sale made at a till,
// "EXC-" and a UUID for the new sale of an exchange, the cloud's ID for a downloaded sale.
struct Sale {
  std::string ID;
  uint64_t BranchID = 0;
  std::string TerminalID;
  std::string TerminalName;
  std::string Channel;  // "terminal" for sales made at a till
  std::optional<Time> VoidedAt;
  std::string VoidedBy;  // user name of who voided it
  std::string VoidReason;
  uint64_t SalesRepID = 0;
  std::string SalesRepName;
  std::optional<uint64_t> CustomerID;  // null for a walk-in sale
  std::string CustomerName;            // copied from the customer, as are phone and email
  std::string CustomerPhone;
  std::string CustomerEmail;
  std::string PaymentMethod;     // the tender word; "split" or "account" for those kinds
  std::string PaymentBreakdown;  // JSON text for "split" and "account" sales, else empty
  double AmountPaid = 0;
  double Subtotal = 0;
  double Discount = 0;
  double VAT = 0;
  double TotalAmount = 0;
  double TotalUpsell = 0;
  std::string Status;  // "Completed", "Voided", "Refunded", "Partially Refunded", "Exchanged"
  std::string PaymentStatus;    // only for sales received from the cloud
  std::vector<SaleItem> Items;  // loaded on request
  std::optional<Time> SyncedAt;
  int SyncVersion = 0;
  Time CreatedAt;  // the sale's time

  static const db::TableSpec& Spec();
};

// A line of goods brought back in a return. Disposition is "restock" or "damaged".
struct SaleReturnItem {
  uint64_t ID = 0;
  uint64_t ReturnID = 0;
  uint64_t SaleItemID = 0;
  uint64_t VariantID = 0;
  std::string ProductName;
  std::string VariantName;
  std::string SKU;
  int Quantity = 0;
  double UnitPrice = 0;
  std::string Disposition;

  static const db::TableSpec& Spec();
};

// A replacement line handed out in an exchange.
struct SaleExchangeItem {
  uint64_t ID = 0;
  uint64_t ReturnID = 0;
  uint64_t VariantID = 0;
  std::string ProductName;
  std::string VariantName;
  std::string SKU;
  int Quantity = 0;
  double UnitPrice = 0;
  double UnitCost = 0;

  static const db::TableSpec& Spec();
};

// One refund or exchange against a sale.
struct SaleReturn {
  uint64_t ID = 0;
  std::string ClientUID;  // identifies the return across terminals and in the ledger
  std::optional<Time> SyncedAt;
  std::string TerminalID;
  uint64_t BranchID = 0;
  std::string SaleID;
  uint64_t SalesRepID = 0;    // user who took the return
  uint64_t ApprovedByID = 0;  // user who authorised the refund; 0 when none was needed
  double TotalRefund = 0;     // value credited for the returned goods
  double CashRefunded = 0;    // the part of it handed back as money
  std::string PaymentMethod;
  std::string Reason;
  std::vector<SaleReturnItem> Items;               // loaded on request
  std::vector<SaleExchangeItem> ReplacementItems;  // loaded on request
  Time CreatedAt;

  static const db::TableSpec& Spec();
};

// One line of a held cart.
struct HeldCartItem {
  uint64_t ID = 0;
  std::string HeldCartID;
  uint64_t ProductID = 0;
  uint64_t VariantID = 0;
  int Quantity = 0;
  double Price = 0;

  static const db::TableSpec& Spec();
};

// A parked cart, kept across restarts. A label starting with U+1F4F1 (mobile phone) marks
// an order placed from a phone. Its items are deleted explicitly before the cart.
struct HeldCart {
  std::string ID;  // random UUID
  std::string Label;
  Time HeldAt;
  std::optional<uint64_t> CustomerID;
  std::string PaymentMethod;
  std::vector<HeldCartItem> Items;  // loaded on request
  Time CreatedAt;
  Time UpdatedAt;

  static const db::TableSpec& Spec();
};

// A manager's PIN typed at the till to let the signed-in cashier do one thing their role does
// not allow (a discount, a price below the catalogue's, a void): who asked, who approved,
// what for, and the sale it was used on.
struct TillApproval {
  uint64_t ID = 0;
  std::string Action;  // "sales:discount", "sales:price_override" or "void"
  uint64_t ApproverID = 0;
  std::string ApproverName;
  uint64_t UserID = 0;  // the cashier it was granted to
  std::string UserName;
  std::string SaleID;
  std::string Detail;  // what was approved, in words ("discount 500.00")
  Time CreatedAt;

  static const db::TableSpec& Spec();
};

// The carts a user had open at the till, kept so that a reload or a sign-out loses none of
// them: the till's own JSON, one row per user, replaced whole on every change.
struct OpenCartSet {
  uint64_t UserID = 0;
  std::string Carts;  // JSON array, as the till wrote it
  Time UpdatedAt;

  static const db::TableSpec& Spec();
};

// Deleted for good when deleted. Gender and Birthday hold the normalised forms
// (NormaliseGender, NormaliseBirthday in core/normalise.h).
struct Customer {
  uint64_t ID = 0;
  std::string Name;
  std::string Email;
  std::string Phone;
  std::string Notes;
  std::string Gender;    // "", "male" or "female"
  std::string Birthday;  // "" or "MM-DD"
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> SyncedAt;

  static const db::TableSpec& Spec();
};

// A cashier's spell at the till, from opening float to cash count.
struct Shift {
  uint64_t ID = 0;
  std::string CloudUID;
  uint64_t TenantID = 0;
  uint64_t BranchID = 0;
  std::string TerminalID;
  uint64_t UserID = 0;
  std::string UserName;
  double OpeningFloat = 0;
  double ExpectedCash = 0;     // opening float plus net cash taken
  double ActualCash = 0;       // counted at closing
  double ShortageOverage = 0;  // actual minus expected
  double TotalSales = 0;
  double TotalCashSales = 0;
  double TotalCardSales = 0;
  double TotalTransferSales = 0;
  double TotalRefunds = 0;  // handed back or credited by returns taken at the till in the shift
  std::string Status = "open";  // "open" or "closed"
  bool IsAutoClosed = false;
  std::string AutoCloseReason;
  bool NeedsCashReconciliation = false;  // set by an automatic close until the cash is counted
  std::string Notes;
  Time OpenedAt;
  std::optional<Time> ClosedAt;
  std::optional<Time> SyncedAt;
  int SyncVersion = 0;

  static const db::TableSpec& Spec();
};

// One attendance interval of a user.
struct TimeCard {
  uint64_t ID = 0;
  std::string CloudUID;
  uint64_t TenantID = 0;
  uint64_t BranchID = 0;
  std::string TerminalID;
  uint64_t UserID = 0;
  std::string UserName;
  Time ClockIn;
  std::optional<Time> ClockOut;  // null while clocked in
  std::string Duration;          // "<hours>h <minutes>m"
  Time CreatedAt;
  std::optional<Time> SyncedAt;
  int SyncVersion = 0;

  static const db::TableSpec& Spec();
};

// A line of goods set aside in a layaway.
struct LayawayItem {
  uint64_t ID = 0;
  uint64_t LayawayID = 0;
  uint64_t VariantID = 0;
  std::string ProductName;
  std::string VariantName;
  std::string SKU;
  int Quantity = 0;
  double Price = 0;
  double UnitCost = 0;

  static const db::TableSpec& Spec();
};

// One instalment paid towards a layaway.
struct LayawayPayment {
  uint64_t ID = 0;
  uint64_t LayawayID = 0;
  double Amount = 0;
  std::string PaymentMethod;
  std::string Reference;
  std::string Notes;
  bool IsDeposit = false;
  uint64_t RecordedByID = 0;
  std::optional<uint64_t> JournalEntryID;
  Time PaymentDate;
  Time CreatedAt;

  static const db::TableSpec& Spec();
};

// Goods set aside for a customer who pays in instalments.
struct Layaway {
  uint64_t ID = 0;
  std::string ClientUID;
  uint64_t TenantID = 0;
  uint64_t BranchID = 0;
  std::string Reference;
  uint64_t CustomerID = 0;
  std::string CustomerName;
  std::string CustomerPhone;
  std::string CustomerEmail;
  uint64_t SalesRepID = 0;
  std::string SalesRepName;
  double Subtotal = 0;
  double Discount = 0;
  double VAT = 0;
  double TotalAmount = 0;
  double AmountPaid = 0;
  std::string Status = "active";
  std::string CompletedSaleID;
  std::optional<Time> CompletedAt;
  std::optional<Time> CancelledAt;
  uint64_t CancelledByID = 0;
  std::string CancelReason;
  double CancelRefunded = 0;
  double CancelForfeited = 0;
  std::vector<LayawayItem> Items;        // loaded on request
  std::vector<LayawayPayment> Payments;  // loaded on request
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> SyncedAt;

  static const db::TableSpec& Spec();
};

// A repayment against a credit sale.
struct DebtorPayment {
  uint64_t ID = 0;
  std::string ClientUID;
  uint64_t TenantID = 0;
  uint64_t BranchID = 0;
  uint64_t CustomerID = 0;
  std::optional<Time> SyncedAt;
  std::string SaleID;
  double Amount = 0;
  Time PaymentDate;
  std::string PaymentMethod;
  std::string Reference;
  std::string Notes;
  uint64_t RecordedByID = 0;
  std::optional<uint64_t> JournalEntryID;
  Time CreatedAt;

  static const db::TableSpec& Spec();
};

}  // namespace zentrel::models
