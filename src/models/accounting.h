// Accounting records: the chart of accounts, journal entries and their lines, the fiscal
// calendar, payables (vendors, bills), receivables (invoices), bank accounts with their
// transactions and reconciliations, expenses, fixed assets with their depreciation, and
// budgets.
//
// Each record is a plain value; its table, columns, JSON keys, indexes and save hooks are
// declared once in Spec() (accounting.cpp) and read by the mapper and the JSON code. Of these
// records only JournalEntry (with its lines) travels to the cloud; the others stay on the
// terminal and reach other terminals only through the entries they post.
//
// Conventions: money is a double in the currency's main unit; TenantID is the tenant of the
// terminal's configuration; a DeletedAt field makes deletion soft and is never in JSON;
// fields ending in "Date" map to "_date" columns, which keep the local offset they were given.
//
// Child lists (Lines, Items, Payments) and belongs-to records (Vendor, Customer, FiscalYear)
// are filled only when a query preloads them by that name.
//
// Thread-safety: plain values; specs are built once and then only read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/timeutil.h"
#include "db/schema.h"

namespace zentrel::models {

struct Customer;  // sales.h

// One row of the chart of accounts.
struct Account {
  uint64_t ID = 0;
  uint64_t TenantID = 0;
  std::string Code;         // four digits in the standard chart ("1060"); how the system finds it
  std::string Name;
  std::string Category;     // asset, liability, equity, revenue, expense (any case)
  std::string SubCategory;  // current_asset, contra_revenue, cogs, ...
  std::string AccountType;  // H, A, S, G or T (chart_of_accounts.h); 'G' when empty
  double CurrentBalance = 0;  // cached natural balance over all posted entries
  bool IsSystem = false;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  static const db::TableSpec& Spec();
};

// One debit or credit of a journal entry. Debit and Credit are rounded to kobo on every
// insert and whole-record save.
struct JournalLine {
  uint64_t ID = 0;
  uint64_t JournalEntryID = 0;
  uint64_t AccountID = 0;  // 0: pulled from the cloud, account not resolved on this terminal yet
  std::string AccountCode;
  std::string AccountName;
  double Debit = 0;
  double Credit = 0;
  Time CreatedAt;

  static const db::TableSpec& Spec();
};

// One double-entry posting.
struct JournalEntry {
  uint64_t ID = 0;          // local number; differs between terminals
  std::string UID;          // the entry's identity across terminals and the cloud (unique)
  std::string TerminalID;
  std::optional<Time> SyncedAt;  // null: must be (re)uploaded
  uint64_t TenantID = 0;
  uint64_t BranchID = 0;    // 0: not assigned to a branch
  Time TransactionDate;
  std::string Reference;
  std::string Description;
  std::string Status;       // posted, reversed, voided; 'posted' when empty
  bool IsReversed = false;
  std::optional<uint64_t> ReversedByID;
  uint64_t PostedByID = 0;
  std::optional<uint64_t> FiscalPeriodID;
  bool IsOpeningBalance = false;
  bool IsClosingEntry = false;
  std::vector<JournalLine> Lines;  // relation "Lines"
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  static const db::TableSpec& Spec();
};

// A supplier for payables.
struct Vendor {
  uint64_t ID = 0;
  uint64_t TenantID = 0;
  std::string Name;
  std::string Contact;
  std::string Phone;
  std::string Email;
  std::string Address;
  std::string TaxID;
  std::string Notes;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  static const db::TableSpec& Spec();
};

struct BillItem {
  uint64_t ID = 0;
  uint64_t BillID = 0;
  std::string Description;
  double Quantity = 0;  // 1 when stored as zero
  double UnitPrice = 0;
  double LineTotal = 0;
  uint64_t AccountID = 0;
  std::string AccountCode;
  std::string AccountName;

