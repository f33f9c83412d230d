/*
 * Declares how each accounting record is stored for the db layer: accounts, journal entries and
 * lines, bills, receivable invoices, banking, expenses, fixed assets, depreciation, fiscal years
 * and periods, and budgets. Each Spec() builds its TableSpec once, in a function-local static set
 * up on the first call, and returns a reference that lives for the rest of the process. Keys,
 * fields, defaults, indexes, soft delete, relations and save hooks are declared through chained
 * SchemaBuilder calls that end in Build. Only ARInvoice adds a relation after Build, through the
 * local optionalBelongsTo helper for its nullable customer key.
 */
#include "models/accounting.h"

#include <nlohmann/json.hpp>

#include "core/money.h"
#include "db/schema_builder.h"
#include "models/sales.h"

namespace zentrel::models {

namespace {

// A belongs-to relation whose key is nullable (ARInvoice.CustomerID). The builder's
// BelongsTo takes a plain unsigned key; this is the same relation for an optional one: a
// null or zero key loads nothing, and a parent that no longer exists leaves the field empty.
template <typename T, typename P>
db::RelationSpec optionalBelongsTo(std::string name, std::string jsonKey,
                                   std::shared_ptr<P> T::*member,
                                   std::optional<uint64_t> T::*foreignKey) {
  // The relation is put together by hand as a name, a JSON key and three callbacks (load, toJson,
  // fromJson). The callbacks capture the member pointers by value, so they stay usable after this
  // function returns.
  db::RelationSpec r;
  r.name = std::move(name);
  r.jsonKey = std::move(jsonKey);
  // The records arrive as untyped memory: n records, each stride bytes apart. One loader can
  // therefore serve whatever array the caller passes.
  r.load = [member, foreignKey](db::Connection& c, void* recs, size_t n, size_t stride) -> Status {
    auto* base = static_cast<char*>(recs);
    for (size_t i = 0; i < n; ++i) {
      // Record i starts at byte offset i * stride. With a stride of 120, the third record (i = 2)
      // starts 240 bytes in.
      T* rec = reinterpret_cast<T*>(base + i * stride);
      const std::optional<uint64_t>& key = rec->*foreignKey;
      // A missing or zero key skips the record. Its member is left as it was, not cleared.
      if (!key || *key == 0) continue;
      // Each record gets its own lookup. Ten invoices of one customer cost ten reads and hold ten
      // separate parent copies.
      auto parent = db::FindByID<P>(c, *key);
      // A not-found parent is ignored and the field stays as it was. Any other error stops the
      // loop and is returned, with the earlier records already filled in.
      if (parent.ok()) rec->*member = std::make_shared<P>(std::move(parent).value());
      else if (!db::IsNotFound(parent.error())) return parent.error();
    }
    // Reached only when every record was either loaded or skipped.
    return Ok();
  };
  // The key is read from r.jsonKey, not from the parameter, because the parameter was moved into r
  // above and is left moved-from. The lambda holds its own copy, so the copy survives r being
  // copied or moved.
  r.toJson = [member, key = r.jsonKey](const void* rec, nlohmann::json& j) {
    const auto& p = static_cast<const T*>(rec)->*member;
    // With no parent loaded, the key is left out of the object entirely rather than written as
    // null.
    if (p) j[key] = db::ToJson(*p);
  };
  r.fromJson = [member](void* rec, const nlohmann::json& j) {
    auto& p = static_cast<T*>(rec)->*member;
    // An explicit JSON null drops any parent already attached.
    if (j.is_null()) {
      p.reset();
      return;
    }
    // Decoding goes into a fresh object, which is assigned only on success. A bad value therefore
    // leaves the current parent in place.
    auto parent = std::make_shared<P>();
    Status s = db::FromJson(j, *parent);
    // The callback returns nothing, so a decoding failure is raised as a nlohmann type_error with
    // id 302. It carries the db layer's message and the offending JSON value.
    if (!s.ok()) throw nlohmann::json::type_error::create(302, s.error().Message(), &j);
    p = std::move(parent);
  };
  return r;
}

}  // namespace

// Built once, on the first call. C++ runs a function-local static's initialiser exactly once even
// when threads race, and every later call returns the same object. Quoted defaults such as 'G' are
// SQL string literals; bare ones such as 0 and false are numbers and booleans. TenantID and Code
// name the same index, idx_tenant_code.
const db::TableSpec& Account::Spec() {
  using A = Account;
  static const db::TableSpec spec =
      db::SchemaBuilder<A>("Account")
          .Key("ID", &A::ID)
          .Field("TenantID", &A::TenantID).NotNull().Index("idx_tenant_code")
          .Field("Code", &A::Code).NotNull().Index("idx_tenant_code")
          .Field("Name", &A::Name).NotNull()
          .Field("Category", &A::Category).NotNull()
          .Field("SubCategory", &A::SubCategory)
          .Field("AccountType", &A::AccountType).NotNull().Default("'G'")
          .Field("CurrentBalance", &A::CurrentBalance).Default("0")
          .Field("IsSystem", &A::IsSystem).Default("false")
          .Field("CreatedAt", &A::CreatedAt)
          .Field("UpdatedAt", &A::UpdatedAt)
          .SoftDelete("DeletedAt", &A::DeletedAt)
          .Build();
  // The reference stays valid for the whole process; no call gets a copy of its own.
  return spec;
}

const db::TableSpec& JournalLine::Spec() {
  using L = JournalLine;
  // Each line points at its entry through JournalEntryID and at its ledger account through
  // AccountID. Both are indexed, for lookups by entry and by account.
  static const db::TableSpec spec =
      db::SchemaBuilder<L>("JournalLine")
          .Key("ID", &L::ID)
          .Field("JournalEntryID", &L::JournalEntryID).NotNull().Index()
          .Field("AccountID", &L::AccountID).NotNull().Index()
          .Field("AccountCode", &L::AccountCode)
          .Field("AccountName", &L::AccountName)
          .Field("Debit", &L::Debit).Default("0")
          .Field("Credit", &L::Credit).Default("0")
          .Field("CreatedAt", &L::CreatedAt)
          // Lines are summed into balances and statements; storing them in whole kobo keeps
          // every total exact to the kobo whichever way it is added up.
          .BeforeSave([](L& line) -> Status {
            // Debit and Credit are rounded separately. The hook always returns Ok, so it changes
            // values but never refuses a save.
            line.Debit = RoundKobo(line.Debit);
            line.Credit = RoundKobo(line.Credit);
            return Ok();
          })
          .Build();
  return spec;
}

const db::TableSpec& JournalEntry::Spec() {
  using E = JournalEntry;
  // New entries default to status 'posted' and to not reversed, not opening and not closing. The
  // entry owns its Lines through the journal_entry_id relation key, and DeletedAt is its
  // soft-delete marker.
  static const db::TableSpec spec =
      db::SchemaBuilder<E>("JournalEntry")
          .Key("ID", &E::ID)
          .Field("UID", &E::UID).Unique()
          .Field("TerminalID", &E::TerminalID).Index()
          .Field("SyncedAt", &E::SyncedAt)
          .Field("TenantID", &E::TenantID).NotNull()
          .Field("BranchID", &E::BranchID).NotNull()
          .Field("TransactionDate", &E::TransactionDate).NotNull()
          .Field("Reference", &E::Reference).Index()
          .Field("Description", &E::Description)
          .Field("Status", &E::Status).Default("'posted'")
          .Field("IsReversed", &E::IsReversed).Default("false")
          .Field("ReversedByID", &E::ReversedByID)
          .Field("PostedByID", &E::PostedByID)
          .Field("FiscalPeriodID", &E::FiscalPeriodID)
          .Field("IsOpeningBalance", &E::IsOpeningBalance).Default("false")
          .Field("IsClosingEntry", &E::IsClosingEntry).Default("false").Index()
          .HasMany("Lines", &E::Lines, "journal_entry_id")
          .Field("CreatedAt", &E::CreatedAt)
          .Field("UpdatedAt", &E::UpdatedAt)
          .SoftDelete("DeletedAt", &E::DeletedAt)
          .Build();
  return spec;
}

const db::TableSpec& Vendor::Spec() {
  using V = Vendor;
  // Only TenantID and Name are required; every contact and tax field may be null.
  static const db::TableSpec spec =
      db::SchemaBuilder<V>("Vendor")
          .Key("ID", &V::ID)
          .Field("TenantID", &V::TenantID).NotNull().Index()
          .Field("Name", &V::Name).NotNull()
          .Field("Contact", &V::Contact)
          .Field("Phone", &V::Phone)
          .Field("Email", &V::Email)
          .Field("Address", &V::Address)
          .Field("TaxID", &V::TaxID)
          .Field("Notes", &V::Notes)
          .Field("CreatedAt", &V::CreatedAt)
          .Field("UpdatedAt", &V::UpdatedAt)
          .SoftDelete("DeletedAt", &V::DeletedAt)
          .Build();
  return spec;
}

const db::TableSpec& BillItem::Spec() {
  using I = BillItem;
  // Column defaults are a Quantity of 1 and a UnitPrice and LineTotal of 0. The account's code and
  // name are stored beside AccountID.
  static const db::TableSpec spec =
      db::SchemaBuilder<I>("BillItem")
          .Key("ID", &I::ID)
          .Field("BillID", &I::BillID).NotNull()
          .Field("Description", &I::Description)
          .Field("Quantity", &I::Quantity).Default("1")
          .Field("UnitPrice", &I::UnitPrice).Default("0")
          .Field("LineTotal", &I::LineTotal).Default("0")
          .Field("AccountID", &I::AccountID)
          .Field("AccountCode", &I::AccountCode)
          .Field("AccountName", &I::AccountName)
          .Build();
  return spec;
}

const db::TableSpec& BillPayment::Spec() {
  using P = BillPayment;
  // Amount is required. JournalEntryID can tie the payment to the journal entry that records it.
  static const db::TableSpec spec =
      db::SchemaBuilder<P>("BillPayment")
          .Key("ID", &P::ID)
          .Field("BillID", &P::BillID).NotNull()
          .Field("Amount", &P::Amount).NotNull()
          .Field("PaymentDate", &P::PaymentDate)
          .Field("PaymentMethod", &P::PaymentMethod)
          .Field("Reference", &P::Reference)
          .Field("Notes", &P::Notes)
          .Field("JournalEntryID", &P::JournalEntryID)
          .Field("CreatedAt", &P::CreatedAt)
          .Build();
  return spec;
}

const db::TableSpec& Bill::Spec() {
  using B = Bill;
  // VendorID is a required plain key, so the builder's own BelongsTo fits here, unlike ARInvoice's
  // nullable CustomerID. Items and Payments hang off the bill by bill_id, and a new bill starts as
  // 'draft'.
  static const db::TableSpec spec =
      db::SchemaBuilder<B>("Bill")
          .Key("ID", &B::ID)
          .Field("TenantID", &B::TenantID).NotNull().Index()
          .Field("BranchID", &B::BranchID).Index()
          .Field("VendorID", &B::VendorID).NotNull()
          .BelongsTo("Vendor", &B::Vendor, &B::VendorID)
          .Field("Reference", &B::Reference)
          .Field("Description", &B::Description)
          .Field("BillDate", &B::BillDate)
          .Field("DueDate", &B::DueDate)
          .Field("SubTotal", &B::SubTotal).Default("0")
          .Field("TaxAmount", &B::TaxAmount).Default("0")
          .Field("TotalAmount", &B::TotalAmount).Default("0")
          .Field("AmountPaid", &B::AmountPaid).Default("0")
          .Field("Status", &B::Status).Default("'draft'")
          .HasMany("Items", &B::Items, "bill_id")
          .HasMany("Payments", &B::Payments, "bill_id")
          .Field("PostedByID", &B::PostedByID)
          .Field("CreatedAt", &B::CreatedAt)
          .Field("UpdatedAt", &B::UpdatedAt)
          .SoftDelete("DeletedAt", &B::DeletedAt)
          .Build();
  return spec;
}

const db::TableSpec& ARInvoiceItem::Spec() {
  using I = ARInvoiceItem;
  // Mirrors BillItem field for field, with InvoiceID in place of BillID.
  static const db::TableSpec spec =
      db::SchemaBuilder<I>("ARInvoiceItem")
          .Key("ID", &I::ID)
          .Field("InvoiceID", &I::InvoiceID).NotNull()
          .Field("Description", &I::Description)
          .Field("Quantity", &I::Quantity).Default("1")
          .Field("UnitPrice", &I::UnitPrice).Default("0")
          .Field("LineTotal", &I::LineTotal).Default("0")
          .Field("AccountID", &I::AccountID)
          .Field("AccountCode", &I::AccountCode)
          .Field("AccountName", &I::AccountName)
          .Build();
  return spec;
}

const db::TableSpec& ARPayment::Spec() {
  using P = ARPayment;
  // Mirrors BillPayment, keyed by InvoiceID instead of BillID.
  static const db::TableSpec spec =
      db::SchemaBuilder<P>("ARPayment")
          .Key("ID", &P::ID)
          .Field("InvoiceID", &P::InvoiceID).NotNull()
          .Field("Amount", &P::Amount).NotNull()
          .Field("PaymentDate", &P::PaymentDate)
          .Field("PaymentMethod", &P::PaymentMethod)
          .Field("Reference", &P::Reference)
          .Field("Notes", &P::Notes)
          .Field("JournalEntryID", &P::JournalEntryID)
          .Field("CreatedAt", &P::CreatedAt)
          .Build();
  return spec;
}

const db::TableSpec& ARInvoice::Spec() {
  using R = ARInvoice;
  // An immediately invoked lambda lets the spec be finished after Build and still be stored in a
  // static that is set up once.
  static const db::TableSpec spec = [] {
    // CustomerID has no NotNull, so an invoice may have no customer at all.
    db::TableSpec s = db::SchemaBuilder<R>("ARInvoice")
                          .Key("ID", &R::ID)
                          .Field("TenantID", &R::TenantID).NotNull().Index()
                          .Field("BranchID", &R::BranchID).Index()
                          .Field("CustomerID", &R::CustomerID)
                          .Field("Reference", &R::Reference)
                          .Field("Description", &R::Description)
                          .Field("InvoiceDate", &R::InvoiceDate)
                          .Field("DueDate", &R::DueDate)
                          .Field("SubTotal", &R::SubTotal).Default("0")
                          .Field("TaxAmount", &R::TaxAmount).Default("0")
                          .Field("TotalAmount", &R::TotalAmount).Default("0")
                          .Field("AmountPaid", &R::AmountPaid).Default("0")
                          .Field("Status", &R::Status).Default("'draft'")
                          .HasMany("Items", &R::Items, "invoice_id")
                          .HasMany("Payments", &R::Payments, "invoice_id")
                          .Field("PostedByID", &R::PostedByID)
                          .Field("CreatedAt", &R::CreatedAt)
                          .Field("UpdatedAt", &R::UpdatedAt)
                          .SoftDelete("DeletedAt", &R::DeletedAt)
                          .Build();
    // Added after Build, so Customer comes after Items and Payments in the relation list. It loads
    // by CustomerID, is written under "customer", and is skipped when the key is null or zero.
    s.relations.push_back(optionalBelongsTo("Customer", "customer", &R::Customer, &R::CustomerID));
    return s;
  }();
  return spec;
}

const db::TableSpec& FiscalYear::Spec() {
  using Y = FiscalYear;
  // A new fiscal year starts with status 'open'.
  static const db::TableSpec spec =
      db::SchemaBuilder<Y>("FiscalYear")
          .Key("ID", &Y::ID)
          .Field("TenantID", &Y::TenantID).NotNull().Index()
          .Field("Name", &Y::Name)
          .Field("StartDate", &Y::StartDate)
          .Field("EndDate", &Y::EndDate)
          .Field("Status", &Y::Status).Default("'open'")
          .Field("CreatedAt", &Y::CreatedAt)
          .Field("UpdatedAt", &Y::UpdatedAt)
          .Build();
  return spec;
}

const db::TableSpec& FiscalPeriod::Spec() {
  using P = FiscalPeriod;
  // Each period belongs to a fiscal year through its required FiscalYearID, which loads as the
  // FiscalYear relation.
  static const db::TableSpec spec =
      db::SchemaBuilder<P>("FiscalPeriod")
          .Key("ID", &P::ID)
          .Field("TenantID", &P::TenantID).NotNull().Index()
          .Field("FiscalYearID", &P::FiscalYearID).NotNull()
          .BelongsTo("FiscalYear", &P::FiscalYear, &P::FiscalYearID)
          .Field("Name", &P::Name)
          .Field("StartDate", &P::StartDate)
          .Field("EndDate", &P::EndDate)
          .Field("Status", &P::Status).Default("'open'")
          .Field("CreatedAt", &P::CreatedAt)
          .Field("UpdatedAt", &P::UpdatedAt)
          .Build();
  return spec;
}

const db::TableSpec& BankAccount::Spec() {
  using B = BankAccount;
  // Tied to a ledger account by the required AccountID. The currency defaults to 'NGN', and new
  // rows start active with zero balances.
  static const db::TableSpec spec =
      db::SchemaBuilder<B>("BankAccount")
          .Key("ID", &B::ID)
          .Field("TenantID", &B::TenantID).NotNull().Index()
          .Field("Name", &B::Name).NotNull()
          .Field("AccountID", &B::AccountID).NotNull()
          .Field("AccountCode", &B::AccountCode)
          .Field("OpeningBalance", &B::OpeningBalance).Default("0")
          .Field("CurrentBalance", &B::CurrentBalance).Default("0")
          .Field("Currency", &B::Currency).Default("'NGN'")
          .Field("IsActive", &B::IsActive).Default("true")
          .Field("CreatedAt", &B::CreatedAt)
          .Field("UpdatedAt", &B::UpdatedAt)
          .Build();
  return spec;
}

const db::TableSpec& BankTransaction::Spec() {
  using T = BankTransaction;
  // Indexed by bank account. New rows start unreconciled, with source 'manual'.
  static const db::TableSpec spec =
      db::SchemaBuilder<T>("BankTransaction")
          .Key("ID", &T::ID)
          .Field("BankAccountID", &T::BankAccountID).NotNull().Index()
          .Field("TxDate", &T::TxDate)
          .Field("Description", &T::Description)
          .Field("Reference", &T::Reference)
          .Field("Amount", &T::Amount)
          .Field("TxType", &T::TxType)
          .Field("Reconciled", &T::Reconciled).Default("false")
          .Field("JournalEntryID", &T::JournalEntryID)
          .Field("Source", &T::Source).Default("'manual'")
          .Field("CreatedAt", &T::CreatedAt)
          .Build();
  return spec;
}

const db::TableSpec& BankReconciliation::Spec() {
  using R = BankReconciliation;
  // StatementBalance, ClearedBalance and Difference are stored as given; nothing here derives
  // Difference from the other two.
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("BankReconciliation")
          .Key("ID", &R::ID)
          .Field("BankAccountID", &R::BankAccountID).NotNull()
          .Field("PeriodEndDate", &R::PeriodEndDate)
          .Field("StatementBalance", &R::StatementBalance)
          .Field("ClearedBalance", &R::ClearedBalance)
          .Field("Difference", &R::Difference)
          .Field("IsReconciled", &R::IsReconciled).Default("false")
          .Field("Notes", &R::Notes)
          .Field("CreatedAt", &R::CreatedAt)
          .Build();
  return spec;
}

const db::TableSpec& Expense::Spec() {
  using E = Expense;
  // AccountID is required. Amount, VAT and Total default to 0, PaidFrom to 'cash' and Status to
  // 'recorded'. Reference and ExpenseDate are indexed for lookups.
  static const db::TableSpec spec =
      db::SchemaBuilder<E>("Expense")
          .Key("ID", &E::ID)
          .Field("TenantID", &E::TenantID).Index()
          .Field("BranchID", &E::BranchID).Index()
          .Field("TerminalID", &E::TerminalID)
          .Field("Reference", &E::Reference).Index()
          .Field("ExpenseDate", &E::ExpenseDate).Index()
          .Field("Description", &E::Description)
          .Field("PaidTo", &E::PaidTo)
          .Field("AccountID", &E::AccountID).NotNull()
          .Field("AccountCode", &E::AccountCode)
          .Field("AccountName", &E::AccountName)
          .Field("Amount", &E::Amount).Default("0")
          .Field("VAT", &E::VAT).Default("0")
          .Field("Total", &E::Total).Default("0")
          .Field("PaidFrom", &E::PaidFrom).Default("'cash'")
          .Field("Status", &E::Status).Default("'recorded'")
          .Field("RecordedByID", &E::RecordedByID)
          .Field("RecordedByName", &E::RecordedByName)
          .Field("JournalEntryID", &E::JournalEntryID)
          .Field("CreatedAt", &E::CreatedAt)
          .Field("UpdatedAt", &E::UpdatedAt)
          .SoftDelete("DeletedAt", &E::DeletedAt)
          .Build();
  return spec;
}

const db::TableSpec& FixedAsset::Spec() {
  using F = FixedAsset;
  // By default an asset depreciates by 'straight_line', with zero salvage value, zero accumulated
  // depreciation and zero net book value.
  static const db::TableSpec spec =
      db::SchemaBuilder<F>("FixedAsset")
          .Key("ID", &F::ID)
          .Field("TenantID", &F::TenantID).NotNull().Index()
          .Field("Name", &F::Name).NotNull()
          .Field("Description", &F::Description)
          .Field("PurchaseDate", &F::PurchaseDate)
          .Field("PurchaseCost", &F::PurchaseCost)
          .Field("SalvageValue", &F::SalvageValue).Default("0")
          .Field("UsefulLifeMonths", &F::UsefulLifeMonths)
          .Field("DepreciationMethod", &F::DepreciationMethod).Default("'straight_line'")
          .Field("AssetAccountID", &F::AssetAccountID)
          .Field("AssetAccountCode", &F::AssetAccountCode)
          .Field("DepreciationAccountID", &F::DepreciationAccountID)
          .Field("AccumulatedAccountID", &F::AccumulatedAccountID)
          .Field("AccumulatedDepreciation", &F::AccumulatedDepreciation).Default("0")
          .Field("NetBookValue", &F::NetBookValue).Default("0")
          // The front end reads this flag under the key spelled "deprecated".
          .Field("IsFullyDepreciated", &F::IsFullyDepreciated)
          .Default("false")
          .Json("is_fully_deprecated")
          .Field("IsDisposed", &F::IsDisposed).Default("false")
          .Field("CreatedAt", &F::CreatedAt)
          .Field("UpdatedAt", &F::UpdatedAt)
          .Build();
  return spec;
}

const db::TableSpec& DepreciationEntry::Spec() {
  using D = DepreciationEntry;
  // FixedAssetID carries its own plain index as well as its place in
  // idx_depreciation_asset_period.
  static const db::TableSpec spec =
      db::SchemaBuilder<D>("DepreciationEntry")
          .Key("ID", &D::ID)
          .Field("FixedAssetID", &D::FixedAssetID).NotNull().Index()
          .Unique("idx_depreciation_asset_period")
          // One charge per asset and period.
          .Field("FiscalPeriodID", &D::FiscalPeriodID).Unique("idx_depreciation_asset_period")
          .Field("Amount", &D::Amount)
          .Field("NetBookValueAfter", &D::NetBookValueAfter)
          .Field("JournalEntryID", &D::JournalEntryID)
          .Field("PeriodLabel", &D::PeriodLabel)
          .Field("CreatedAt", &D::CreatedAt)
          .Build();
  return spec;
}

const db::TableSpec& Budget::Spec() {
  using B = Budget;
  // Both halves of idx_budget_account_period are NotNull, so every row takes part in the
  // uniqueness check.
  static const db::TableSpec spec =
      db::SchemaBuilder<B>("Budget")
          .Key("ID", &B::ID)
          .Field("TenantID", &B::TenantID).NotNull().Index()
          .Field("AccountID", &B::AccountID).NotNull().Unique("idx_budget_account_period")
          .Field("AccountCode", &B::AccountCode)
          .Field("AccountName", &B::AccountName)
          // One budget per account and period.
          .Field("FiscalPeriodID", &B::FiscalPeriodID).NotNull().Unique("idx_budget_account_period")
          .Field("BudgetedAmount", &B::BudgetedAmount).Default("0")
          .Field("Notes", &B::Notes)
          .Field("CreatedAt", &B::CreatedAt)
          .Field("UpdatedAt", &B::UpdatedAt)
          .Build();
  return spec;
}

}  // namespace zentrel::models
