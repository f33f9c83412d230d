/*
 * Gathers the specs of every migrated record type into one list that is built on the first call
 * and then only read. It also hands out MachineIdentity's spec through a separate function, so
 * that spec stays out of that list. The JSON-only catalogue shapes, such as StockTransfer, never
 * appear here.
 */
#include "models/all_models.h"

#include "models/accounting.h"
#include "models/catalogue.h"
#include "models/config.h"
#include "models/sales.h"
#include "models/staff.h"

namespace zentrel::models {

const std::vector<const db::TableSpec*>& AllModelSpecs() {
  // A function-local static is initialised once, even when callers race. It stores pointers to
  // each type's own static spec, which lives for the whole program, so the pointers stay valid. A
  // new record type must be added here to get a table, and its position sets when it is migrated.
  static const std::vector<const db::TableSpec*> specs = {
      &Branch::Spec(),
      &Role::Spec(),
      &User::Spec(),
      &Category::Spec(),
      &TenantConfig::Spec(),
      &Customer::Spec(),
      &Product::Spec(),
      &CataloguePushState::Spec(),
      &ProductVariant::Spec(),
      &Sale::Spec(),
      &SaleItem::Spec(),
      &Shift::Spec(),
      &TimeCard::Spec(),
      &InventoryAudit::Spec(),
      &StockMovement::Spec(),
      &AbandonedSyncChange::Spec(),
      &DamagedInventory::Spec(),
      &SaleReturn::Spec(),
      &SaleReturnItem::Spec(),
      &SaleExchangeItem::Spec(),
      &SyncTask::Spec(),
      &HelpQueryMiss::Spec(),
      &DisplaySetting::Spec(),
      &Account::Spec(),
      &JournalEntry::Spec(),
      &JournalLine::Spec(),
      &Expense::Spec(),
      &Vendor::Spec(),
      &Bill::Spec(),
      &BillItem::Spec(),
      &BillPayment::Spec(),
      &ARInvoice::Spec(),
      &ARInvoiceItem::Spec(),
      &ARPayment::Spec(),
      &DebtorPayment::Spec(),
      &Layaway::Spec(),
      &LayawayItem::Spec(),
      &LayawayPayment::Spec(),
      &FiscalYear::Spec(),
      &FiscalPeriod::Spec(),
      &BankAccount::Spec(),
      &BankTransaction::Spec(),
      &BankReconciliation::Spec(),
      &Budget::Spec(),
      &FixedAsset::Spec(),
      &DepreciationEntry::Spec(),
      &HeldCart::Spec(),
      &HeldCartItem::Spec(),
      &TillApproval::Spec(),
      &OpenCartSet::Spec(),
  };
  return specs;
}

// Kept apart from AllModelSpecs() so anything iterating that list never touches this table.
const db::TableSpec& MachineIdentitySpec() { return MachineIdentity::Spec(); }

}  // namespace zentrel::models
