// The back end's operations, records, permissions, events and error codes, generated from
// its registry by zentrel-apigen. Do not edit: change the binding or the record declaration
// and run `cmake --build build --target regenerate_api`.
import { call } from './client';

export const Permissions = {
  PosRead: 'pos:read',
  PosWrite: 'pos:write',
  InventoryRead: 'inventory:read',
  InventoryWrite: 'inventory:write',
  TransfersRead: 'transfers:read',
  TransfersWrite: 'transfers:write',
  ReportsRead: 'reports:read',
  AnalyticsRead: 'analytics:read',
  BranchesReadAll: 'branches:read_all',
  SalesRefund: 'sales:refund',
  SalesDiscount: 'sales:discount',
  SalesPriceOverride: 'sales:price_override',
  CustomersRead: 'customers:read',
  CustomersWrite: 'customers:write',
  CustomersDelete: 'customers:delete',
  TeamsRead: 'teams:read',
  TeamsWrite: 'teams:write',
  AttendanceReadAllBranches: 'attendance:read_all_branches',
  AccountingRead: 'accounting:read',
  AccountingWrite: 'accounting:write',
  SettingsWrite: 'settings:write',
} as const;
export type Permission = (typeof Permissions)[keyof typeof Permissions];

// Every event the back end sends to the page.
export const Events = {
  CloudConnectivity: 'cloud-connectivity',
  NewSelfCheckoutOrder: 'new-self-checkout-order',
  TerminalStatus: 'terminal_status',
  ClientUpdateRequired: 'client_update_required',
  TenantRetirement: 'tenant-retirement',
  SalesUpdated: 'sales-updated',
  CustomersUpdated: 'customers-updated',
  DebtorsUpdated: 'debtors-updated',
  LayawaysUpdated: 'layaways-updated',
  SaleReturnsUpdated: 'sale-returns-updated',
  StockUpdated: 'stock-updated',
  CloudSocketStatus: 'cloud-socket-status',
  NewCustomerCloudOrder: 'new-customer-cloud-order',
  SupportTicketUpdated: 'support-ticket-updated',
  CustomerSupportUpdate: 'customer_support_update',
} as const;
export type EventName = (typeof Events)[keyof typeof Events];
export const EVENT_NAMES: readonly EventName[] = Object.values(Events);

// The code of every error answer (ApiError.code).
export const ErrorCodes = {
  UnknownOperation: 'unknown_operation',
  BadArguments: 'bad_arguments',
  Unauthorized: 'unauthorized',
  Busy: 'busy',
  Internal: 'internal',
  Failed: 'failed',
  SignInRequired: 'sign_in_required',
  NotAllowed: 'not_allowed',
  NotYou: 'not_you',
  NeedsDiscountApproval: 'needs_discount_approval',
  NeedsPriceApproval: 'needs_price_approval',
  NeedsVoidApproval: 'needs_void_approval',
  ShiftNotFound: 'shift_not_found',
  ShiftAlreadyClosed: 'shift_already_closed',
  NoCashCountNeeded: 'no_cash_count_needed',
  NoActiveClockIn: 'no_active_clock_in',
  TerminalSuspended: 'terminal_suspended',
  TerminalDeregistered: 'terminal_deregistered',
  ClientUpdateRequired: 'client_update_required',
  CloudOffline: 'cloud_offline',
  CloudBusy: 'cloud_busy',
  Network: 'network',
  DatabaseNotOpen: 'database_not_open',
  NotFound: 'not_found',
} as const;
export type ErrorCode = (typeof ErrorCodes)[keyof typeof ErrorCodes];

// ---- records

export interface ARInvoice {
  id: number;
  tenant_id: number;
  branch_id: number;
  customer_id: number | null;
  reference: string;
  description: string;
  invoice_date: string;
  due_date: string;
  sub_total: number;
  tax_amount: number;
  total_amount: number;
  amount_paid: number;
  status: string;
  posted_by_id: number;
  created_at: string;
  updated_at: string;
  items: ARInvoiceItem[];
  payments: ARPayment[];
  customer?: unknown;
}

export interface ARInvoiceItem {
  id: number;
  invoice_id: number;
  description: string;
  quantity: number;
  unit_price: number;
  line_total: number;
  account_id: number;
  account_code: string;
  account_name: string;
}

export interface ARPayment {
  id: number;
  invoice_id: number;
  amount: number;
  payment_date: string;
  payment_method: string;
  reference: string;
  notes: string;
  journal_entry_id: number | null;
  created_at: string;
}

export interface Account {
  id: number;
  tenant_id: number;
  code: string;
  name: string;
  category: string;
  sub_category: string;
  account_type: string;
  current_balance: number;
  is_system: boolean;
  created_at: string;
  updated_at: string;
}

export interface BankAccount {
  id: number;
  tenant_id: number;
  name: string;
  account_id: number;
  account_code: string;
  opening_balance: number;
  current_balance: number;
  currency: string;
  is_active: boolean;
  created_at: string;
  updated_at: string;
}

export interface BankReconciliation {
  id: number;
  bank_account_id: number;
  period_end_date: string;
  statement_balance: number;
  cleared_balance: number;
  difference: number;
  is_reconciled: boolean;
  notes: string;
  created_at: string;
}

export interface BankTransaction {
  id: number;
  bank_account_id: number;
  tx_date: string;
  description: string;
  reference: string;
  amount: number;
  tx_type: string;
  reconciled: boolean;
  journal_entry_id: number | null;
  source: string;
  created_at: string;
}

export interface Bill {
  id: number;
  tenant_id: number;
  branch_id: number;
  vendor_id: number;
  reference: string;
  description: string;
  bill_date: string;
  due_date: string;
  sub_total: number;
  tax_amount: number;
  total_amount: number;
  amount_paid: number;
  status: string;
  posted_by_id: number;
  created_at: string;
  updated_at: string;
  vendor?: Vendor;
  items: BillItem[];
  payments: BillPayment[];
}

export interface BillItem {
  id: number;
  bill_id: number;
  description: string;
  quantity: number;
  unit_price: number;
  line_total: number;
  account_id: number;
  account_code: string;
  account_name: string;
}

export interface BillPayment {
  id: number;
  bill_id: number;
  amount: number;
  payment_date: string;
  payment_method: string;
  reference: string;
  notes: string;
  journal_entry_id: number | null;
  created_at: string;
}

export interface Branch {
  id: number;
  tenant_id: number;
  name: string;
  is_virtual: boolean;
  opening_time: string;
  closing_time: string;
  auto_close_enabled: boolean;
  auto_close_grace_minutes: number;
}

export interface Budget {
  id: number;
  tenant_id: number;
  account_id: number;
  account_code: string;
  account_name: string;
  fiscal_period_id: number;
  budgeted_amount: number;
  notes: string;
  created_at: string;
  updated_at: string;
}

export interface Category {
  id: number;
  tenant_id: number;
  name: string;
  default_variations: string[];
  created_at: string;
  updated_at: string;
}

