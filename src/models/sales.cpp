#include "models/sales.h"

#include <initializer_list>

#include "core/money.h"
#include "db/schema_builder.h"

namespace zentrel::models {

namespace {

// A save hook that rounds the named money fields to the kobo.
template <typename T>
std::function<Status(T&)> roundKobo(std::initializer_list<double T::*> fields) {
  return [money = std::vector<double T::*>(fields)](T& r) -> Status {
    for (auto f : money) r.*f = RoundKobo(r.*f);
    return Ok();
  };
}

}  // namespace

const db::TableSpec& SaleItem::Spec() {
  static const db::TableSpec spec =
      db::SchemaBuilder<SaleItem>("SaleItem")
          .Key("ID", &SaleItem::ID)
          .Field("SaleID", &SaleItem::SaleID)
          .Field("VariantID", &SaleItem::VariantID)
          .Field("ProductName", &SaleItem::ProductName)
          .Field("VariantName", &SaleItem::VariantName)
          .Field("SKU", &SaleItem::SKU)
          .Field("Quantity", &SaleItem::Quantity)
          .Field("ReturnedQuantity", &SaleItem::ReturnedQuantity)
          .Field("BasePrice", &SaleItem::BasePrice)
          .Field("Price", &SaleItem::Price)
          .Field("UnitCost", &SaleItem::UnitCost)
          .Field("UpsellAmount", &SaleItem::UpsellAmount)
          .BeforeSave(roundKobo<SaleItem>(
              {&SaleItem::Price, &SaleItem::UnitCost, &SaleItem::BasePrice, &SaleItem::UpsellAmount}))
          .Build();
  return spec;
}

const db::TableSpec& Sale::Spec() {
  static const db::TableSpec spec =
      db::SchemaBuilder<Sale>("Sale")
          .Key("ID", &Sale::ID)
          .Field("BranchID", &Sale::BranchID)
          .Field("TerminalID", &Sale::TerminalID).Index()
          .Field("TerminalName", &Sale::TerminalName)
          .Field("Channel", &Sale::Channel)
          .Field("VoidedAt", &Sale::VoidedAt)
          .Field("VoidedBy", &Sale::VoidedBy)
          .Field("VoidReason", &Sale::VoidReason)
          .Field("SalesRepID", &Sale::SalesRepID)
          .Field("SalesRepName", &Sale::SalesRepName)
          .Field("CustomerID", &Sale::CustomerID)
          .Field("CustomerName", &Sale::CustomerName)
          .Field("CustomerPhone", &Sale::CustomerPhone)
          .Field("CustomerEmail", &Sale::CustomerEmail)
          .Field("PaymentMethod", &Sale::PaymentMethod)
          .Field("PaymentBreakdown", &Sale::PaymentBreakdown)
          .Field("AmountPaid", &Sale::AmountPaid)
          .Field("Subtotal", &Sale::Subtotal)
          .Field("Discount", &Sale::Discount)
          .Field("VAT", &Sale::VAT)
          .Field("TotalAmount", &Sale::TotalAmount)
          .Field("TotalUpsell", &Sale::TotalUpsell)
          .Field("Status", &Sale::Status)
          .Field("PaymentStatus", &Sale::PaymentStatus)
          .HasMany("Items", &Sale::Items, "sale_id")
          .Field("SyncedAt", &Sale::SyncedAt)
          .Field("SyncVersion", &Sale::SyncVersion).NoJson().NotNull().Default("0")
          .Field("CreatedAt", &Sale::CreatedAt)
          .BeforeSave(roundKobo<Sale>({&Sale::Subtotal, &Sale::Discount, &Sale::VAT, &Sale::TotalAmount,
                                       &Sale::AmountPaid, &Sale::TotalUpsell}))
          .Build();
  return spec;
}

const db::TableSpec& SaleReturnItem::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<SaleReturnItem>("SaleReturnItem")
                                        .Key("ID", &SaleReturnItem::ID)
                                        .Field("ReturnID", &SaleReturnItem::ReturnID)
                                        .Field("SaleItemID", &SaleReturnItem::SaleItemID)
                                        .Field("VariantID", &SaleReturnItem::VariantID)
                                        .Field("ProductName", &SaleReturnItem::ProductName)
                                        .Field("VariantName", &SaleReturnItem::VariantName)
                                        .Field("SKU", &SaleReturnItem::SKU)
                                        .Field("Quantity", &SaleReturnItem::Quantity)
                                        .Field("UnitPrice", &SaleReturnItem::UnitPrice)
                                        .Field("Disposition", &SaleReturnItem::Disposition)
                                        .BeforeSave(roundKobo<SaleReturnItem>({&SaleReturnItem::UnitPrice}))
                                        .Build();
  return spec;
}

