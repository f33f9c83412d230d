// Accounting records: their JSON shape against golden files, their storage, the column
// defaults a zero field takes, the journal line rounding hook and the relations.
#include "models/accounting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/mapper.h"
#include "db/record_json.h"
#include "models/model_fixture.h"
#include "models/sales.h"

namespace zentrel::models {
namespace {

using nlohmann::json;

// Shared timestamps for the examples: one with whole seconds and one with a half second, both in
// UTC, so the golden files cover both text forms.
constexpr const char* kCreated = "2026-03-01T09:15:02Z";
constexpr const char* kUpdated = "2026-03-02T10:00:00.5Z";
constexpr const char* kLocalDay = "2026-03-01T00:00:00+01:00";  // a "_date" value keeps its offset
// Used as the terminal id by both the journal entry and the expense example.
constexpr const char* kTerminal = "0b7e3c1a-5d2f-4e8a-9c61-3f0d2a7b8e14";

// Unwraps the parse result directly, so every literal passed in must be a form Time::Parse
// accepts.
Time At(const char* text) { return Time::Parse(text).value(); }

using testing::ExpectMatchesGolden;

// ---- Examples: every field set to a value of its own, soft-deletion times included. ----

Account ExampleAccount() {
  // DeletedAt is set, so the round trip only finds this row because it queries with Unscoped().
  Account a;
  a.ID = 7;
  a.TenantID = 3;
  a.Code = "1060";
  a.Name = "Chequing Bank Account";
  a.Category = "asset";
  a.SubCategory = "current_asset";
  a.AccountType = "A";
  a.CurrentBalance = 1250.75;
  a.IsSystem = true;
  a.CreatedAt = At(kCreated);
  a.UpdatedAt = At(kUpdated);
  a.DeletedAt = At(kUpdated);
  return a;
}

// The amounts have at most two decimals, so the creation rounding tested below leaves them
// unchanged and the round trip compares equal. No UpdatedAt or DeletedAt is set here.
JournalLine ExampleJournalLine() {
  JournalLine l;
  l.ID = 21;
  l.JournalEntryID = 9;
  l.AccountID = 7;
  l.AccountCode = "1060";
  l.AccountName = "Chequing Bank Account";
  l.Debit = 500.25;
  l.Credit = 0;
  l.CreatedAt = At(kCreated);
  return l;
}

// Status and the boolean flags differ from the column defaults checked in
// ZeroFieldsTakeTheColumnDefaults, so the golden file shows values that were set rather than
// defaulted. SyncedAt stays empty to cover an unset optional.
JournalEntry ExampleJournalEntry() {
  JournalEntry e;
  e.ID = 9;
  e.UID = "6f1c2d3e-9a4b-4c5d-8e6f-000000000009";
  e.TerminalID = kTerminal;
  e.SyncedAt = std::nullopt;
  e.TenantID = 3;
  e.BranchID = 2;
  e.TransactionDate = At(kLocalDay);
  e.Reference = "EXP-0001";
  e.Description = "Office supplies";
  e.Status = "reversed";
  e.IsReversed = true;
  e.ReversedByID = 12;
  e.PostedByID = 5;
  e.FiscalPeriodID = 14;
  e.IsOpeningBalance = true;
  e.IsClosingEntry = false;
  e.Lines = {ExampleJournalLine()};
  e.CreatedAt = At(kCreated);
  e.UpdatedAt = At(kUpdated);
  e.DeletedAt = At(kUpdated);
  return e;
}

Vendor ExampleVendor() {
  Vendor v;
  v.ID = 4;
  v.TenantID = 3;
  v.Name = "Ade Supplies";
  v.Contact = "Ade Bello";
  v.Phone = "08031234567";
  v.Email = "ade@example.com";
  v.Address = "1 Marina, Lagos";
  v.TaxID = "TIN-0042";
  v.Notes = "net 30";
  v.CreatedAt = At(kCreated);
  v.UpdatedAt = At(kUpdated);
  v.DeletedAt = At(kUpdated);
  return v;
}

// LineTotal is set by hand to 2.5 × 1200 = 3000; nothing in these tests recomputes it from
// quantity and price.
BillItem ExampleBillItem() {
  BillItem i;
  i.ID = 31;
  i.BillID = 11;
  i.Description = "Printer paper";
  i.Quantity = 2.5;
  i.UnitPrice = 1200;
  i.LineTotal = 3000;
  i.AccountID = 88;
  i.AccountCode = "5700";
  i.AccountName = "Office Supplies";
  return i;
}

// BillID 11 and JournalEntryID 9 match the example bill and entry ids, which
// RelationsLoadOnRequest relies on when it preloads Payments.
BillPayment ExampleBillPayment() {
  BillPayment p;
  p.ID = 41;
  p.BillID = 11;
  p.Amount = 1000.5;
  p.PaymentDate = At(kLocalDay);
  p.PaymentMethod = "transfer";
  p.Reference = "TRF-9";
  p.Notes = "part payment";
  p.JournalEntryID = 9;
  p.CreatedAt = At(kCreated);
  return p;
}

// Vendor holds a loaded pointer, so the JSON carries the nested vendor. Totals agree: 3000 + 225 =
// 3225, with 1000.5 paid, the single payment's amount.
Bill ExampleBill() {
  Bill b;
  b.ID = 11;
  b.TenantID = 3;
  b.BranchID = 2;
  b.VendorID = 4;
  b.Vendor = std::make_shared<Vendor>(ExampleVendor());
  b.Reference = "BILL-0011";
  b.Description = "March stationery";
  b.BillDate = At(kLocalDay);
  b.DueDate = At("2026-03-31T00:00:00+01:00");
  b.SubTotal = 3000;
  b.TaxAmount = 225;
  b.TotalAmount = 3225;
  b.AmountPaid = 1000.5;
  b.Status = "partially_paid";
  b.Items = {ExampleBillItem()};
  b.Payments = {ExampleBillPayment()};
  b.PostedByID = 5;
  b.CreatedAt = At(kCreated);
  b.UpdatedAt = At(kUpdated);
  b.DeletedAt = At(kUpdated);
  return b;
}

ARInvoiceItem ExampleARInvoiceItem() {
  ARInvoiceItem i;
  i.ID = 32;
  i.InvoiceID = 12;
  i.Description = "Catering, 3 trays";
  i.Quantity = 3;
  i.UnitPrice = 5000;
  i.LineTotal = 15000;
  i.AccountID = 90;
  i.AccountCode = "4200";
  i.AccountName = "Sales";
  return i;
}

// JournalEntryID is left empty, unlike the bill payment, so the goldens cover a payment both with
// and without a journal entry.
ARPayment ExampleARPayment() {
  ARPayment p;
  p.ID = 42;
  p.InvoiceID = 12;
  p.Amount = 7500;
  p.PaymentDate = At("2026-03-05T00:00:00+01:00");
  p.PaymentMethod = "bank";
  p.Reference = "RCPT-1";
  p.Notes = "deposit";
  p.JournalEntryID = std::nullopt;
  p.CreatedAt = At(kCreated);
  return p;
}

// 15000 + 1125 = 16125 in total, and AmountPaid equals the one payment's 7500.
ARInvoice ExampleARInvoice() {
  ARInvoice r;
  r.ID = 12;
  r.TenantID = 3;
  r.BranchID = 2;
  r.CustomerID = 15;  // the customer itself is not loaded, so no "customer" key
  r.Reference = "INV-0012";
  r.Description = "Office party catering";
  r.InvoiceDate = At(kLocalDay);
  r.DueDate = At("2026-03-31T00:00:00+01:00");
  r.SubTotal = 15000;
  r.TaxAmount = 1125;
  r.TotalAmount = 16125;
  r.AmountPaid = 7500;
  r.Status = "sent";
  r.Items = {ExampleARInvoiceItem()};
  r.Payments = {ExampleARPayment()};
  r.PostedByID = 5;
  r.CreatedAt = At(kCreated);
  r.UpdatedAt = At(kUpdated);
  r.DeletedAt = At(kUpdated);
  return r;
}

FiscalYear ExampleFiscalYear() {
  FiscalYear y;
  y.ID = 2;
  y.TenantID = 3;
  y.Name = "FY 2026";
  y.StartDate = At("2026-01-01T00:00:00+01:00");
  y.EndDate = At("2026-12-31T23:59:59+01:00");
  y.Status = "closed";
  y.CreatedAt = At(kCreated);
  y.UpdatedAt = At(kUpdated);
  return y;
}

// FiscalYearID 2 matches the example year's ID, and the year is attached as a loaded pointer so
// the JSON nests it.
FiscalPeriod ExampleFiscalPeriod() {
  FiscalPeriod p;
  p.ID = 14;
  p.TenantID = 3;
  p.FiscalYearID = 2;
  p.FiscalYear = std::make_shared<FiscalYear>(ExampleFiscalYear());
  p.Name = "January 2026";
  p.StartDate = At("2026-01-01T00:00:00+01:00");
  p.EndDate = At("2026-01-31T23:59:59+01:00");
  p.Status = "locked";
  p.CreatedAt = At(kCreated);
  p.UpdatedAt = At(kUpdated);
  return p;
}

// Currency is set to something other than the "NGN" column default, so the golden shows the stored
// value rather than the default.
BankAccount ExampleBankAccount() {
  BankAccount b;
  b.ID = 1;
  b.TenantID = 3;
  b.Name = "Main Business Bank Account";
  b.AccountID = 7;
  b.AccountCode = "1060";
  b.OpeningBalance = 100;
  b.CurrentBalance = 1250.75;
  b.Currency = "USD";
  b.IsActive = true;
  b.CreatedAt = At(kCreated);
  b.UpdatedAt = At(kUpdated);
  return b;
}

BankTransaction ExampleBankTransaction() {
  BankTransaction t;
  t.ID = 51;
  t.BankAccountID = 1;
  t.TxDate = At(kLocalDay);
  t.Description = "POS settlement";
  t.Reference = "STMT-51";
  t.Amount = 2500;
  t.TxType = "credit";
  t.Reconciled = true;
  t.JournalEntryID = 9;
  t.Source = "csv_import";
  t.CreatedAt = At(kCreated);
  return t;
}

// Difference is statement minus cleared: 1300 − 1250.75 = 49.25.
BankReconciliation ExampleBankReconciliation() {
  BankReconciliation r;
  r.ID = 61;
  r.BankAccountID = 1;
  r.PeriodEndDate = At("2026-03-31T23:59:59+01:00");
  r.StatementBalance = 1300;
  r.ClearedBalance = 1250.75;
  r.Difference = 49.25;
  r.IsReconciled = true;
  r.Notes = "bank charges pending";
  r.CreatedAt = At(kCreated);
  return r;
}

// 1000 + 75 VAT = 1075. PaidFrom and Status differ from the "cash" and "recorded" column defaults.
Expense ExampleExpense() {
  Expense e;
  e.ID = 71;
  e.TenantID = 3;
  e.BranchID = 2;
  e.TerminalID = kTerminal;
  e.Reference = "EXP-0001";
  e.ExpenseDate = At(kLocalDay);
  e.Description = "Office supplies";
  e.PaidTo = "Stationers Ltd";
  e.AccountID = 88;
  e.AccountCode = "5700";
  e.AccountName = "Office Supplies";
  e.Amount = 1000;
  e.VAT = 75;
  e.Total = 1075;
  e.PaidFrom = "bank";
  e.Status = "voided";
  e.RecordedByID = 5;
  e.RecordedByName = "amaka";
  e.JournalEntryID = 9;
  e.CreatedAt = At(kCreated);
  e.UpdatedAt = At(kUpdated);
  e.DeletedAt = At(kUpdated);
  return e;
}

// NetBookValue is cost minus accumulated depreciation: 2400000 − 33333.33 = 2366666.67. The
// depreciation entry example below uses the same two numbers.
FixedAsset ExampleFixedAsset() {
  FixedAsset f;
  f.ID = 81;
  f.TenantID = 3;
  f.Name = "Delivery van";
  f.Description = "Used van";
  f.PurchaseDate = At("2026-01-15T00:00:00+01:00");
  f.PurchaseCost = 2400000;
  f.SalvageValue = 400000;
  f.UsefulLifeMonths = 60;
  f.DepreciationMethod = "declining_balance";
  f.AssetAccountID = 20;
  f.AssetAccountCode = "1840";
  f.DepreciationAccountID = 30;
  f.AccumulatedAccountID = 21;
  f.AccumulatedDepreciation = 33333.33;
  f.NetBookValue = 2366666.67;
  f.IsFullyDepreciated = true;
  f.IsDisposed = true;
  f.CreatedAt = At(kCreated);
  f.UpdatedAt = At(kUpdated);
  return f;
}

DepreciationEntry ExampleDepreciationEntry() {
  DepreciationEntry d;
  d.ID = 91;
  d.FixedAssetID = 81;
  d.FiscalPeriodID = 14;
  d.Amount = 33333.33;
  d.NetBookValueAfter = 2366666.67;
  d.JournalEntryID = 9;
  d.PeriodLabel = "January 2026";
  d.CreatedAt = At(kCreated);
  return d;
}

Budget ExampleBudget() {
  Budget b;
  b.ID = 101;
  b.TenantID = 3;
  b.AccountID = 88;
  b.AccountCode = "5700";
  b.AccountName = "Office Supplies";
  b.FiscalPeriodID = 14;
  b.BudgetedAmount = 50000;
  b.Notes = "first quarter";
  b.CreatedAt = At(kCreated);
  b.UpdatedAt = At(kUpdated);
  return b;
}

// ---- The case table: one row per record type. ----

struct RecordCase {
  // Label used in failure messages, and the golden file name handed to ExpectMatchesGolden.
  std::string name;
  std::string golden;
  std::function<json()> toJson;
  // Migrates the table, stores the example and reads it back (soft-deleted or not).
  std::function<Status(db::Connection&, json& original, json& stored)> roundTrip;
  // Points at what T::Spec() returns; EveryStoredFieldReadsBackUnchanged walks its fields to
  // choose which JSON keys to compare.
  const db::TableSpec* spec;
};

// T is deduced from the builder's function pointer. Each lambda calls make() afresh, so every run
// starts from a new example.
template <typename T>
RecordCase Case(std::string name, std::string golden, T (*make)()) {
  RecordCase c;
  c.name = std::move(name);
  c.golden = std::move(golden);
  c.toJson = [make] { return db::ToJson(make()); };
  c.roundTrip = [make](db::Connection& conn, json& original, json& stored) -> Status {
    // Migrate runs first so the table exists. The original JSON is taken before Create, so the
    // comparison is against what the example set, not against anything Create writes back into
    // rec.
    RETURN_IF_ERROR(db::Migrate(conn, T::Spec()));
    T rec = make();
    original = db::ToJson(rec);
    RETURN_IF_ERROR(db::Create(conn, rec));
    // Unscoped() is needed because several examples set DeletedAt.
    ASSIGN_OR_RETURN(T back, db::Query<T>(conn).Unscoped().First());
    stored = db::ToJson(back);
    return Ok();
  };
  c.spec = &T::Spec();
  return c;
}

// Adding a record type means adding its Example builder, a row here and its golden file.
std::vector<RecordCase> AccountingCases() {
  return {
      Case("Account", "accounts.json", ExampleAccount),
      Case("JournalEntry", "journal_entries.json", ExampleJournalEntry),
      Case("JournalLine", "journal_lines.json", ExampleJournalLine),
      Case("Expense", "expenses.json", ExampleExpense),
      Case("Vendor", "vendors.json", ExampleVendor),
      Case("Bill", "bills.json", ExampleBill),
      Case("BillItem", "bill_items.json", ExampleBillItem),
      Case("BillPayment", "bill_payments.json", ExampleBillPayment),
      Case("ARInvoice", "ar_invoices.json", ExampleARInvoice),
      Case("ARInvoiceItem", "ar_invoice_items.json", ExampleARInvoiceItem),
      Case("ARPayment", "ar_payments.json", ExampleARPayment),
      Case("FiscalYear", "fiscal_years.json", ExampleFiscalYear),
      Case("FiscalPeriod", "fiscal_periods.json", ExampleFiscalPeriod),
      Case("BankAccount", "bank_accounts.json", ExampleBankAccount),
      Case("BankTransaction", "bank_transactions.json", ExampleBankTransaction),
      Case("BankReconciliation", "bank_reconciliations.json", ExampleBankReconciliation),
      Case("Budget", "budgets.json", ExampleBudget),
      Case("FixedAsset", "fixed_assets.json", ExampleFixedAsset),
      Case("DepreciationEntry", "depreciation_entries.json", ExampleDepreciationEntry),
  };
}

class AccountingRecordsTest : public testing::ModelTest {
 protected:
  // One stored value as SQLite's text of it, or the error.
  std::string Stored(const std::string& sql) {
    // Failures come back wrapped in angle brackets, so an error, a null or a non-text value never
    // equals an expected string and still shows in the message. Every query here casts to TEXT for
    // that reason.
    auto v = conn().Scalar(sql);
    if (!v.ok()) return "<" + v.error().Message() + ">";
    if (auto* s = std::get_if<std::string>(&*v)) return *s;
    if (std::holds_alternative<db::Null>(*v)) return "<null>";
    return "<not text>";
  }
};

// Pure serialization: no database is touched, only each example's JSON against its golden file.
TEST(AccountingJsonTest, MatchesGolden) {
  for (const auto& c : AccountingCases()) {
    ExpectMatchesGolden(c.name, c.toJson(), c.golden);
  }
}

// Fields that are not stored columns or have no JSON key are skipped, so only column-backed values
// are compared. The column name in the message points at the failing field.
TEST_F(AccountingRecordsTest, EveryStoredFieldReadsBackUnchanged) {
  for (const auto& c : AccountingCases()) {
    json original, stored;
    Status s = c.roundTrip(conn(), original, stored);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().Message();
    for (const auto& f : c.spec->fields) {
      if (!f.Stored() || f.jsonKey.empty()) continue;
      EXPECT_EQ(stored[f.jsonKey], original[f.jsonKey]) << c.name << ": column " << f.column;
    }
  }
}

// A value-initialised record has zero and empty fields, which lets Create fall back on the column
// defaults. Migrate runs on every call, so a repeated type migrates an existing table and must
// still succeed.
template <typename T>
Status CreateZero(db::Connection& conn) {
  RETURN_IF_ERROR(db::Migrate(conn, T::Spec()));
  T rec{};
  return db::Create(conn, rec);
}

// ORDER BY rowid DESC LIMIT 1 reads the row just created. That matters for BankAccount, Expense
// and FixedAsset, which appear twice and leave an earlier row behind. SQLite's text of a real is
// "1.0" and of a boolean "1" or "0".
TEST_F(AccountingRecordsTest, ZeroFieldsTakeTheColumnDefaults) {
  struct {
    const char* record;
    Status (*create)(db::Connection&);
    const char* table;
    const char* column;
    const char* want;
  } cases[] = {
      {"Account", CreateZero<Account>, "accounts", "account_type", "G"},
      {"JournalEntry", CreateZero<JournalEntry>, "journal_entries", "status", "posted"},
      {"Bill", CreateZero<Bill>, "bills", "status", "draft"},
      {"BillItem", CreateZero<BillItem>, "bill_items", "quantity", "1.0"},
      {"ARInvoice", CreateZero<ARInvoice>, "ar_invoices", "status", "draft"},
      {"ARInvoiceItem", CreateZero<ARInvoiceItem>, "ar_invoice_items", "quantity", "1.0"},
      {"FiscalYear", CreateZero<FiscalYear>, "fiscal_years", "status", "open"},
      {"FiscalPeriod", CreateZero<FiscalPeriod>, "fiscal_periods", "status", "open"},
      {"BankAccount", CreateZero<BankAccount>, "bank_accounts", "currency", "NGN"},
      {"BankAccount", CreateZero<BankAccount>, "bank_accounts", "is_active", "1"},
      {"BankTransaction", CreateZero<BankTransaction>, "bank_transactions", "source", "manual"},
      {"Expense", CreateZero<Expense>, "expenses", "paid_from", "cash"},
      {"Expense", CreateZero<Expense>, "expenses", "status", "recorded"},
      {"FixedAsset", CreateZero<FixedAsset>, "fixed_assets", "depreciation_method",
       "straight_line"},
      {"FixedAsset", CreateZero<FixedAsset>, "fixed_assets", "is_fully_depreciated", "0"},
  };
  for (const auto& c : cases) {
    Status s = c.create(conn());
    ASSERT_TRUE(s.ok()) << c.record << ": " << s.error().Message();
    EXPECT_EQ(Stored(std::string("SELECT CAST(") + c.column + " AS TEXT) FROM " + c.table +
                     " ORDER BY rowid DESC LIMIT 1"),
              c.want)
        << c.record << "." << c.column;
  }
}

// Traced cases: 10.005 becomes 10.01, 0.004 becomes 0.0, and −10.005 becomes −10.01. 1.005 and
// 2.675 lie just below the half in binary, yet the expected values are still 1.01 and 2.68.
TEST_F(AccountingRecordsTest, JournalLineAmountsAreRoundedOnCreateAndSaveOnly) {
  migrate<JournalLine>();
  struct {
    double debit, credit;
    const char* wantDebit;
    const char* wantCredit;
  } cases[] = {
      {10.005, 0, "10.01", "0.0"},
      {0.004, 0, "0.0", "0.0"},
      {0, 2.675, "0.0", "2.68"},
      {1.005, 1.015, "1.01", "1.02"},
      {-10.005, 0, "-10.01", "0.0"},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.debit) + "/" + std::to_string(c.credit);
    JournalLine line;
    line.JournalEntryID = 1;
    line.AccountID = 1;
    line.Debit = c.debit;
    line.Credit = c.credit;
    ASSERT_TRUE(db::Create(conn(), line).ok()) << label;
    // The WHERE clause relies on Create writing the new row id back into line.ID, which starts at
    // zero.
    const std::string row = " FROM journal_lines WHERE id = " + std::to_string(line.ID);
    EXPECT_EQ(Stored("SELECT CAST(debit AS TEXT)" + row), c.wantDebit) << label << " on create";
    EXPECT_EQ(Stored("SELECT CAST(credit AS TEXT)" + row), c.wantCredit) << label << " on create";

    // A column update goes around the hook: 1.234 and 5.678 are stored unrounded, which shows the
    // rounding belongs to Create and Save only.
    ASSERT_TRUE(db::UpdateColumns(conn(), JournalLine::Spec(), db::V(line.ID),
                                  {{"debit", db::V(1.234)}, {"credit", db::V(5.678)}})
                    .ok());
    EXPECT_EQ(Stored("SELECT CAST(debit AS TEXT)" + row), "1.234") << label << " column update";
    EXPECT_EQ(Stored("SELECT CAST(credit AS TEXT)" + row), "5.678") << label << " column update";

    // The raw amounts are assigned again, so Save sees unrounded input whether or not Create
    // rounded the struct in memory.
    line.Debit = c.debit;
    line.Credit = c.credit;
    ASSERT_TRUE(db::Save(conn(), line).ok()) << label;
    EXPECT_EQ(Stored("SELECT CAST(debit AS TEXT)" + row), c.wantDebit) << label << " on save";
    EXPECT_EQ(Stored("SELECT CAST(credit AS TEXT)" + row), c.wantCredit) << label << " on save";
  }
}

TEST_F(AccountingRecordsTest, JournalEntryUIDIsUnique) {
  migrate<JournalEntry>();
  JournalEntry a;
  a.UID = "6f1c2d3e-9a4b-4c5d-8e6f-000000000001";
  a.TransactionDate = At(kLocalDay);
  ASSERT_TRUE(db::Create(conn(), a).ok());
  // The copy keeps the UID and has its ID reset to zero, so the second Create attempts a new row.
  JournalEntry b = a;
  b.ID = 0;
  EXPECT_FALSE(db::Create(conn(), b).ok()) << "a second entry with the same UID was stored";
}

TEST_F(AccountingRecordsTest, AccountsAreIndexedByTenantAndCode) {
  migrate<Account>();
  EXPECT_EQ(Stored("SELECT tbl_name FROM sqlite_master "
                   "WHERE type = 'index' AND name = 'idx_tenant_code'"),
            "accounts");
  // Columns are listed in seqno order, so the check fixes tenant_id as the leading column; SQLite
  // can then serve lookups by tenant alone from this index.
  EXPECT_EQ(Stored("SELECT group_concat(name, ',') FROM "
                   "(SELECT name FROM pragma_index_info('idx_tenant_code') ORDER BY seqno)"),
            "tenant_id,code");
}

TEST_F(AccountingRecordsTest, RelationsLoadOnRequest) {
  // Customer is migrated even though it is not in the case table, because the invoice cases
  // preload it.
  migrate<JournalEntry, JournalLine, Vendor, Bill, BillItem, BillPayment, Customer, ARInvoice,
          ARInvoiceItem, ARPayment, FiscalYear, FiscalPeriod>();

  JournalEntry entry = ExampleJournalEntry();
  // Cleared because the queries below do not call Unscoped().
  entry.DeletedAt.reset();
  ASSERT_TRUE(db::Create(conn(), entry).ok());
  // Two balanced lines, 10/0 then 0/10. The checks on Lines[0] and Lines[1] rely on the preload
  // returning them in insertion order.
  for (double debit : {10.0, 0.0}) {
    JournalLine l;
    l.JournalEntryID = entry.ID;
    l.AccountID = 7;
    l.Debit = debit;
    l.Credit = 10.0 - debit;
    ASSERT_TRUE(db::Create(conn(), l).ok());
  }
  auto gotEntry = db::Query<JournalEntry>(conn()).Preload("Lines").First();
  ASSERT_TRUE(gotEntry.ok()) << gotEntry.error().Message();
  ASSERT_EQ(gotEntry->Lines.size(), 2u);
  EXPECT_DOUBLE_EQ(gotEntry->Lines[0].Debit, 10.0);
  EXPECT_DOUBLE_EQ(gotEntry->Lines[1].Credit, 10.0);

  Vendor vendor = ExampleVendor();
  vendor.DeletedAt.reset();
  ASSERT_TRUE(db::Create(conn(), vendor).ok());
  Bill bill = ExampleBill();
  bill.DeletedAt.reset();
  ASSERT_TRUE(db::Create(conn(), bill).ok());
  // The item and payment carry BillID 11 and the bill carries VendorID 4, matching the example ids
  // created here.
  BillItem item = ExampleBillItem();
  ASSERT_TRUE(db::Create(conn(), item).ok());
  BillPayment payment = ExampleBillPayment();
  ASSERT_TRUE(db::Create(conn(), payment).ok());
  auto gotBill =
      db::Query<Bill>(conn()).Preload("Vendor").Preload("Items").Preload("Payments").First();
  ASSERT_TRUE(gotBill.ok()) << gotBill.error().Message();
  ASSERT_NE(gotBill->Vendor, nullptr);
  EXPECT_EQ(gotBill->Vendor->Name, "Ade Supplies");
  EXPECT_EQ(gotBill->Items.size(), 1u);
  EXPECT_EQ(gotBill->Payments.size(), 1u);

  FiscalYear year = ExampleFiscalYear();
  ASSERT_TRUE(db::Create(conn(), year).ok());
  FiscalPeriod period = ExampleFiscalPeriod();
  ASSERT_TRUE(db::Create(conn(), period).ok());
  auto gotPeriod = db::Query<FiscalPeriod>(conn()).Preload("FiscalYear").First();
  ASSERT_TRUE(gotPeriod.ok()) << gotPeriod.error().Message();
  ASSERT_NE(gotPeriod->FiscalYear, nullptr);
  EXPECT_EQ(gotPeriod->FiscalYear->Name, "FY 2026");

  // The customer key is nullable: an invoice without one, or whose customer is gone, loads
  // no customer and is no error.
  Customer customer;
  customer.Name = "Bisi Ade";
  ASSERT_TRUE(db::Create(conn(), customer).ok());
  struct {
    const char* reference;
    std::optional<uint64_t> customerID;
    const char* wantName;  // null: no customer loaded
  } cases[] = {
      {"INV-WITH", customer.ID, "Bisi Ade"},
      {"INV-WALKIN", std::nullopt, nullptr},
      {"INV-GONE", customer.ID + 100, nullptr},
  };
  for (const auto& c : cases) {
    ARInvoice inv;
    inv.Reference = c.reference;
    inv.CustomerID = c.customerID;
    ASSERT_TRUE(db::Create(conn(), inv).ok()) << c.reference;
  }
  // All invoices are created before any is queried, and each lookup filters by reference, so rows
  // cannot be confused.
  for (const auto& c : cases) {
    auto got = db::Query<ARInvoice>(conn())
                   .Where("reference = ?", {db::V(c.reference)})
                   .Preload("Customer")
                   .First();
    ASSERT_TRUE(got.ok()) << c.reference << ": " << got.error().Message();
    if (c.wantName == nullptr) {
      EXPECT_EQ(got->Customer, nullptr) << c.reference;
      // Without a loaded customer the key is left out of the JSON entirely rather than written as
      // null.
      EXPECT_FALSE(db::ToJson(*got).contains("customer")) << c.reference;
    } else {
      ASSERT_NE(got->Customer, nullptr) << c.reference;
      EXPECT_EQ(got->Customer->Name, c.wantName) << c.reference;
      EXPECT_EQ(db::ToJson(*got)["customer"]["name"], c.wantName) << c.reference;
    }
  }
}

}  // namespace
}  // namespace zentrel::models