export interface ConnectedDisplay {
  id: string;
  index: number;
  name: string;
  resolution: string;
  is_primary: boolean;
  is_built_in: boolean;
  connection_type: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ConnectedPrinter {
  name: string;
  type: string;
  is_default: boolean;
  status: string;
  driver: string;
  port: string;
}

export interface Customer {
  id: number;
  name: string;
  email: string;
  phone: string;
  notes: string;
  gender: string;
  birthday: string;
  created_at: string;
  updated_at: string;
  synced_at: string | null;
}

export interface DebtorPayment {
  id: number;
  client_uid: string;
  tenant_id: number;
  branch_id: number;
  customer_id: number;
  synced_at: string | null;
  sale_id: string;
  amount: number;
  payment_date: string;
  payment_method: string;
  reference: string;
  notes: string;
  recorded_by_id: number;
  journal_entry_id: number | null;
  created_at: string;
}

export interface DebtorSummary {
  customer_id: number;
  name: string;
  phone: string;
  email: string;
  credit_total: number;
  paid_total: number;
  outstanding: number;
  credit_sale_count: number;
  oldest_unpaid_date: string;
  last_credit_date: string;
  days_outstanding: number;
}

export interface DisplaySetting {
  id: number;
  display_type: string;
  graphical_mode: string;
  target_display_id: string;
  fullscreen: boolean;
  serial_port: string;
  baud_rate: number;
  protocol: string;
  greeting_line1: string;
  greeting_line2: string;
  auto_launch: boolean;
}

export interface Expense {
  id: number;
  tenant_id: number;
  branch_id: number;
  terminal_id: string;
  reference: string;
  expense_date: string;
  description: string;
  paid_to: string;
  account_id: number;
  account_code: string;
  account_name: string;
  amount: number;
  vat: number;
  total: number;
  paid_from: string;
  status: string;
  recorded_by_id: number;
  recorded_by_name: string;
  journal_entry_id: number | null;
  created_at: string;
  updated_at: string;
}

export interface FiscalPeriod {
  id: number;
  tenant_id: number;
  fiscal_year_id: number;
  name: string;
  start_date: string;
  end_date: string;
  status: string;
  created_at: string;
  updated_at: string;
  fiscal_year?: FiscalYear;
}

export interface FiscalYear {
  id: number;
  tenant_id: number;
  name: string;
  start_date: string;
  end_date: string;
  status: string;
  created_at: string;
  updated_at: string;
}

export interface FixedAsset {
  id: number;
  tenant_id: number;
  name: string;
  description: string;
  purchase_date: string;
  purchase_cost: number;
  salvage_value: number;
  useful_life_months: number;
  depreciation_method: string;
  asset_account_id: number;
  asset_account_code: string;
  depreciation_account_id: number;
  accumulated_account_id: number;
  accumulated_depreciation: number;
  net_book_value: number;
  is_fully_deprecated: boolean;
  is_disposed: boolean;
  created_at: string;
  updated_at: string;
}

export interface InventoryAudit {
  id: number;
  branch_id: number;
  terminal_id: string;
  variant_id: number;
  expected_count: number;
  actual_count: number;
  variance: number;
  reason: string;
  created_at: string;
  variant?: ProductVariant;
}

export interface JournalEntry {
  id: number;
  uid: string;
  terminal_id: string;
  synced_at: string | null;
  tenant_id: number;
  branch_id: number;
  transaction_date: string;
  reference: string;
  description: string;
  status: string;
  is_reversed: boolean;
  reversed_by_id: number | null;
  posted_by_id: number;
  fiscal_period_id: number | null;
  is_opening_balance: boolean;
  is_closing_entry: boolean;
  created_at: string;
  updated_at: string;
  lines: JournalLine[];
}

export interface JournalLine {
  id: number;
  journal_entry_id: number;
  account_id: number;
  account_code: string;
  account_name: string;
  debit: number;
  credit: number;
  created_at: string;
}

export interface Layaway {
  id: number;
  client_uid: string;
  tenant_id: number;
  branch_id: number;
  reference: string;
  customer_id: number;
  customer_name: string;
  customer_phone: string;
  customer_email: string;
  sales_rep_id: number;
  sales_rep_name: string;
  subtotal: number;
  discount: number;
  vat: number;
  total_amount: number;
  amount_paid: number;
  status: string;
  completed_sale_id: string;
  completed_at: string | null;
  cancelled_at: string | null;
  cancelled_by_id: number;
  cancel_reason: string;
  cancel_refunded: number;
  cancel_forfeited: number;
  created_at: string;
  updated_at: string;
  synced_at: string | null;
  items: LayawayItem[];
  payments: LayawayPayment[];
}

export interface LayawayItem {
  id: number;
  layaway_id: number;
  variant_id: number;
  product_name: string;
  variant_name: string;
  sku: string;
  quantity: number;
  price: number;
  unit_cost: number;
}

export interface LayawayPayment {
  id: number;
  layaway_id: number;
  amount: number;
  payment_method: string;
  reference: string;
  notes: string;
  is_deposit: boolean;
  recorded_by_id: number;
  journal_entry_id: number | null;
  payment_date: string;
  created_at: string;
}

export interface Product {
  id: number;
  name: string;
  slug: string;
  description: string;
  category: string;
  base_price: number;
  images: string[];
  variants: ProductVariant[];
}

export interface ProductVariant {
  id: number;
  product_id: number;
  name: string;
  sku: string;
  price: number;
  cost_price: number;
  quantity: number;
  track_inventory: boolean;
  is_available: boolean;
  updated_at: string;
  stock_counted_at: string;
  product?: Product;
}

export interface ReceiveItemInput {
  variant_id: number;
  received_quantity: number;
}

export interface RefundAuditRow {
  kind: string;
  return_id: number;
  sale_id: string;
  date: string;
  operator_id: number;
  operator_name: string;
  approver_id: number;
  approver_name: string;
  reason: string;
  payment_method: string;
  is_exchange: boolean;
  return_credit: number;
  replacement_value: number;
  net_to_customer: number;
  returned_items: string;
  replacement_items: string;
  same_product_swap: boolean;
  self_approved: boolean;
  paid_cash: boolean;
}

export interface Role {
  id: number;
  tenant_id: number;
  name: string;
  permissions: string[];
  grants_everything: boolean;
  created_at: string;
  updated_at: string;
}

export interface Sale {
  id: string;
  branch_id: number;
  terminal_id: string;
  terminal_name: string;
  channel: string;
  voided_at: string | null;
  voided_by: string;
  void_reason: string;
  sales_rep_id: number;
  sales_rep_name: string;
  customer_id: number | null;
  customer_name: string;
  customer_phone: string;
  customer_email: string;
  payment_method: string;
  payment_breakdown: string;
  amount_paid: number;
  subtotal: number;
  discount: number;
  vat: number;
  total_amount: number;
  total_upsell: number;
  status: string;
  payment_status: string;
  synced_at: string | null;
  created_at: string;
  items: SaleItem[];
}

export interface SaleExchangeItem {
  id: number;
  return_id: number;
  variant_id: number;
  product_name: string;
  variant_name: string;
  sku: string;
  quantity: number;
  unit_price: number;
  unit_cost: number;
}

export interface SaleItem {
  id: number;
  sale_id: string;
  variant_id: number;
  product_name: string;
  variant_name: string;
  sku: string;
  quantity: number;
  returned_quantity: number;
  base_price: number;
  price: number;
  unit_cost: number;
  upsell_amount: number;
}

export interface SaleReturn {
  id: number;
  client_uid: string;
  synced_at: string | null;
  terminal_id: string;
  branch_id: number;
  sale_id: string;
  sales_rep_id: number;
  approved_by_id: number;
  total_refund: number;
  cash_refunded: number;
  payment_method: string;
  reason: string;
  created_at: string;
  items: SaleReturnItem[];
  replacement_items: SaleExchangeItem[];
}

export interface SaleReturnItem {
  id: number;
  return_id: number;
  sale_item_id: number;
  variant_id: number;
  product_name: string;
  variant_name: string;
  sku: string;
  quantity: number;
  unit_price: number;
  disposition: string;
}

export interface Shift {
  id: number;
  cloud_uid: string;
  tenant_id: number;
  branch_id: number;
  terminal_id: string;
  user_id: number;
  user_name: string;
  opening_float: number;
  expected_cash: number;
  actual_cash: number;
  shortage_overage: number;
  total_sales: number;
  total_cash_sales: number;
  total_card_sales: number;
  total_transfer_sales: number;
  total_refunds: number;
  status: string;
  is_auto_closed: boolean;
  auto_close_reason: string;
  needs_cash_reconciliation: boolean;
  notes: string;
  opened_at: string;
  closed_at: string | null;
}

export interface TenantConfig {
  id: number;
  tenant_id: number;
  branch_id: number;
  branch_name: string;
  reference: string;
  is_active: boolean;
  company_name: string;
  company_logo: string;
  vat_rate: number;
  business_type: string;
  terminal_id: string;
  terminal_name: string;
  terminal_status: string;
  suspended_reason: string;
  last_sales_pull_at: string;
  last_customers_pull_at: string;
  last_accounting_pull_at: string;
  last_debtor_payments_pull_at: string;
  last_layaways_pull_at: string;
  last_sale_returns_pull_at: string;
  last_catalogue_pull_at: string;
  server_clock_offset_ms: number;
  last_stock_movements_pull_at: string;
  last_shifts_pull_at: string;
  last_timecards_pull_at: string;
}

export interface TerminalSignOutStatus {
  unsynced_sales: number;
  unsynced_records: number;
  queued_tasks: number;
  open_shift: boolean;
  open_shift_user: string;
  safe: boolean;
  company_name: string;
  branch_name: string;
  terminal_name: string;
}

export interface TimeCard {
  id: number;
  cloud_uid: string;
  tenant_id: number;
  branch_id: number;
  terminal_id: string;
  user_id: number;
  user_name: string;
  clock_in: string;
  clock_out: string | null;
  duration: string;
  created_at: string;
}

export interface TransferItemInput {
  variant_id: number;
  expected_quantity: number;
}

export interface User {
  id: number;
  tenant_id: number;
  branch_id: number;
  username: string;
  role_id: number;
  pin?: string;
  status: string;
  suspended_at: string | null;
  suspended_reason: string;
  suspended_by: string;
  cloud_id: number;
  created_at: string;
  updated_at: string;
  role?: Role;
}

export interface VariantInput {
  name: string;
  sku: string;
  price: number;
  cost_price: number;
  quantity: number;
  track_inventory: boolean;
  is_available: boolean;
}

export interface Vendor {
  id: number;
  tenant_id: number;
  name: string;
  contact: string;
  phone: string;
  email: string;
  address: string;
  tax_id: string;
  notes: string;
  created_at: string;
  updated_at: string;
}

// ---- operations

/** Needs accounting:write. */
export const AddBankTransaction = (bankAccountID: number, input: unknown): Promise<BankTransaction> =>
  call<BankTransaction>('AddBankTransaction', bankAccountID, input);

/** Needs customers:write. */
export const AddCustomer = (name: string, email: string, phone: string, notes: string, gender: string, birthday: string): Promise<Customer> =>
  call<Customer>('AddCustomer', name, email, phone, notes, gender, birthday);

/** Needs inventory:write. */
export const AddProduct = (name: string, sku: string, category: string, price: number, quantity: number): Promise<Product> =>
  call<Product>('AddProduct', name, sku, category, price, quantity);

/** Needs inventory:write. */
export const AddVariant = (productID: number, name: string, sku: string, price: number, quantity: number): Promise<ProductVariant> =>
  call<ProductVariant>('AddVariant', productID, name, sku, price, quantity);

/** Needs pos:write. */
export const ApproveAtTill = (action: string, pin: string): Promise<unknown> =>
  call<unknown>('ApproveAtTill', action, pin);

/** Needs settings:write. */
export const AutoCloseShift = (shiftID: number, reason: string): Promise<void> =>
  call<void>('AutoCloseShift', shiftID, reason);

/** Open to any caller. */
export const AutoCreateAdmin = (pin: string): Promise<User> =>
  call<User>('AutoCreateAdmin', pin);

/** Needs pos:write. */
export const CancelLayaway = (layawayID: number, refund: number, paymentMethod: string, reason: string, authoriserPIN: string, userID: number | null = null): Promise<Layaway> =>
  call<Layaway>('CancelLayaway', layawayID, refund, paymentMethod, reason, authoriserPIN, userID);

/** Open to any caller. */
export const CheckEmailAvailability = (email: string): Promise<unknown> =>
  call<unknown>('CheckEmailAvailability', email);

/** Open to any caller. */
export const CheckSetupStatus = (): Promise<unknown> =>
  call<unknown>('CheckSetupStatus');

/** Any signed-in user. */
export const ClockIn = (userID: number): Promise<TimeCard> =>
  call<TimeCard>('ClockIn', userID);

/** Open to any caller. */
export const ClockInByPin = (userID: number, pin: string): Promise<TimeCard> =>
  call<TimeCard>('ClockInByPin', userID, pin);

/** Any signed-in user. */
export const ClockOut = (userID: number): Promise<TimeCard> =>
  call<TimeCard>('ClockOut', userID);

/** Open to any caller. */
export const ClockOutByPin = (userID: number, pin: string): Promise<TimeCard> =>
  call<TimeCard>('ClockOutByPin', userID, pin);

/** Needs pos:write. */
export const CloseCustomerDisplayWindow = (): Promise<void> =>
  call<void>('CloseCustomerDisplayWindow');

/** Needs accounting:write. */
export const CloseFiscalPeriod = (periodID: number): Promise<void> =>
  call<void>('CloseFiscalPeriod', periodID);

/** Needs accounting:write. */
export const CloseFiscalYear = (yearID: number): Promise<void> =>
  call<void>('CloseFiscalYear', yearID);

/** Needs pos:write. */
export const CloseShift = (shiftID: number, countedCash: number, notes: string): Promise<Shift> =>
  call<Shift>('CloseShift', shiftID, countedCash, notes);

/** Needs inventory:write. */
export const CommitAudit = (variantID: number, counted: number, reason: string): Promise<void> =>
  call<void>('CommitAudit', variantID, counted, reason);

/** Needs pos:write. */
export const CompleteLayaway = (layawayID: number, salesRepID: number | null = null): Promise<Sale> =>
  call<Sale>('CompleteLayaway', layawayID, salesRepID);

/** Needs pos:write. */
export const CompleteSale = (salesRepID: number | null, customerID: number, items: unknown[], discount: number, paymentMethod: string): Promise<string> =>
  call<string>('CompleteSale', salesRepID, customerID, items, discount, paymentMethod);

/** Needs accounting:write. */
export const CreateARInvoice = (customerID: number, description: string, dueDay: string, items: unknown[], branch: number | null = null): Promise<ARInvoice> =>
  call<ARInvoice>('CreateARInvoice', customerID, description, dueDay, items, branch);

/** Needs accounting:write. */
export const CreateBankAccount = (name: string, ledgerAccountID: number, openingBalance: number): Promise<BankAccount> =>
  call<BankAccount>('CreateBankAccount', name, ledgerAccountID, openingBalance);

/** Needs accounting:write. */
export const CreateBill = (vendorID: number, description: string, dueDay: string, items: unknown[], branch: number | null = null): Promise<Bill> =>
  call<Bill>('CreateBill', vendorID, description, dueDay, items, branch);

/** Needs settings:write. */
export const CreateBranchRemote = (name: string, isVirtual: boolean): Promise<Branch> =>
  call<Branch>('CreateBranchRemote', name, isVirtual);

/** Needs inventory:write. */
export const CreateCategory = (name: string, defaultVariations: string[]): Promise<Category> =>
  call<Category>('CreateCategory', name, defaultVariations);

/** Needs accounting:write. */
export const CreateCustomAccount = (code: string, name: string, category: string, subCategory: string, accountType: string): Promise<Account> =>
  call<Account>('CreateCustomAccount', code, name, category, subCategory, accountType);

/** Needs accounting:write. */
export const CreateFiscalPeriod = (yearID: number, name: string, startDay: string, endDay: string): Promise<FiscalPeriod> =>
  call<FiscalPeriod>('CreateFiscalPeriod', yearID, name, startDay, endDay);

/** Needs accounting:write. */
export const CreateFiscalYear = (name: string, startDay: string, endDay: string): Promise<FiscalYear> =>
  call<FiscalYear>('CreateFiscalYear', name, startDay, endDay);

/** Needs accounting:write. */
export const CreateFixedAsset = (name: string, description: string, purchaseDay: string, purchaseCost: number, salvageValue: number, usefulLifeMonths: number, method: string, assetAccountID: number, depreciationAccountID: number, accumulatedAccountID: number): Promise<FixedAsset> =>
  call<FixedAsset>('CreateFixedAsset', name, description, purchaseDay, purchaseCost, salvageValue, usefulLifeMonths, method, assetAccountID, depreciationAccountID, accumulatedAccountID);

/** Needs pos:write. */
export const CreateLayaway = (salesRepID: number | null, customerID: number, items: unknown[], discount: number, deposit: number, paymentMethod: string, clientUID: string): Promise<Layaway> =>
  call<Layaway>('CreateLayaway', salesRepID, customerID, items, discount, deposit, paymentMethod, clientUID);

/** Needs inventory:write. */
export const CreateProductFull = (name: string, category: string, basePrice: number, description: string, images: string[], variants: VariantInput[]): Promise<void> =>
  call<void>('CreateProductFull', name, category, basePrice, '', description, images, variants);

/** Needs teams:write. */
export const CreateRole = (name: string, permissions: string[]): Promise<Role> =>
  call<Role>('CreateRole', name, permissions);

/** Open to any caller. */
export const CreateTenantBranchRemote = (tenantID: number, name: string, isVirtual: boolean): Promise<Branch> =>
  call<Branch>('CreateTenantBranchRemote', tenantID, name, isVirtual);

/** Needs teams:write. */
export const CreateUser = (username: string, pin: string, roleID: number, branchID: number): Promise<User> =>
  call<User>('CreateUser', username, pin, roleID, branchID);

/** Needs accounting:write. */
export const CreateVendor = (name: string, contact: string, phone: string, email: string, address: string, taxID: string): Promise<Vendor> =>
  call<Vendor>('CreateVendor', name, contact, phone, email, address, taxID);

/** Any signed-in user. */
export const CustomerDisplayDiagnostics = (): Promise<unknown> =>
  call<unknown>('CustomerDisplayDiagnostics');

/** Needs accounting:write. */
export const DeleteBudget = (budgetID: number): Promise<void> =>
  call<void>('DeleteBudget', budgetID);

/** Needs inventory:write. */
export const DeleteCategory = (categoryID: number): Promise<void> =>
  call<void>('DeleteCategory', categoryID);

/** Needs customers:delete. */
export const DeleteCustomer = (id: number): Promise<void> =>
  call<void>('DeleteCustomer', id);

/** Needs pos:write. */
export const DeleteHeldCart = (id: string): Promise<void> =>
  call<void>('DeleteHeldCart', id);

/** Needs inventory:write. */
export const DeleteProduct = (productID: number): Promise<void> =>
  call<void>('DeleteProduct', productID);

/** Needs inventory:write. */
export const DeleteVariant = (variantID: number): Promise<void> =>
  call<void>('DeleteVariant', variantID);

/** Needs accounting:write. */
export const DeleteVendor = (vendorID: number): Promise<void> =>
  call<void>('DeleteVendor', vendorID);

/** Needs settings:write. */
export const DismissAbandonedSyncChange = (id: number): Promise<void> =>
  call<void>('DismissAbandonedSyncChange', id);

/** Needs accounting:write. */
export const DisposeFixedAsset = (assetID: number, proceeds: number, day: string): Promise<JournalEntry> =>
  call<JournalEntry>('DisposeFixedAsset', assetID, proceeds, day);

/** Open to any caller. */
export const DownloadBranchConfig = (tenantID: number, branchID: number): Promise<void> =>
  call<void>('DownloadBranchConfig', tenantID, branchID);

/** Open to any caller. */
export const ForgotPasswordRemote = (email: string): Promise<void> =>
  call<void>('ForgotPasswordRemote', email);

/** Needs accounting:read. */
export const GetAPAgingReport = (userID: number | null, asAt: string, branch: number): Promise<unknown> =>
  call<unknown>('GetAPAgingReport', userID, asAt, branch);

/** Needs accounting:read. */
export const GetARAgingReport = (userID: number | null, asAt: string, branch: number): Promise<unknown> =>
  call<unknown>('GetARAgingReport', userID, asAt, branch);

/** Needs accounting:read. */
export const GetARInvoices = (userID: number | null, status: string, customerID: number, branch: number): Promise<ARInvoice[]> =>
  call<ARInvoice[]>('GetARInvoices', userID, status, customerID, branch);

/** Any signed-in user. */
export const GetAbandonedSyncChanges = (): Promise<unknown> =>
  call<unknown>('GetAbandonedSyncChanges');

/** Any signed-in user. */
export const GetActiveShift = (): Promise<unknown> =>
  call<unknown>('GetActiveShift');

/** Any signed-in user. */
export const GetActiveTimeCard = (userID: number): Promise<unknown> =>
  call<unknown>('GetActiveTimeCard', userID);

/** Open to any caller. */
export const GetAppLogs = (limit: number): Promise<unknown> =>
  call<unknown>('GetAppLogs', limit);

/** Needs teams:read. */
export const GetAttendanceLogs = (): Promise<TimeCard[]> =>
  call<TimeCard[]>('GetAttendanceLogs');

/** Needs analytics:read. */
export const GetAuditLogAnalytics = (userID: number | null, from: string, to: string, branchID: number): Promise<unknown> =>
  call<unknown>('GetAuditLogAnalytics', userID, from, to, branchID);

/** Needs inventory:read. */
export const GetAuditLogs = (): Promise<InventoryAudit[]> =>
  call<InventoryAudit[]>('GetAuditLogs');

/** Any signed-in user. */
export const GetAvailablePermissions = (): Promise<string[]> =>
  call<string[]>('GetAvailablePermissions');

/** Any signed-in user. */
export const GetAvailableSerialPorts = (): Promise<string[]> =>
  call<string[]>('GetAvailableSerialPorts');

/** Needs accounting:read. */
export const GetBalanceSheet = (userID: number | null, asAt: string, branch: number): Promise<unknown> =>
  call<unknown>('GetBalanceSheet', userID, asAt, branch);

/** Needs accounting:read. */
export const GetBankAccounts = (): Promise<BankAccount[]> =>
  call<BankAccount[]>('GetBankAccounts');

/** Needs accounting:read. */
export const GetBankMatchCandidates = (transactionID: number): Promise<JournalEntry[]> =>
  call<JournalEntry[]>('GetBankMatchCandidates', transactionID);

/** Needs accounting:read. */
export const GetBankTransactions = (bankAccountID: number, unreconciledOnly: boolean): Promise<BankTransaction[]> =>
  call<BankTransaction[]>('GetBankTransactions', bankAccountID, unreconciledOnly);

/** Needs accounting:read. */
export const GetBills = (userID: number | null, status: string, vendorID: string, branch: number): Promise<Bill[]> =>
  call<Bill[]>('GetBills', userID, status, vendorID, branch);

/** Open to any caller. */
export const GetBranches = (): Promise<Branch[]> =>
  call<Branch[]>('GetBranches');

/** Needs accounting:read. */
export const GetBudgetVsActual = (userID: number | null, periodID: number, branch: number): Promise<unknown> =>
  call<unknown>('GetBudgetVsActual', userID, periodID, branch);

/** Needs accounting:read. */
export const GetBudgets = (periodID: number): Promise<Budget[]> =>
  call<Budget[]>('GetBudgets', periodID);

/** Needs accounting:read. */
export const GetCashFlowStatement = (userID: number | null, from: string, to: string, branch: number): Promise<unknown> =>
  call<unknown>('GetCashFlowStatement', userID, from, to, branch);

/** Needs pos:read. */
export const GetCategories = (): Promise<Category[]> =>
  call<Category[]>('GetCategories');

/** Needs accounting:read. */
export const GetChartOfAccounts = (): Promise<Account[]> =>
  call<Account[]>('GetChartOfAccounts');

/** Needs pos:read. */
export const GetCloudCheckoutURL = (): Promise<string> =>
  call<string>('GetCloudCheckoutURL');

/** Open to any caller. */
export const GetCloudServerURL = (): Promise<string> =>
  call<string>('GetCloudServerURL');

/** Open to any caller. */
export const GetCloudSocketStatus = (): Promise<Record<string, unknown>> =>
  call<Record<string, unknown>>('GetCloudSocketStatus');

/** Any signed-in user. */
export const GetConnectedDisplays = (): Promise<ConnectedDisplay[]> =>
  call<ConnectedDisplay[]>('GetConnectedDisplays');

/** Any signed-in user. */
export const GetConnectedPrinters = (): Promise<ConnectedPrinter[]> =>
  call<ConnectedPrinter[]>('GetConnectedPrinters');

/** Open to any caller. */
export const GetConnectivityStatus = (): Promise<unknown> =>
  call<unknown>('GetConnectivityStatus');

/** Needs accounting:read. */
export const GetCurrentFiscalPeriod = (): Promise<unknown> =>
  call<unknown>('GetCurrentFiscalPeriod');

/** Needs analytics:read. */
export const GetCustomerAnalytics = (userID: number | null, branchID: number, limit: number): Promise<unknown> =>
  call<unknown>('GetCustomerAnalytics', userID, '', '', branchID, limit);

/** Needs pos:read. */
export const GetCustomerDisplayLinks = (): Promise<unknown> =>
  call<unknown>('GetCustomerDisplayLinks');

/** Needs pos:read. */
export const GetCustomerDisplayState = (): Promise<unknown> =>
  call<unknown>('GetCustomerDisplayState');

/** Any signed-in user. */
export const GetCustomerDisplayURL = (): Promise<string> =>
  call<string>('GetCustomerDisplayURL');

/** Needs customers:read. */
export const GetCustomerHistory = (id: number): Promise<unknown[]> =>
  call<unknown[]>('GetCustomerHistory', id);

/** Needs customers:read. */
export const GetCustomers = (): Promise<Customer[]> =>
  call<Customer[]>('GetCustomers');

/** Needs reports:read. */
export const GetDayClose = (userID: number | null, branchID: number, day: string): Promise<unknown> =>
  call<unknown>('GetDayClose', userID, branchID, day);

/** Needs customers:read. */
export const GetDebtorDetail = (userID: number | null, customerID: number): Promise<unknown> =>
  call<unknown>('GetDebtorDetail', userID, customerID);

/** Needs customers:read. */
export const GetDebtors = (userID: number | null, branchID: number): Promise<DebtorSummary[]> =>
  call<DebtorSummary[]>('GetDebtors', userID, branchID);

/** Needs accounting:read. */
export const GetDepreciationSchedule = (assetID: number): Promise<unknown> =>
  call<unknown>('GetDepreciationSchedule', assetID);

/** Any signed-in user. */
export const GetDisplaySettings = (): Promise<DisplaySetting> =>
  call<DisplaySetting>('GetDisplaySettings');

/** Open to any caller. */
export const GetEdgeServerURL = (): Promise<string> =>
  call<string>('GetEdgeServerURL');

/** Needs accounting:read. */
export const GetExpenseSummary = (userID: number | null, from: string, to: string, branchID: number): Promise<unknown> =>
  call<unknown>('GetExpenseSummary', userID, from, to, branchID);

/** Needs accounting:read. */
export const GetExpenses = (userID: number | null, from: string, to: string, branchID: number): Promise<Expense[]> =>
  call<Expense[]>('GetExpenses', userID, from, to, branchID);

/** Needs accounting:read. */
export const GetFiscalPeriods = (yearID: number): Promise<FiscalPeriod[]> =>
  call<FiscalPeriod[]>('GetFiscalPeriods', yearID);

/** Needs accounting:read. */
export const GetFiscalYears = (): Promise<FiscalYear[]> =>
  call<FiscalYear[]>('GetFiscalYears');

/** Needs accounting:read. */
export const GetFixedAssets = (): Promise<FixedAsset[]> =>
  call<FixedAsset[]>('GetFixedAssets');

/** Needs accounting:read. */
export const GetJournalEntries = (from: string, to: string, limit: number): Promise<JournalEntry[]> =>
  call<JournalEntry[]>('GetJournalEntries', from, to, limit);

/** Needs accounting:read. */
export const GetJournalEntrySource = (id: number): Promise<unknown> =>
  call<unknown>('GetJournalEntrySource', id);

/** Needs pos:read. */
export const GetLayawayDetail = (userID: number | null, layawayID: number): Promise<unknown> =>
  call<unknown>('GetLayawayDetail', userID, layawayID);

/** Needs pos:read. */
export const GetLayaways = (userID: number | null, status: string, branchID: number): Promise<unknown> =>
  call<unknown>('GetLayaways', userID, status, branchID);

/** Open to any caller. */
export const GetLogFilePath = (): Promise<string> =>
  call<string>('GetLogFilePath');

/** Needs pos:read. */
export const GetMySalesSummary = (): Promise<unknown> =>
  call<unknown>('GetMySalesSummary');

/** Needs pos:read. */
export const GetOpenCarts = (): Promise<string> =>
  call<string>('GetOpenCarts');

/** Needs accounting:read. */
export const GetOpenFiscalPeriods = (): Promise<FiscalPeriod[]> =>
  call<FiscalPeriod[]>('GetOpenFiscalPeriods');

/** Needs inventory:read. */
export const GetPendingStockTransfers = (): Promise<unknown> =>
  call<unknown>('GetPendingStockTransfers');

/** Any signed-in user. */
export const GetPendingSyncChanges = (): Promise<unknown> =>
  call<unknown>('GetPendingSyncChanges');

/** Needs pos:read. */
export const GetProducts = (): Promise<Product[]> =>
  call<Product[]>('GetProducts');

/** Needs accounting:read. */
export const GetProfitAndLoss = (userID: number | null, from: string, to: string, branch: number): Promise<unknown> =>
  call<unknown>('GetProfitAndLoss', userID, from, to, branch);

/** Needs accounting:read. */
export const GetReconciliationSummary = (bankAccountID: number, statementBalance: number, asAt: string): Promise<unknown> =>
  call<unknown>('GetReconciliationSummary', bankAccountID, statementBalance, asAt);

/** Needs analytics:read. */
export const GetRefundAudit = (from: string, to: string, branchID: number): Promise<RefundAuditRow[]> =>
  call<RefundAuditRow[]>('GetRefundAudit', from, to, branchID);

/** Needs teams:read. */
export const GetRoles = (): Promise<Role[]> =>
  call<Role[]>('GetRoles');

/** Needs analytics:read. */
export const GetSalesAnalytics = (userID: number | null, from: string, to: string, category: string, branchID: number, terminalID: string, limit: number): Promise<unknown> =>
  call<unknown>('GetSalesAnalytics', userID, from, to, category, branchID, terminalID, limit);

/** Needs pos:read. */
export const GetSalesHistory = (userID: number | null, orderID: string, customerID: number, salesRepID: number, startDate: string, endDate: string, branchID: number, terminalID: string, limit: number, offset: number): Promise<unknown> =>
  call<unknown>('GetSalesHistory', userID, '', orderID, customerID, salesRepID, startDate, endDate, branchID, terminalID, limit, offset);

/** Any signed-in user. */
export const GetSalesMetrics = (userID: number | null): Promise<number> =>
  call<number>('GetSalesMetrics', userID, '');

/** Open to any caller. */
export const GetSession = (): Promise<unknown> =>
  call<unknown>('GetSession');

/** Open to any caller. */
export const GetSignInProfiles = (): Promise<unknown> =>
  call<unknown>('GetSignInProfiles');

/** Open to any caller. */
export const GetTenantBranchesRemote = (tenantID: number): Promise<Branch[]> =>
  call<Branch[]>('GetTenantBranchesRemote', tenantID);

/** Open to any caller. */
export const GetTenantConfig = (): Promise<TenantConfig> =>
  call<TenantConfig>('GetTenantConfig');

/** Any signed-in user. */
export const GetTenantProfile = (): Promise<unknown> =>
  call<unknown>('GetTenantProfile');

/** Needs inventory:read. */
export const GetTenantStockTransferHistory = (): Promise<unknown> =>
  call<unknown>('GetTenantStockTransferHistory');

/** Open to any caller. */
export const GetTerminalIdentity = (): Promise<unknown> =>
  call<unknown>('GetTerminalIdentity');

/** Any signed-in user. */
export const GetTerminalSignOutStatus = (): Promise<TerminalSignOutStatus> =>
  call<TerminalSignOutStatus>('GetTerminalSignOutStatus');

/** Needs pos:read. */
export const GetTillCatalogue = (): Promise<unknown> =>
  call<unknown>('GetTillCatalogue');

/** Needs accounting:read. */
export const GetTrialBalance = (userID: number | null, asAt: string, branch: number): Promise<unknown> =>
  call<unknown>('GetTrialBalance', userID, asAt, branch);

/** Needs teams:read. */
export const GetUsers = (): Promise<User[]> =>
  call<User[]>('GetUsers');

/** Needs accounting:read. */
export const GetVATReport = (userID: number | null, from: string, to: string, branch: number): Promise<unknown> =>
  call<unknown>('GetVATReport', userID, from, to, branch);

/** Needs accounting:read. */
export const GetVendors = (): Promise<Vendor[]> =>
  call<Vendor[]>('GetVendors');

/** Any signed-in user. */
export const GetWirelessCustomerDisplayURL = (): Promise<string> =>
  call<string>('GetWirelessCustomerDisplayURL');

/** Any signed-in user. */
export const HasOperation = (name: string): Promise<boolean> =>
  call<boolean>('HasOperation', name);

/** Needs pos:write. */
export const HoldCart = (label: string, items: unknown[], customerID: number | null, paymentMethod: string): Promise<string> =>
  call<string>('HoldCart', label, items, customerID, paymentMethod);

/** Needs accounting:write. */
export const ImportBankTransactionsCSV = (bankAccountID: number, text: string): Promise<number> =>
  call<number>('ImportBankTransactionsCSV', bankAccountID, text);

/** Needs inventory:write. */
export const InitiateStockTransfer = (destinationBranchID: number, items: TransferItemInput[]): Promise<void> =>
  call<void>('InitiateStockTransfer', destinationBranchID, items);

/** Open to any caller. */
export const IsCloudOnline = (): Promise<boolean> =>
  call<boolean>('IsCloudOnline');

/** Any signed-in user. */
export const IsCustomerDisplayOpen = (): Promise<boolean> =>
  call<boolean>('IsCustomerDisplayOpen');

/** Needs pos:read. */
export const ListHeldCarts = (): Promise<unknown[]> =>
  call<unknown[]>('ListHeldCarts');

/** Needs teams:read. */
export const ListTerminals = (branchID: number): Promise<unknown> =>
  call<unknown>('ListTerminals', branchID);

/** Needs accounting:write. */
export const LockFiscalPeriod = (periodID: number): Promise<void> =>
  call<void>('LockFiscalPeriod', periodID);

/** Open to any caller. */
export const LogFrontendError = (message: string, stack: string, componentStack: string): Promise<void> =>
  call<void>('LogFrontendError', message, stack, componentStack);

/** Open to any caller. */
export const Login = (userID: number, pin: string): Promise<User> =>
  call<User>('Login', userID, pin);

/** Open to any caller. */
export const Logout = (): Promise<void> =>
  call<void>('Logout');

/** Open to any caller. */
export const MarkSetupActive = (): Promise<void> =>
  call<void>('MarkSetupActive');

/** Needs accounting:write. */
export const MatchBankTransaction = (transactionID: number, journalEntryID: number): Promise<BankTransaction> =>
  call<BankTransaction>('MatchBankTransaction', transactionID, journalEntryID);

/** Needs pos:write. */
export const OpenCustomerDisplayWindow = (): Promise<string> =>
  call<string>('OpenCustomerDisplayWindow');

/** Needs pos:write. */
export const OpenShift = (userID: number | null, openingFloat: number): Promise<Shift> =>
  call<Shift>('OpenShift', userID, openingFloat);

/** Needs accounting:read. */
export const ParseBillCSV = (text: string): Promise<unknown[]> =>
  call<unknown[]>('ParseBillCSV', text);

/** Needs accounting:write. */
export const PayBill = (billID: number, amount: number, paymentMethod: string, reference: string): Promise<Bill> =>
  call<Bill>('PayBill', billID, amount, paymentMethod, reference);

/** Needs accounting:write. */
export const PostARInvoice = (invoiceID: number, userID: number | null = null): Promise<ARInvoice> =>
  call<ARInvoice>('PostARInvoice', invoiceID, userID);

/** Needs accounting:write. */
export const PostBill = (billID: number, userID: number | null = null): Promise<Bill> =>
  call<Bill>('PostBill', billID, userID);

/** Needs accounting:write. */
export const PostDailySalesSummary = (day: string): Promise<unknown> =>
  call<unknown>('PostDailySalesSummary', day);

/** Needs accounting:write. */
export const PostJournalEntry = (day: string, reference: string, description: string, lines: unknown[]): Promise<JournalEntry> =>
  call<JournalEntry>('PostJournalEntry', day, reference, description, lines);

/** Needs accounting:write. */
export const PostOpeningBalances = (day: string, lines: unknown[]): Promise<JournalEntry> =>
  call<JournalEntry>('PostOpeningBalances', day, lines);

/** Needs accounting:read. */
export const PreviewSaleLedgerGap = (from: string, to: string): Promise<unknown> =>
  call<unknown>('PreviewSaleLedgerGap', from, to);

/** Any signed-in user. */
export const PrintReceipt = (fileName: string, pngBase64: string): Promise<unknown> =>
  call<unknown>('PrintReceipt', fileName, pngBase64);

/** Needs pos:write. */
export const ProcessItemExchange = (input: unknown): Promise<number> =>
  call<number>('ProcessItemExchange', input);

/** Needs pos:write. */
export const ProcessPartialSaleRefund = (input: unknown): Promise<void> =>
  call<void>('ProcessPartialSaleRefund', input);

/** Needs pos:write. */
export const ProcessSaleRefund = (saleID: string, reason: string, approverPIN: string): Promise<void> =>
  call<void>('ProcessSaleRefund', saleID, reason, approverPIN);

/** Any signed-in user. */
export const PullCustomersFromCloud = (): Promise<void> =>
  call<void>('PullCustomersFromCloud');

/** Any signed-in user. */
export const PullDebtorPaymentsFromCloud = (): Promise<void> =>
  call<void>('PullDebtorPaymentsFromCloud');

/** Any signed-in user. */
export const PullJournalEntriesFromCloud = (): Promise<void> =>
  call<void>('PullJournalEntriesFromCloud');

/** Any signed-in user. */
export const PullLayawaysFromCloud = (): Promise<void> =>
  call<void>('PullLayawaysFromCloud');

/** Any signed-in user. */
export const PullSaleReturnsFromCloud = (): Promise<void> =>
  call<void>('PullSaleReturnsFromCloud');

/** Any signed-in user. */
export const PullSalesFromCloud = (): Promise<void> =>
  call<void>('PullSalesFromCloud');

/** Any signed-in user. */
export const PullStockMovementsFromCloud = (): Promise<void> =>
  call<void>('PullStockMovementsFromCloud');

/** Any signed-in user. */
export const PushCustomersToCloud = (): Promise<void> =>
  call<void>('PushCustomersToCloud');

/** Any signed-in user. */
export const PushDebtorPaymentsToCloud = (): Promise<void> =>
  call<void>('PushDebtorPaymentsToCloud');

/** Any signed-in user. */
export const PushJournalEntriesToCloud = (): Promise<void> =>
  call<void>('PushJournalEntriesToCloud');

/** Any signed-in user. */
export const PushLayawaysToCloud = (): Promise<void> =>
  call<void>('PushLayawaysToCloud');

/** Any signed-in user. */
export const PushSaleReturnsToCloud = (): Promise<void> =>
  call<void>('PushSaleReturnsToCloud');

/** Any signed-in user. */
export const PushSalesToCloud = (): Promise<void> =>
  call<void>('PushSalesToCloud');

/** Any signed-in user. */
export const PushStockMovementsToCloud = (): Promise<void> =>
  call<void>('PushStockMovementsToCloud');

/** Needs settings:write. */
export const RebindTerminalBranch = (branchID: number, branchName: string): Promise<void> =>
  call<void>('RebindTerminalBranch', branchID, branchName);

/** Needs pos:write. */
export const RecallCart = (id: string): Promise<unknown[]> =>
  call<unknown[]>('RecallCart', id);

/** Needs accounting:write. */
export const ReceiveARPayment = (invoiceID: number, amount: number, paymentMethod: string, reference: string): Promise<ARInvoice> =>
  call<ARInvoice>('ReceiveARPayment', invoiceID, amount, paymentMethod, reference);

/** Needs inventory:write. */
export const ReceiveDelivery = (input: unknown): Promise<unknown> =>
  call<unknown>('ReceiveDelivery', input);

/** Needs inventory:write. */
export const ReceiveStockTransfer = (transferID: number, items: ReceiveItemInput[]): Promise<void> =>
  call<void>('ReceiveStockTransfer', transferID, items);

/** Needs reports:read. */
export const ReconcileAutoClosedShift = (shiftID: number, countedCash: number, note: string): Promise<void> =>
  call<void>('ReconcileAutoClosedShift', shiftID, countedCash, note);

/** Needs pos:write. */
export const RecordDebtorPayment = (customerID: number, amount: number, paymentMethod: string, reference: string, notes: string, recordedByID: number | null, clientUID: string): Promise<DebtorPayment> =>
  call<DebtorPayment>('RecordDebtorPayment', customerID, amount, paymentMethod, reference, notes, recordedByID, clientUID);

/** Needs accounting:write. */
export const RecordExpense = (input: unknown): Promise<Expense> =>
  call<Expense>('RecordExpense', input);

/** Needs pos:write. */
export const RecordLayawayPayment = (layawayID: number, amount: number, paymentMethod: string, reference: string, notes: string, recordedByID: number | null = null): Promise<Layaway> =>
  call<Layaway>('RecordLayawayPayment', layawayID, amount, paymentMethod, reference, notes, recordedByID);

/** Any signed-in user. */
export const RecoverStaleShiftsOnStartup = (): Promise<void> =>
  call<void>('RecoverStaleShiftsOnStartup');

/** Open to any caller. */
export const RefreshTerminalStatus = (): Promise<unknown> =>
  call<unknown>('RefreshTerminalStatus');

/** Any signed-in user. */
export const RegisterTerminalWithCloud = (): Promise<void> =>
  call<void>('RegisterTerminalWithCloud');

/** Needs teams:write. */
export const ReinstateUser = (userID: number, actingUserID: number | null = null): Promise<void> =>
  call<void>('ReinstateUser', userID, actingUserID);

/** Needs teams:write. */
export const RemoveTerminal = (terminalID: string, accountPassword: string): Promise<void> =>
  call<void>('RemoveTerminal', terminalID, accountPassword);

/** Needs teams:write. */
export const RenameTerminal = (terminalID: string, name: string, accountPassword: string): Promise<void> =>
  call<void>('RenameTerminal', terminalID, name, accountPassword);

/** Needs accounting:write. */
export const ReopenFiscalPeriod = (periodID: number): Promise<void> =>
  call<void>('ReopenFiscalPeriod', periodID);

/** Needs accounting:write. */
export const RepairSaleLedgerGap = (from: string, to: string): Promise<unknown> =>
  call<unknown>('RepairSaleLedgerGap', from, to);

/** Open to any caller. */
export const ResendEmailVerification = (email: string): Promise<void> =>
  call<void>('ResendEmailVerification', email);

/** Open to any caller. */
export const ResetAdminPIN = (accountPassword: string, newPIN: string): Promise<void> =>
  call<void>('ResetAdminPIN', accountPassword, newPIN);

/** Open to any caller. */
export const ResetPasswordRemote = (email: string, code: string, newPassword: string): Promise<void> =>
  call<void>('ResetPasswordRemote', email, code, newPassword);

/** Needs settings:write. */
export const ResetTerminalData = (): Promise<void> =>
  call<void>('ResetTerminalData');

/** Needs accounting:write. */
export const ReverseJournalEntry = (id: number, reason: string): Promise<JournalEntry> =>
  call<JournalEntry>('ReverseJournalEntry', id, reason);

/** Needs accounting:write. */
export const RunMonthlyDepreciation = (periodID: number): Promise<unknown> =>
  call<unknown>('RunMonthlyDepreciation', periodID);

/** Needs settings:write. */
export const SaveDisplaySettings = (settings: DisplaySetting): Promise<void> =>
  call<void>('SaveDisplaySettings', settings);

/** Needs pos:write. */
export const SaveOpenCarts = (carts: string): Promise<void> =>
  call<void>('SaveOpenCarts', carts);

/** Needs accounting:write. */
export const SaveReconciliation = (bankAccountID: number, statementBalance: number, asAt: string, notes: string): Promise<BankReconciliation> =>
  call<BankReconciliation>('SaveReconciliation', bankAccountID, statementBalance, asAt, notes);

/** Open to any caller. */
export const SaveSetupConfig = (tenantID: number, branchID: number, branchName: string, reference: string, companyName: string, companyLogo: string, businessType: string): Promise<void> =>
  call<void>('SaveSetupConfig', tenantID, branchID, branchName, reference, companyName, companyLogo, businessType);

/** Needs accounting:write. */
export const SetBudget = (accountID: number, periodID: number, amount: number, notes: string): Promise<Budget> =>
  call<Budget>('SetBudget', accountID, periodID, amount, notes);

/** Needs teams:write. */
export const SetTerminalStatus = (terminalID: string, status: string, reason: string, accountPassword: string): Promise<void> =>
  call<void>('SetTerminalStatus', terminalID, status, reason, accountPassword);

/** Open to any caller. */
export const SignInTenant = (email: string, password: string): Promise<unknown> =>
  call<unknown>('SignInTenant', email, password);

/** Needs settings:write. */
export const SignOutTerminal = (force: boolean): Promise<TerminalSignOutStatus> =>
  call<TerminalSignOutStatus>('SignOutTerminal', force);

/** Open to any caller. */
export const SignUpTenant = (companyName: string, email: string, password: string, logo: string, businessType: string, trapValue: string): Promise<unknown> =>
  call<unknown>('SignUpTenant', companyName, email, password, logo, businessType, trapValue);

/** Any signed-in user. */
export const StartAutoCloseDaemon = (): Promise<void> =>
  call<void>('StartAutoCloseDaemon');

/** Needs teams:write. */
export const SuspendUser = (userID: number, reason: string, actingUserID: number | null = null): Promise<void> =>
  call<void>('SuspendUser', userID, reason, actingUserID);

/** Any signed-in user. */
export const SyncAllModules = (): Promise<void> =>
  call<void>('SyncAllModules');

/** Needs pos:read. */
export const SyncCustomerDisplayEvent = (eventType: string, payloadJSON: string): Promise<void> =>
  call<void>('SyncCustomerDisplayEvent', eventType, payloadJSON);

/** Needs pos:read. */
export const SyncCustomerDisplayState = (mode: string, companyName: string, companyLogo: string, branchName: string): Promise<void> =>
  call<void>('SyncCustomerDisplayState', mode, companyName, companyLogo, branchName);

/** Any signed-in user. */
export const SyncNow = (): Promise<unknown> =>
  call<unknown>('SyncNow');

/** Any signed-in user. */
export const SyncShiftsFromCloud = (): Promise<void> =>
  call<void>('SyncShiftsFromCloud');

/** Any signed-in user. */
export const SyncShiftsToCloud = (): Promise<void> =>
  call<void>('SyncShiftsToCloud');

/** Any signed-in user. */
export const SyncTimeCardsFromCloud = (): Promise<void> =>
  call<void>('SyncTimeCardsFromCloud');

/** Any signed-in user. */
export const SyncTimeCardsToCloud = (): Promise<void> =>
  call<void>('SyncTimeCardsToCloud');

/** Needs pos:write. */
export const TestPoleDisplay = (port: string, baud: number, protocol: string, line1: string, line2: string): Promise<string> =>
  call<string>('TestPoleDisplay', port, baud, protocol, line1, line2);

/** Needs pos:write. */
export const TestPrintReceipt = (printerName: string, paperWidth: string): Promise<boolean> =>
  call<boolean>('TestPrintReceipt', printerName, paperWidth);

/** Needs pos:write. */
export const ToggleCustomerDisplayWindow = (): Promise<boolean> =>
  call<boolean>('ToggleCustomerDisplayWindow');

/** Needs inventory:write. */
export const ToggleProductAvailability = (productID: number, available: boolean): Promise<void> =>
  call<void>('ToggleProductAvailability', productID, available);

/** Needs inventory:write. */
export const ToggleVariantAvailability = (variantID: number, available: boolean): Promise<void> =>
  call<void>('ToggleVariantAvailability', variantID, available);

/** Needs accounting:write. */
export const UnmatchBankTransaction = (transactionID: number): Promise<BankTransaction> =>
  call<BankTransaction>('UnmatchBankTransaction', transactionID);

/** Needs settings:write. */
export const UpdateBranchOperatingHours = (branchID: number, opening: string, closing: string, autoClose: boolean, graceMinutes: number): Promise<void> =>
  call<void>('UpdateBranchOperatingHours', branchID, opening, closing, autoClose, graceMinutes);

/** Needs inventory:write. */
export const UpdateCategory = (categoryID: number, name: string, defaultVariations: string[]): Promise<Category> =>
  call<Category>('UpdateCategory', categoryID, name, defaultVariations);

/** Needs customers:write. */
export const UpdateCustomer = (id: number, name: string, email: string, phone: string, notes: string, gender: string, birthday: string): Promise<Customer> =>
  call<Customer>('UpdateCustomer', id, name, email, phone, notes, gender, birthday);

/** Needs pos:write. */
export const UpdatePoleDisplayState = (event: string, label: string, amount: string, total: string, change: string): Promise<void> =>
  call<void>('UpdatePoleDisplayState', event, label, amount, total, change);

/** Needs inventory:write. */
export const UpdateProduct = (productID: number, name: string, category: string, basePrice: number, description: string, images: string[]): Promise<void> =>
  call<void>('UpdateProduct', productID, name, category, basePrice, '', description, images);

/** Needs teams:write. */
export const UpdateRole = (roleID: number, name: string, permissions: string[]): Promise<void> =>
  call<void>('UpdateRole', roleID, name, permissions);

/** Needs inventory:write. */
export const UpdateStock = (variantID: number, quantity: number): Promise<void> =>
  call<void>('UpdateStock', variantID, quantity);

/** Any signed-in user. */
export const UpdateTenantProfile = (actingUserID: number | null, profile: string): Promise<void> =>
  call<void>('UpdateTenantProfile', actingUserID, profile);

/** Needs settings:write. */
export const UpdateTenantVatRate = (rate: number): Promise<void> =>
  call<void>('UpdateTenantVatRate', rate);

/** Needs teams:write. */
export const UpdateUserBranch = (userID: number, branchID: number): Promise<void> =>
  call<void>('UpdateUserBranch', userID, branchID);

/** Needs teams:write. */
export const UpdateUserProfile = (userID: number, username: string, pin: string): Promise<void> =>
  call<void>('UpdateUserProfile', userID, username, pin);

/** Needs teams:write. */
export const UpdateUserRole = (userID: number, roleID: number): Promise<void> =>
  call<void>('UpdateUserRole', userID, roleID);

/** Needs inventory:write. */
export const UpdateVariant = (variantID: number, name: string, sku: string, price: number, costPrice: number): Promise<void> =>
  call<void>('UpdateVariant', variantID, name, sku, price, costPrice);

/** Any signed-in user. */
export const UploadLocalCategoriesToCloud = (): Promise<void> =>
  call<void>('UploadLocalCategoriesToCloud');

/** Any signed-in user. */
export const UploadLocalProductsToCloud = (): Promise<void> =>
  call<void>('UploadLocalProductsToCloud');

/** Open to any caller. */
export const VerifyEmailCode = (email: string, code: string): Promise<unknown> =>
  call<unknown>('VerifyEmailCode', email, code);

/** Needs accounting:write. */
export const VoidARInvoice = (invoiceID: number): Promise<ARInvoice> =>
  call<ARInvoice>('VoidARInvoice', invoiceID);

/** Needs accounting:write. */
export const VoidBill = (billID: number): Promise<Bill> =>
  call<Bill>('VoidBill', billID);

/** Needs accounting:write. */
export const VoidExpense = (expenseID: number, reason: string): Promise<Expense> =>
  call<Expense>('VoidExpense', expenseID, reason);

/** Needs accounting:write. */
export const VoidJournalEntry = (id: number, reason: string): Promise<void> =>
  call<void>('VoidJournalEntry', id, reason);

/** Any signed-in user. */
export const VoidSale = (saleID: string, reason: string): Promise<void> =>
  call<void>('VoidSale', saleID, reason);
