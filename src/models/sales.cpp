/*
 * Table descriptions for sales, their returns and exchanges, held and open carts, till approvals,
 * customers, shifts, time cards, layaways and debtor payments. Each Spec() builds its description
 * once into a function-local static and returns that reference afterwards. A parent record
 * declares its child rows with HasMany, naming the column on the child that holds the parent's ID
 * (sale_id, return_id, held_cart_id, layaway_id). Money fields listed in a roundKobo hook,
 * registered with BeforeSave, are rounded in place to the kobo; specs with no hook, or fields left
 * out of the list, keep whatever value the record holds.
 */
#include "models/sales.h"

#include <initializer_list>

#include "core/money.h"
#include "db/schema_builder.h"

namespace zentrel::models {

namespace {

// A save hook that rounds the named money fields to the kobo.
template <typename T>
std::function<Status(T&)> roundKobo(std::initializer_list<double T::*> fields) {
  // The member pointers are copied out of the initializer_list into a vector captured by value,
  // because the list's backing array lives only until the end of the call while the returned
  // function is kept in the spec.
  return [money = std::vector<double T::*>(fields)](T& r) -> Status {
    // Each listed member is rounded in place on the record handed to the hook, so the caller's
    // record itself changes, not a copy.
    for (auto f : money) r.*f = RoundKobo(r.*f);
    // The hook never reports an error, so rounding cannot stop a save.
    return Ok();
  };
}

}  // namespace

// Only the four money fields are rounded; Quantity and ReturnedQuantity are saved as given.
const db::TableSpec& SaleItem::Spec() {
  using R = SaleItem;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("SaleItem")
          .Key("ID", &R::ID)
          .Field("SaleID", &R::SaleID)
          .Field("VariantID", &R::VariantID)
          .Field("ProductName", &R::ProductName)
          .Field("VariantName", &R::VariantName)
          .Field("SKU", &R::SKU)
          .Field("Quantity", &R::Quantity)
          .Field("ReturnedQuantity", &R::ReturnedQuantity)
          .Field("BasePrice", &R::BasePrice)
          .Field("Price", &R::Price)
          .Field("UnitCost", &R::UnitCost)
          .Field("UpsellAmount", &R::UpsellAmount)
          .BeforeSave(roundKobo<R>({&R::Price, &R::UnitCost, &R::BasePrice, &R::UpsellAmount}))
          .Build();
  return spec;
}

// TerminalID is indexed; SyncVersion is left out of JSON and is a NOT NULL column defaulting to 0.
// Items are the SaleItem rows whose sale_id holds this sale's ID. The hook rounds six totals here;
// each line's prices are rounded by SaleItem's own hook.
const db::TableSpec& Sale::Spec() {
  using R = Sale;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("Sale")
          .Key("ID", &R::ID)
          .Field("BranchID", &R::BranchID)
          .Field("TerminalID", &R::TerminalID).Index()
          .Field("TerminalName", &R::TerminalName)
          .Field("Channel", &R::Channel)
          .Field("VoidedAt", &R::VoidedAt)
          .Field("VoidedBy", &R::VoidedBy)
          .Field("VoidReason", &R::VoidReason)
          .Field("SalesRepID", &R::SalesRepID)
          .Field("SalesRepName", &R::SalesRepName)
          .Field("CustomerID", &R::CustomerID)
          .Field("CustomerName", &R::CustomerName)
          .Field("CustomerPhone", &R::CustomerPhone)
          .Field("CustomerEmail", &R::CustomerEmail)
          .Field("PaymentMethod", &R::PaymentMethod)
          .Field("PaymentBreakdown", &R::PaymentBreakdown)
          .Field("AmountPaid", &R::AmountPaid)
          .Field("Subtotal", &R::Subtotal)
          .Field("Discount", &R::Discount)
          .Field("VAT", &R::VAT)
          .Field("TotalAmount", &R::TotalAmount)
          .Field("TotalUpsell", &R::TotalUpsell)
          .Field("Status", &R::Status)
          .Field("PaymentStatus", &R::PaymentStatus)
          .HasMany("Items", &R::Items, "sale_id")
          .Field("SyncedAt", &R::SyncedAt)
          .Field("SyncVersion", &R::SyncVersion).NoJson().NotNull().Default("0")
          .Field("CreatedAt", &R::CreatedAt)
          .BeforeSave(roundKobo<R>({&R::Subtotal, &R::Discount, &R::VAT, &R::TotalAmount,
                                    &R::AmountPaid, &R::TotalUpsell}))
          .Build();
  return spec;
}

// SaleItemID ties the returned line to the original sale line; only UnitPrice is rounded.
const db::TableSpec& SaleReturnItem::Spec() {
  using R = SaleReturnItem;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("SaleReturnItem")
          .Key("ID", &R::ID)
          .Field("ReturnID", &R::ReturnID)
          .Field("SaleItemID", &R::SaleItemID)
          .Field("VariantID", &R::VariantID)
          .Field("ProductName", &R::ProductName)
          .Field("VariantName", &R::VariantName)
          .Field("SKU", &R::SKU)
          .Field("Quantity", &R::Quantity)
          .Field("UnitPrice", &R::UnitPrice)
          .Field("Disposition", &R::Disposition)
          .BeforeSave(roundKobo<R>({&R::UnitPrice}))
          .Build();
  return spec;
}

// Only UnitPrice is in the rounding list, so UnitCost is saved exactly as given, whereas SaleItem
// rounds its UnitCost too.
const db::TableSpec& SaleExchangeItem::Spec() {
  using R = SaleExchangeItem;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("SaleExchangeItem")
          .Key("ID", &R::ID)
          .Field("ReturnID", &R::ReturnID)
          .Field("VariantID", &R::VariantID)
          .Field("ProductName", &R::ProductName)
          .Field("VariantName", &R::VariantName)
          .Field("SKU", &R::SKU)
          .Field("Quantity", &R::Quantity)
          .Field("UnitPrice", &R::UnitPrice)
          .Field("UnitCost", &R::UnitCost)
          .BeforeSave(roundKobo<R>({&R::UnitPrice}))
          .Build();
  return spec;
}

// ClientUID is unique, so a second row with the same ClientUID is refused by the column
// constraint. Items and ReplacementItems are both child collections found through a return_id
// column.
const db::TableSpec& SaleReturn::Spec() {
  using R = SaleReturn;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("SaleReturn")
          .Key("ID", &R::ID)
          .Field("ClientUID", &R::ClientUID).Unique()
          .Field("SyncedAt", &R::SyncedAt)
          .Field("TerminalID", &R::TerminalID).Index()
          .Field("BranchID", &R::BranchID).Index()
          .Field("SaleID", &R::SaleID)
          .Field("SalesRepID", &R::SalesRepID)
          .Field("ApprovedByID", &R::ApprovedByID)
          .Field("TotalRefund", &R::TotalRefund)
          .Field("CashRefunded", &R::CashRefunded)
          .Field("PaymentMethod", &R::PaymentMethod)
          .Field("Reason", &R::Reason)
          .HasMany("Items", &R::Items, "return_id")
          .HasMany("ReplacementItems", &R::ReplacementItems, "return_id")
          .Field("CreatedAt", &R::CreatedAt)
          // CashRefunded keeps the amount as handed back.
          .BeforeSave(roundKobo<R>({&R::TotalRefund}))
          .Build();
  return spec;
}

// HeldCartID is NOT NULL and indexed for loading a cart's lines; with no hook, Price is stored
// unrounded.
const db::TableSpec& HeldCartItem::Spec() {
  using R = HeldCartItem;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("HeldCartItem")
          .Key("ID", &R::ID)
          .Field("HeldCartID", &R::HeldCartID).NotNull().Index()
          .Field("ProductID", &R::ProductID)
          .Field("VariantID", &R::VariantID)
          .Field("Quantity", &R::Quantity)
          .Field("Price", &R::Price)
          .Build();
  return spec;
}

// HeldCart has no rounding hook; its Items are found through held_cart_id.
const db::TableSpec& HeldCart::Spec() {
  using R = HeldCart;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("HeldCart")
          .Key("ID", &R::ID)
          .Field("Label", &R::Label)
          .Field("HeldAt", &R::HeldAt)
          .Field("CustomerID", &R::CustomerID)
          .Field("PaymentMethod", &R::PaymentMethod)
          .HasMany("Items", &R::Items, "held_cart_id")
          .Field("CreatedAt", &R::CreatedAt)
          .Field("UpdatedAt", &R::UpdatedAt)
          .Build();
  return spec;
}

// Action, ApproverID and UserID must be present; SaleID is indexed for finding the approvals given
// on one sale.
const db::TableSpec& TillApproval::Spec() {
  using R = TillApproval;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("TillApproval")
          .Key("ID", &R::ID)
          .Field("Action", &R::Action).NotNull()
          .Field("ApproverID", &R::ApproverID).NotNull()
          .Field("ApproverName", &R::ApproverName)
          .Field("UserID", &R::UserID).NotNull()
          .Field("UserName", &R::UserName)
          .Field("SaleID", &R::SaleID).Index()
          .Field("Detail", &R::Detail)
          .Field("CreatedAt", &R::CreatedAt)
          .Build();
  return spec;
}

// Keyed by UserID, so each user has one row holding all their open carts in Carts, which may not
// be null.
const db::TableSpec& OpenCartSet::Spec() {
  using R = OpenCartSet;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("OpenCartSet")
          .Key("UserID", &R::UserID)
          .Field("Carts", &R::Carts).NotNull()
          .Field("UpdatedAt", &R::UpdatedAt)
          .Build();
  return spec;
}

// Declares no NOT NULL, unique or index marks and no hook, so every column may be left empty.
const db::TableSpec& Customer::Spec() {
  using R = Customer;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("Customer")
          .Key("ID", &R::ID)
          .Field("Name", &R::Name)
          .Field("Email", &R::Email)
          .Field("Phone", &R::Phone)
          .Field("Notes", &R::Notes)
          .Field("Gender", &R::Gender)
          .Field("Birthday", &R::Birthday)
          .Field("CreatedAt", &R::CreatedAt)
          .Field("UpdatedAt", &R::UpdatedAt)
          .Field("SyncedAt", &R::SyncedAt)
          .Build();
  return spec;
}

// CloudUID is unique; Status defaults to 'open'. SyncedAt and SyncVersion are stored but left out
// of JSON. No hook is registered, so the cash and sales totals are stored unrounded.
const db::TableSpec& Shift::Spec() {
  using R = Shift;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("Shift")
          .Key("ID", &R::ID)
          .Field("CloudUID", &R::CloudUID).Unique()
          .Field("TenantID", &R::TenantID).NotNull()
          .Field("BranchID", &R::BranchID).NotNull()
          .Field("TerminalID", &R::TerminalID).Index()
          .Field("UserID", &R::UserID).NotNull()
          .Field("UserName", &R::UserName)
          .Field("OpeningFloat", &R::OpeningFloat)
          .Field("ExpectedCash", &R::ExpectedCash)
          .Field("ActualCash", &R::ActualCash)
          .Field("ShortageOverage", &R::ShortageOverage)
          .Field("TotalSales", &R::TotalSales)
          .Field("TotalCashSales", &R::TotalCashSales)
          .Field("TotalCardSales", &R::TotalCardSales)
          .Field("TotalTransferSales", &R::TotalTransferSales)
          .Field("TotalRefunds", &R::TotalRefunds)
          .Field("Status", &R::Status).Default("'open'")
          .Field("IsAutoClosed", &R::IsAutoClosed)
          .Field("AutoCloseReason", &R::AutoCloseReason)
          .Field("NeedsCashReconciliation", &R::NeedsCashReconciliation)
          .Field("Notes", &R::Notes)
          .Field("OpenedAt", &R::OpenedAt)
          .Field("ClosedAt", &R::ClosedAt)
          .Field("SyncedAt", &R::SyncedAt).NoJson()
          .Field("SyncVersion", &R::SyncVersion).NoJson().NotNull().Default("0")
          .Build();
  return spec;
}

// Same tenancy and sync layout as Shift: unique CloudUID, NOT NULL TenantID, BranchID and UserID,
// indexed TerminalID, and SyncedAt and SyncVersion kept out of JSON.
const db::TableSpec& TimeCard::Spec() {
  using R = TimeCard;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("TimeCard")
          .Key("ID", &R::ID)
          .Field("CloudUID", &R::CloudUID).Unique()
          .Field("TenantID", &R::TenantID).NotNull()
          .Field("BranchID", &R::BranchID).NotNull()
          .Field("TerminalID", &R::TerminalID).Index()
          .Field("UserID", &R::UserID).NotNull()
          .Field("UserName", &R::UserName)
          .Field("ClockIn", &R::ClockIn)
          .Field("ClockOut", &R::ClockOut)
          .Field("Duration", &R::Duration)
          .Field("CreatedAt", &R::CreatedAt)
          .Field("SyncedAt", &R::SyncedAt).NoJson()
          .Field("SyncVersion", &R::SyncVersion).NoJson().NotNull().Default("0")
          .Build();
  return spec;
}

// LayawayID is NOT NULL and indexed; Price and UnitCost have no rounding hook.
const db::TableSpec& LayawayItem::Spec() {
  using R = LayawayItem;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("LayawayItem")
          .Key("ID", &R::ID)
          .Field("LayawayID", &R::LayawayID).NotNull().Index()
          .Field("VariantID", &R::VariantID)
          .Field("ProductName", &R::ProductName)
          .Field("VariantName", &R::VariantName)
          .Field("SKU", &R::SKU)
          .Field("Quantity", &R::Quantity)
          .Field("Price", &R::Price)
          .Field("UnitCost", &R::UnitCost)
          .Build();
  return spec;
}

// Amount is rounded; JournalEntryID stores the ID of a journal entry alongside the payment.
const db::TableSpec& LayawayPayment::Spec() {
  using R = LayawayPayment;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("LayawayPayment")
          .Key("ID", &R::ID)
          .Field("LayawayID", &R::LayawayID).NotNull().Index()
          .Field("Amount", &R::Amount)
          .Field("PaymentMethod", &R::PaymentMethod)
          .Field("Reference", &R::Reference)
          .Field("Notes", &R::Notes)
          .Field("IsDeposit", &R::IsDeposit)
          .Field("RecordedByID", &R::RecordedByID)
          .Field("JournalEntryID", &R::JournalEntryID)
          .Field("PaymentDate", &R::PaymentDate)
          .Field("CreatedAt", &R::CreatedAt)
          .BeforeSave(roundKobo<R>({&R::Amount}))
          .Build();
  return spec;
}

// ClientUID is unique and CustomerID must be present; Status defaults to 'active'. The hook rounds
// seven money fields, including the refunded and forfeited amounts on cancellation. Items and
// Payments are both found through layaway_id.
const db::TableSpec& Layaway::Spec() {
  using R = Layaway;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("Layaway")
          .Key("ID", &R::ID)
          .Field("ClientUID", &R::ClientUID).Unique()
          .Field("TenantID", &R::TenantID).Index()
          .Field("BranchID", &R::BranchID).Index()
          .Field("Reference", &R::Reference).Index()
          .Field("CustomerID", &R::CustomerID).NotNull().Index()
          .Field("CustomerName", &R::CustomerName)
          .Field("CustomerPhone", &R::CustomerPhone)
          .Field("CustomerEmail", &R::CustomerEmail)
          .Field("SalesRepID", &R::SalesRepID)
          .Field("SalesRepName", &R::SalesRepName)
          .Field("Subtotal", &R::Subtotal)
          .Field("Discount", &R::Discount)
          .Field("VAT", &R::VAT)
          .Field("TotalAmount", &R::TotalAmount)
          .Field("AmountPaid", &R::AmountPaid)
          .Field("Status", &R::Status).Default("'active'")
          .Field("CompletedSaleID", &R::CompletedSaleID)
          .Field("CompletedAt", &R::CompletedAt)
          .Field("CancelledAt", &R::CancelledAt)
          .Field("CancelledByID", &R::CancelledByID)
          .Field("CancelReason", &R::CancelReason)
          .Field("CancelRefunded", &R::CancelRefunded)
          .Field("CancelForfeited", &R::CancelForfeited)
          .HasMany("Items", &R::Items, "layaway_id")
          .HasMany("Payments", &R::Payments, "layaway_id")
          .Field("CreatedAt", &R::CreatedAt)
          .Field("UpdatedAt", &R::UpdatedAt)
          .Field("SyncedAt", &R::SyncedAt)
          .BeforeSave(roundKobo<R>({&R::Subtotal, &R::Discount, &R::VAT, &R::TotalAmount,
                                    &R::AmountPaid, &R::CancelRefunded, &R::CancelForfeited}))
          .Build();
  return spec;
}

// Amount is both NOT NULL and rounded by the hook; ClientUID is unique and CustomerID must be
// present.
const db::TableSpec& DebtorPayment::Spec() {
  using R = DebtorPayment;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("DebtorPayment")
          .Key("ID", &R::ID)
          .Field("ClientUID", &R::ClientUID).Unique()
          .Field("TenantID", &R::TenantID).Index()
          .Field("BranchID", &R::BranchID).Index()
          .Field("CustomerID", &R::CustomerID).NotNull().Index()
          .Field("SyncedAt", &R::SyncedAt)
          .Field("SaleID", &R::SaleID)
          .Field("Amount", &R::Amount).NotNull()
          .Field("PaymentDate", &R::PaymentDate)
          .Field("PaymentMethod", &R::PaymentMethod)
          .Field("Reference", &R::Reference)
          .Field("Notes", &R::Notes)
          .Field("RecordedByID", &R::RecordedByID)
          .Field("JournalEntryID", &R::JournalEntryID)
          .Field("CreatedAt", &R::CreatedAt)
          .BeforeSave(roundKobo<R>({&R::Amount}))
          .Build();
  // The same spec reference is returned on every call after the first.
  return spec;
}

}  // namespace zentrel::models