  static const db::TableSpec& Spec();
};

struct BillPayment {
  uint64_t ID = 0;
  uint64_t BillID = 0;
  double Amount = 0;
  Time PaymentDate;
  std::string PaymentMethod;  // bank, transfer, cash, ...
  std::string Reference;
  std::string Notes;
  std::optional<uint64_t> JournalEntryID;
  Time CreatedAt;

  static const db::TableSpec& Spec();
};

// A supplier invoice (accounts payable).
struct Bill {
  uint64_t ID = 0;
  uint64_t TenantID = 0;
  uint64_t BranchID = 0;
  uint64_t VendorID = 0;
  std::shared_ptr<models::Vendor> Vendor;  // relation "Vendor"
  std::string Reference;  // bill number; also the reference of its journal entry
  std::string Description;
  Time BillDate;
  Time DueDate;
  double SubTotal = 0;
  double TaxAmount = 0;
  double TotalAmount = 0;
  double AmountPaid = 0;
  std::string Status;  // draft, posted, partially_paid, paid, voided; 'draft' when empty
  std::vector<BillItem> Items;        // relation "Items"
  std::vector<BillPayment> Payments;  // relation "Payments"
  uint64_t PostedByID = 0;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  static const db::TableSpec& Spec();
};

struct ARInvoiceItem {
  uint64_t ID = 0;
  uint64_t InvoiceID = 0;
  std::string Description;
  double Quantity = 0;  // 1 when stored as zero
  double UnitPrice = 0;
  double LineTotal = 0;
  uint64_t AccountID = 0;
  std::string AccountCode;
  std::string AccountName;

  static const db::TableSpec& Spec();
};

struct ARPayment {
  uint64_t ID = 0;
  uint64_t InvoiceID = 0;
  double Amount = 0;
  Time PaymentDate;
  std::string PaymentMethod;
  std::string Reference;
  std::string Notes;
  std::optional<uint64_t> JournalEntryID;
  Time CreatedAt;

  static const db::TableSpec& Spec();
};

// A customer invoice (accounts receivable).
struct ARInvoice {
  uint64_t ID = 0;
  uint64_t TenantID = 0;
  uint64_t BranchID = 0;
  std::optional<uint64_t> CustomerID;
  std::shared_ptr<models::Customer> Customer;  // relation "Customer"
  std::string Reference;
  std::string Description;
  Time InvoiceDate;
  Time DueDate;
  double SubTotal = 0;
  double TaxAmount = 0;
  double TotalAmount = 0;
  double AmountPaid = 0;
  std::string Status;  // draft, sent, partially_paid, paid, overdue, voided; 'draft' when empty
  std::vector<ARInvoiceItem> Items;     // relation "Items"
  std::vector<ARPayment> Payments;      // relation "Payments"
  uint64_t PostedByID = 0;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  static const db::TableSpec& Spec();
};

struct FiscalYear {
  uint64_t ID = 0;
  uint64_t TenantID = 0;
  std::string Name;  // "FY 2026" for seeded years
  Time StartDate;    // local midnight of 1 January
  Time EndDate;      // local 23:59:59 of 31 December
  std::string Status;  // open, closed; 'open' when empty
  Time CreatedAt;
  Time UpdatedAt;

  static const db::TableSpec& Spec();
};

// Normally one calendar month; only a "locked" period refuses postings.
struct FiscalPeriod {
  uint64_t ID = 0;
  uint64_t TenantID = 0;
  uint64_t FiscalYearID = 0;
  std::shared_ptr<models::FiscalYear> FiscalYear;  // relation "FiscalYear"
  std::string Name;  // "January 2026" for seeded months
  Time StartDate;
  Time EndDate;
  std::string Status;  // open, closed, locked; 'open' when empty
  Time CreatedAt;
  Time UpdatedAt;