const db::TableSpec& SaleExchangeItem::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<SaleExchangeItem>("SaleExchangeItem")
                                        .Key("ID", &SaleExchangeItem::ID)
                                        .Field("ReturnID", &SaleExchangeItem::ReturnID)
                                        .Field("VariantID", &SaleExchangeItem::VariantID)
                                        .Field("ProductName", &SaleExchangeItem::ProductName)
                                        .Field("VariantName", &SaleExchangeItem::VariantName)
                                        .Field("SKU", &SaleExchangeItem::SKU)
                                        .Field("Quantity", &SaleExchangeItem::Quantity)
                                        .Field("UnitPrice", &SaleExchangeItem::UnitPrice)
                                        .Field("UnitCost", &SaleExchangeItem::UnitCost)
                                        .BeforeSave(roundKobo<SaleExchangeItem>({&SaleExchangeItem::UnitPrice}))
                                        .Build();
  return spec;
}

const db::TableSpec& SaleReturn::Spec() {
  static const db::TableSpec spec =
      db::SchemaBuilder<SaleReturn>("SaleReturn")
          .Key("ID", &SaleReturn::ID)
          .Field("ClientUID", &SaleReturn::ClientUID).Unique()
          .Field("SyncedAt", &SaleReturn::SyncedAt)
          .Field("TerminalID", &SaleReturn::TerminalID).Index()
          .Field("BranchID", &SaleReturn::BranchID).Index()
          .Field("SaleID", &SaleReturn::SaleID)
          .Field("SalesRepID", &SaleReturn::SalesRepID)
          .Field("ApprovedByID", &SaleReturn::ApprovedByID)
          .Field("TotalRefund", &SaleReturn::TotalRefund)
          .Field("CashRefunded", &SaleReturn::CashRefunded)
          .Field("PaymentMethod", &SaleReturn::PaymentMethod)
          .Field("Reason", &SaleReturn::Reason)
          .HasMany("Items", &SaleReturn::Items, "return_id")
          .HasMany("ReplacementItems", &SaleReturn::ReplacementItems, "return_id")
          .Field("CreatedAt", &SaleReturn::CreatedAt)
          // CashRefunded keeps the amount as handed back.
          .BeforeSave(roundKobo<SaleReturn>({&SaleReturn::TotalRefund}))
          .Build();
  return spec;
}

const db::TableSpec& HeldCartItem::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<HeldCartItem>("HeldCartItem")
                                        .Key("ID", &HeldCartItem::ID)
                                        .Field("HeldCartID", &HeldCartItem::HeldCartID).NotNull().Index()
                                        .Field("ProductID", &HeldCartItem::ProductID)
                                        .Field("VariantID", &HeldCartItem::VariantID)
                                        .Field("Quantity", &HeldCartItem::Quantity)
                                        .Field("Price", &HeldCartItem::Price)
                                        .Build();
  return spec;
}

const db::TableSpec& HeldCart::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<HeldCart>("HeldCart")
                                        .Key("ID", &HeldCart::ID)
                                        .Field("Label", &HeldCart::Label)
                                        .Field("HeldAt", &HeldCart::HeldAt)
                                        .Field("CustomerID", &HeldCart::CustomerID)
                                        .Field("PaymentMethod", &HeldCart::PaymentMethod)
                                        .HasMany("Items", &HeldCart::Items, "held_cart_id")
                                        .Field("CreatedAt", &HeldCart::CreatedAt)
                                        .Field("UpdatedAt", &HeldCart::UpdatedAt)
                                        .Build();
  return spec;
}

const db::TableSpec& Customer::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<Customer>("Customer")
                                        .Key("ID", &Customer::ID)
                                        .Field("Name", &Customer::Name)
                                        .Field("Email", &Customer::Email)
                                        .Field("Phone", &Customer::Phone)
                                        .Field("Notes", &Customer::Notes)
                                        .Field("Gender", &Customer::Gender)
                                        .Field("Birthday", &Customer::Birthday)
                                        .Field("CreatedAt", &Customer::CreatedAt)
                                        .Field("UpdatedAt", &Customer::UpdatedAt)
                                        .Field("SyncedAt", &Customer::SyncedAt)
                                        .Build();
  return spec;
}

const db::TableSpec& Shift::Spec() {
  static const db::TableSpec spec =
      db::SchemaBuilder<Shift>("Shift")
          .Key("ID", &Shift::ID)
          .Field("CloudUID", &Shift::CloudUID).Unique()
          .Field("TenantID", &Shift::TenantID).NotNull()
          .Field("BranchID", &Shift::BranchID).NotNull()
          .Field("TerminalID", &Shift::TerminalID).Index()
          .Field("UserID", &Shift::UserID).NotNull()
          .Field("UserName", &Shift::UserName)
          .Field("OpeningFloat", &Shift::OpeningFloat)
          .Field("ExpectedCash", &Shift::ExpectedCash)
          .Field("ActualCash", &Shift::ActualCash)
          .Field("ShortageOverage", &Shift::ShortageOverage)
          .Field("TotalSales", &Shift::TotalSales)
          .Field("TotalCashSales", &Shift::TotalCashSales)
          .Field("TotalCardSales", &Shift::TotalCardSales)
          .Field("TotalTransferSales", &Shift::TotalTransferSales)
          .Field("Status", &Shift::Status).Default("'open'")
          .Field("IsAutoClosed", &Shift::IsAutoClosed)
          .Field("AutoCloseReason", &Shift::AutoCloseReason)
          .Field("NeedsCashReconciliation", &Shift::NeedsCashReconciliation)
          .Field("Notes", &Shift::Notes)
          .Field("OpenedAt", &Shift::OpenedAt)
          .Field("ClosedAt", &Shift::ClosedAt)
          .Field("SyncedAt", &Shift::SyncedAt).NoJson()
          .Field("SyncVersion", &Shift::SyncVersion).NoJson().NotNull().Default("0")
          .Build();
  return spec;
}

const db::TableSpec& TimeCard::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<TimeCard>("TimeCard")
                                        .Key("ID", &TimeCard::ID)
                                        .Field("CloudUID", &TimeCard::CloudUID).Unique()
                                        .Field("TenantID", &TimeCard::TenantID).NotNull()
                                        .Field("BranchID", &TimeCard::BranchID).NotNull()
                                        .Field("TerminalID", &TimeCard::TerminalID).Index()
                                        .Field("UserID", &TimeCard::UserID).NotNull()
                                        .Field("UserName", &TimeCard::UserName)
                                        .Field("ClockIn", &TimeCard::ClockIn)
                                        .Field("ClockOut", &TimeCard::ClockOut)
                                        .Field("Duration", &TimeCard::Duration)
                                        .Field("CreatedAt", &TimeCard::CreatedAt)
                                        .Field("SyncedAt", &TimeCard::SyncedAt).NoJson()
                                        .Field("SyncVersion", &TimeCard::SyncVersion).NoJson().NotNull().Default("0")
                                        .Build();
  return spec;
}

const db::TableSpec& LayawayItem::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<LayawayItem>("LayawayItem")
                                        .Key("ID", &LayawayItem::ID)
                                        .Field("LayawayID", &LayawayItem::LayawayID).NotNull().Index()
                                        .Field("VariantID", &LayawayItem::VariantID)
                                        .Field("ProductName", &LayawayItem::ProductName)
                                        .Field("VariantName", &LayawayItem::VariantName)
                                        .Field("SKU", &LayawayItem::SKU)
                                        .Field("Quantity", &LayawayItem::Quantity)
                                        .Field("Price", &LayawayItem::Price)
                                        .Field("UnitCost", &LayawayItem::UnitCost)
                                        .Build();
  return spec;
}