  static const db::TableSpec& Spec();
};

// A bank account tied to one ledger account.
struct BankAccount {
  uint64_t ID = 0;
  uint64_t TenantID = 0;
  std::string Name;
  uint64_t AccountID = 0;
  std::string AccountCode;
  double OpeningBalance = 0;
  double CurrentBalance = 0;
  std::string Currency;  // ISO code; 'NGN' when empty
  bool IsActive = false;  // stored as true when created false (column default)
  Time CreatedAt;
  Time UpdatedAt;

  static const db::TableSpec& Spec();
};

// One line of a bank statement.
struct BankTransaction {
  uint64_t ID = 0;
  uint64_t BankAccountID = 0;
  Time TxDate;
  std::string Description;
  std::string Reference;
  double Amount = 0;    // positive
  std::string TxType;   // credit (money in) or debit (money out)
  bool Reconciled = false;
  std::optional<uint64_t> JournalEntryID;
  std::string Source;   // manual or csv_import; 'manual' when empty
  Time CreatedAt;

  static const db::TableSpec& Spec();
};

// A saved reconciliation of one bank account at a date.
struct BankReconciliation {
  uint64_t ID = 0;
  uint64_t BankAccountID = 0;
  Time PeriodEndDate;
  double StatementBalance = 0;
  double ClearedBalance = 0;
  double Difference = 0;  // statement minus cleared
  bool IsReconciled = false;
  std::string Notes;
  Time CreatedAt;

  static const db::TableSpec& Spec();
};

// Money spent and booked against an expense or asset account.
struct Expense {
  uint64_t ID = 0;
  uint64_t TenantID = 0;
  uint64_t BranchID = 0;
  std::string TerminalID;
  std::string Reference;  // "EXP-" number; also the reference of its journal entry
  Time ExpenseDate;
  std::string Description;
  std::string PaidTo;
  uint64_t AccountID = 0;
  std::string AccountCode;
  std::string AccountName;
  double Amount = 0;  // net
  double VAT = 0;     // input VAT
  double Total = 0;   // Amount + VAT
  std::string PaidFrom;  // cash or bank; 'cash' when empty
  std::string Status;    // recorded or voided; 'recorded' when empty
  uint64_t RecordedByID = 0;
  std::string RecordedByName;
  std::optional<uint64_t> JournalEntryID;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  static const db::TableSpec& Spec();
};

struct FixedAsset {
  uint64_t ID = 0;
  uint64_t TenantID = 0;
  std::string Name;
  std::string Description;
  Time PurchaseDate;
  double PurchaseCost = 0;
  double SalvageValue = 0;
  int UsefulLifeMonths = 0;
  std::string DepreciationMethod;  // straight_line or declining_balance; 'straight_line' when empty
  uint64_t AssetAccountID = 0;
  std::string AssetAccountCode;
  uint64_t DepreciationAccountID = 0;
  uint64_t AccumulatedAccountID = 0;
  double AccumulatedDepreciation = 0;
  double NetBookValue = 0;
  bool IsFullyDepreciated = false;  // JSON key "is_fully_deprecated"
  bool IsDisposed = false;
  Time CreatedAt;
  Time UpdatedAt;

  static const db::TableSpec& Spec();
};

// One month's depreciation of one asset.
struct DepreciationEntry {
  uint64_t ID = 0;
  uint64_t FixedAssetID = 0;
  uint64_t FiscalPeriodID = 0;
  double Amount = 0;
  double NetBookValueAfter = 0;
  std::optional<uint64_t> JournalEntryID;
  std::string PeriodLabel;
  Time CreatedAt;

  static const db::TableSpec& Spec();
};

// A target amount for one account in one fiscal period.
struct Budget {
  uint64_t ID = 0;
  uint64_t TenantID = 0;
  uint64_t AccountID = 0;
  std::string AccountCode;
  std::string AccountName;
  uint64_t FiscalPeriodID = 0;
  double BudgetedAmount = 0;
  std::string Notes;
  Time CreatedAt;
  Time UpdatedAt;

  static const db::TableSpec& Spec();
};

}  // namespace zentrel::models