const db::TableSpec& LayawayPayment::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<LayawayPayment>("LayawayPayment")
                                        .Key("ID", &LayawayPayment::ID)
                                        .Field("LayawayID", &LayawayPayment::LayawayID).NotNull().Index()
                                        .Field("Amount", &LayawayPayment::Amount)
                                        .Field("PaymentMethod", &LayawayPayment::PaymentMethod)
                                        .Field("Reference", &LayawayPayment::Reference)
                                        .Field("Notes", &LayawayPayment::Notes)
                                        .Field("IsDeposit", &LayawayPayment::IsDeposit)
                                        .Field("RecordedByID", &LayawayPayment::RecordedByID)
                                        .Field("JournalEntryID", &LayawayPayment::JournalEntryID)
                                        .Field("PaymentDate", &LayawayPayment::PaymentDate)
                                        .Field("CreatedAt", &LayawayPayment::CreatedAt)
                                        .BeforeSave(roundKobo<LayawayPayment>({&LayawayPayment::Amount}))
                                        .Build();
  return spec;
}

const db::TableSpec& Layaway::Spec() {
  static const db::TableSpec spec =
      db::SchemaBuilder<Layaway>("Layaway")
          .Key("ID", &Layaway::ID)
          .Field("ClientUID", &Layaway::ClientUID).Unique()
          .Field("TenantID", &Layaway::TenantID).Index()
          .Field("BranchID", &Layaway::BranchID).Index()
          .Field("Reference", &Layaway::Reference).Index()
          .Field("CustomerID", &Layaway::CustomerID).NotNull().Index()
          .Field("CustomerName", &Layaway::CustomerName)
          .Field("CustomerPhone", &Layaway::CustomerPhone)
          .Field("CustomerEmail", &Layaway::CustomerEmail)
          .Field("SalesRepID", &Layaway::SalesRepID)
          .Field("SalesRepName", &Layaway::SalesRepName)
          .Field("Subtotal", &Layaway::Subtotal)
          .Field("Discount", &Layaway::Discount)
          .Field("VAT", &Layaway::VAT)
          .Field("TotalAmount", &Layaway::TotalAmount)
          .Field("AmountPaid", &Layaway::AmountPaid)
          .Field("Status", &Layaway::Status).Default("'active'")
          .Field("CompletedSaleID", &Layaway::CompletedSaleID)
          .Field("CompletedAt", &Layaway::CompletedAt)
          .Field("CancelledAt", &Layaway::CancelledAt)
          .Field("CancelledByID", &Layaway::CancelledByID)
          .Field("CancelReason", &Layaway::CancelReason)
          .Field("CancelRefunded", &Layaway::CancelRefunded)
          .Field("CancelForfeited", &Layaway::CancelForfeited)
          .HasMany("Items", &Layaway::Items, "layaway_id")
          .HasMany("Payments", &Layaway::Payments, "layaway_id")
          .Field("CreatedAt", &Layaway::CreatedAt)
          .Field("UpdatedAt", &Layaway::UpdatedAt)
          .Field("SyncedAt", &Layaway::SyncedAt)
          .BeforeSave(roundKobo<Layaway>({&Layaway::Subtotal, &Layaway::Discount, &Layaway::VAT,
                                          &Layaway::TotalAmount, &Layaway::AmountPaid, &Layaway::CancelRefunded,
                                          &Layaway::CancelForfeited}))
          .Build();
  return spec;
}

const db::TableSpec& DebtorPayment::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<DebtorPayment>("DebtorPayment")
                                        .Key("ID", &DebtorPayment::ID)
                                        .Field("ClientUID", &DebtorPayment::ClientUID).Unique()
                                        .Field("TenantID", &DebtorPayment::TenantID).Index()
                                        .Field("BranchID", &DebtorPayment::BranchID).Index()
                                        .Field("CustomerID", &DebtorPayment::CustomerID).NotNull().Index()
                                        .Field("SyncedAt", &DebtorPayment::SyncedAt)
                                        .Field("SaleID", &DebtorPayment::SaleID)
                                        .Field("Amount", &DebtorPayment::Amount).NotNull()
                                        .Field("PaymentDate", &DebtorPayment::PaymentDate)
                                        .Field("PaymentMethod", &DebtorPayment::PaymentMethod)
                                        .Field("Reference", &DebtorPayment::Reference)
                                        .Field("Notes", &DebtorPayment::Notes)
                                        .Field("RecordedByID", &DebtorPayment::RecordedByID)
                                        .Field("JournalEntryID", &DebtorPayment::JournalEntryID)
                                        .Field("CreatedAt", &DebtorPayment::CreatedAt)
                                        .BeforeSave(roundKobo<DebtorPayment>({&DebtorPayment::Amount}))
                                        .Build();
  return spec;
}

}  // namespace zentrel::models
