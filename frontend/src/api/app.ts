// Typed wrappers for the App operations the page uses. Operation names are the back end's
// (upper camel case); JSON keys are snake_case as the back end writes them.
import { call, onEvent } from './client';

export interface LogEntry {
  time: string;
  level: string;
  msg: string;
  source: string;
  fields: Record<string, string>;
}

/** The terminal's company/branch set-up (no row until the terminal has been set up). */
export interface TenantConfig {
  id?: number;
  tenant_id?: number;
  branch_id?: number;
  branch_name?: string;
  company_name?: string;
  company_logo?: string;
  vat_rate?: number;
  business_type?: string;
  terminal_id?: string;
  terminal_name?: string;
  terminal_status?: string;
  suspended_reason?: string;
  [key: string]: unknown;
}

// ---- catalogue -------------------------------------------------------------------------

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
  updated_at?: string;
  stock_counted_at?: string;
  product?: Product | null;
}

export interface Product {
  id: number;
  name: string;
  slug?: string;
  description?: string;
  category: string;
  base_price: number;
  images?: string[] | null;
  variants?: ProductVariant[] | null;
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

export interface Category {
  id: number;
  tenant_id?: number;
  name: string;
  default_variations?: string[] | null;
}

export interface InventoryAudit {
  id: number;
  branch_id?: number;
  terminal_id?: string;
  variant_id: number;
  expected_count: number;
  actual_count: number;
  variance: number;
  reason: string;
  created_at: string;
  variant?: ProductVariant | null;
}

export interface ReceiveDeliveryInput {
  reference: string;
  supplier?: string;
  notes?: string;
  items: { variant_id: number; quantity: number }[];
}

export interface DeliveryReceiptResult {
  success: boolean;
  reference: string;
  total_items: number;
  total_units: number;
  audit_log_ids: number[];
}

const list = <T>(p: Promise<T[] | null>): Promise<T[]> => p.then((r) => r ?? []);

export const GetProducts = () => list(call<Product[] | null>('GetProducts'));
export const AddProduct = (name: string, sku: string, category: string, price: number, quantity: number) =>
  call<Product>('AddProduct', name, sku, category, price, quantity);
export const CreateProductFull = (
  name: string,
  category: string,
  basePrice: number,
  description: string,
  images: string[],
  variants: VariantInput[],
) => call<void>('CreateProductFull', name, category, basePrice, '', description, images, variants);
export const UpdateProduct = (id: number, name: string, category: string, basePrice: number, description: string, images: string[]) =>
  call<void>('UpdateProduct', id, name, category, basePrice, '', description, images);
export const DeleteProduct = (id: number) => call<void>('DeleteProduct', id);
export const AddVariant = (productId: number, name: string, sku: string, price: number, quantity: number) =>
  call<ProductVariant>('AddVariant', productId, name, sku, price, quantity);
export const UpdateVariant = (id: number, name: string, sku: string, price: number, costPrice: number) =>
  call<void>('UpdateVariant', id, name, sku, price, costPrice);
export const DeleteVariant = (id: number) => call<void>('DeleteVariant', id);
export const ToggleVariantAvailability = (id: number, available: boolean) => call<void>('ToggleVariantAvailability', id, available);
export const ToggleProductAvailability = (id: number, available: boolean) => call<void>('ToggleProductAvailability', id, available);
export const UpdateStock = (variantId: number, quantity: number) => call<void>('UpdateStock', variantId, quantity);
export const CommitAudit = (variantId: number, counted: number, reason: string) => call<void>('CommitAudit', variantId, counted, reason);
export const ReceiveDelivery = (input: ReceiveDeliveryInput) => call<DeliveryReceiptResult>('ReceiveDelivery', input);
export const GetAuditLogs = () => list(call<InventoryAudit[] | null>('GetAuditLogs'));
export const GetCategories = () => list(call<Category[] | null>('GetCategories'));
export const CreateCategory = (name: string, defaultVariations: string[]) => call<Category>('CreateCategory', name, defaultVariations);
export const UpdateCategory = (id: number, name: string, defaultVariations: string[]) =>
  call<Category>('UpdateCategory', id, name, defaultVariations);
export const DeleteCategory = (id: number) => call<void>('DeleteCategory', id);

// ---- customers -------------------------------------------------------------------------

export interface Customer {
  id: number;
  name: string;
  email: string;
  phone: string;
  notes: string;
  /** "", "male" or "female". */
  gender: string;
  /** "" or "MM-DD". */
  birthday: string;
  created_at?: string;
  updated_at?: string;
}

/** The text fields a customer is saved with, in the back end's argument order. */
export interface CustomerInput {
  name: string;
  email: string;
  phone: string;
  notes: string;
  gender: string;
  birthday: string;
}

export interface HistorySale {
  id: string;
  created_at: string;
  payment_method: string;
  total_amount: number;
  amount_paid?: number;
  status?: string;
  sales_rep_name?: string;
}

export interface HistoryItem {
  id: number;
  product_name: string;
  variant_name: string;
  quantity: number;
  price: number;
}

/** One sale of a customer's purchase history. */
export interface CustomerSaleDetail {
  sale: HistorySale;
  items: HistoryItem[] | null;
}

const customerArgs = (c: CustomerInput) => [c.name, c.email, c.phone, c.notes, c.gender, c.birthday] as const;

export const GetCustomers = () => list(call<Customer[] | null>('GetCustomers'));
export const AddCustomer = (c: CustomerInput) => call<Customer>('AddCustomer', ...customerArgs(c));
export const UpdateCustomer = (id: number, c: CustomerInput) => call<Customer>('UpdateCustomer', id, ...customerArgs(c));
export const DeleteCustomer = (id: number) => call<void>('DeleteCustomer', id);
export const GetCustomerHistory = (id: number) => list(call<CustomerSaleDetail[] | null>('GetCustomerHistory', id));

// ---- staff, roles, sign-in and time cards --------------------------------------------

export interface Role {
  id: number;
  name: string;
  permissions: string[] | null;
  /** Administrator roles: every permission, whatever they list. */
  grants_everything?: boolean;
}

export interface User {
  id: number;
  username: string;
  branch_id: number;
  role_id: number;
  role?: Role | null;
  /** "active" or "suspended". */
  status: string;
  suspended_reason?: string;
  suspended_by?: string;
}

export interface SignInProfile {
  id: number;
  username: string;
  role_name: string;
}

export interface SessionState {
  signed_in: boolean;
  user: User | null;
  grants_everything: boolean;
}

export interface TimeCard {
  id: number;
  user_id: number;
  user_name: string;
  clock_in: string;
  clock_out?: string | null;
  duration?: string;
}

export interface Branch {
  id: number;
  name: string;
  is_virtual?: boolean;
}

export const GetSession = () => call<SessionState>('GetSession');
export const GetSignInProfiles = () => list(call<SignInProfile[] | null>('GetSignInProfiles'));
export const Login = (userId: number, pin: string) => call<User>('Login', userId, pin);
export const Logout = () => call<void>('Logout');
export const AutoCreateAdmin = (pin: string) => call<User>('AutoCreateAdmin', pin);
export const ClockInByPin = (userId: number, pin: string) => call<TimeCard>('ClockInByPin', userId, pin);
export const ClockOutByPin = (userId: number, pin: string) => call<TimeCard>('ClockOutByPin', userId, pin);

export const GetAvailablePermissions = () => list(call<string[] | null>('GetAvailablePermissions'));
export const GetRoles = () => list(call<Role[] | null>('GetRoles'));
export const CreateRole = (name: string, permissions: string[]) => call<Role>('CreateRole', name, permissions);
export const UpdateRole = (id: number, name: string, permissions: string[]) => call<void>('UpdateRole', id, name, permissions);
export const GetUsers = () => list(call<User[] | null>('GetUsers'));
export const CreateUser = (username: string, pin: string, roleId: number, branchId: number) =>
  call<User>('CreateUser', username, pin, roleId, branchId);
export const UpdateUserRole = (id: number, roleId: number) => call<void>('UpdateUserRole', id, roleId);
export const UpdateUserBranch = (id: number, branchId: number) => call<void>('UpdateUserBranch', id, branchId);
export const UpdateUserProfile = (id: number, username: string, pin: string) => call<void>('UpdateUserProfile', id, username, pin);
/** The acting user is whoever is signed in; the back end takes it from the session. */
export const SuspendUser = (id: number, reason: string) => call<void>('SuspendUser', id, reason, null);
export const ReinstateUser = (id: number) => call<void>('ReinstateUser', id, null);
export const GetBranches = () => list(call<Branch[] | null>('GetBranches'));

// ---- onboarding ----------------------------------------------------------------------

export interface SetupStatus {
  is_setup: boolean;
  is_active?: boolean;
  tenant_id?: number;
  branch_id?: number;
  branch_name?: string;
  company_name?: string;
  business_type?: string;
}

/** The cloud's answers are passed on as they come; these are the keys the screens read. */
export interface CloudAnswer {
  access_token?: string;
  tenant_id?: number;
  error?: string;
  [key: string]: unknown;
}

export const CheckSetupStatus = () => call<SetupStatus>('CheckSetupStatus');
export const CheckEmailAvailability = (email: string) => call<CloudAnswer>('CheckEmailAvailability', email);
export const SignUpTenant = (company: string, email: string, password: string, logo: string, businessType: string, trap: string) =>
  call<CloudAnswer>('SignUpTenant', company, email, password, logo, businessType, trap);
export const SignInTenant = (email: string, password: string) => call<CloudAnswer>('SignInTenant', email, password);
export const VerifyEmailCode = (email: string, code: string) => call<CloudAnswer>('VerifyEmailCode', email, code);
export const ResendEmailVerification = (email: string) => call<void>('ResendEmailVerification', email);
export const ForgotPasswordRemote = (email: string) => call<void>('ForgotPasswordRemote', email);
export const ResetPasswordRemote = (email: string, code: string, password: string) => call<void>('ResetPasswordRemote', email, code, password);
export const GetTenantBranchesRemote = (tenantId: number) => list(call<Branch[] | null>('GetTenantBranchesRemote', tenantId));
export const CreateTenantBranchRemote = (tenantId: number, name: string, virtual: boolean) =>
  call<Branch>('CreateTenantBranchRemote', tenantId, name, virtual);
export const SaveSetupConfig = (
  tenantId: number,
  branchId: number,
  branchName: string,
  reference: string,
  company: string,
  logo: string,
  businessType: string,
) => call<void>('SaveSetupConfig', tenantId, branchId, branchName, reference, company, logo, businessType);
export const DownloadBranchConfig = (tenantId: number, branchId: number) => call<void>('DownloadBranchConfig', tenantId, branchId);
export const MarkSetupActive = () => call<void>('MarkSetupActive');

// ---- sales and held carts ----------------------------------------------------------------

/** One cart line as the back end takes it. */
export interface SaleItemInput {
  product_id: number;
  variant_id: number;
  quantity: number;
  price: number;
}

export interface HeldCartItemDetail {
  variant_id: number;
  product_name: string;
  variant_name: string;
  sku: string;
  price: number;
  quantity: number;
}

export interface HeldCartSummary {
  id: string;
  label: string;
  held_at: string;
  items: HeldCartItemDetail[] | null;
  total: number;
  customer_id: number | null;
  payment_method: string;
}

/**
 * Completes a sale; resolves to the new sale's ID (null from a back end that does not
 * return it). `customerId` 0 or less means no customer.
 */
export const CompleteSale = (salesRepId: number, customerId: number, items: SaleItemInput[], discount: number, paymentMethod: string) =>
  call<string | null>('CompleteSale', salesRepId, customerId, items, discount, paymentMethod);
export const HoldCart = (label: string, items: SaleItemInput[], customerId: number | null, paymentMethod: string) =>
  call<string>('HoldCart', label, items, customerId, paymentMethod);
export const RecallCart = (id: string) => list(call<SaleItemInput[] | null>('RecallCart', id));
export const DeleteHeldCart = (id: string) => call<void>('DeleteHeldCart', id);
export const ListHeldCarts = () => list(call<HeldCartSummary[] | null>('ListHeldCarts'));

export interface CloudConnectivity {
  online: boolean;
  reason: string;
}

export const GetAppLogs = (limit: number) => call<LogEntry[] | null>('GetAppLogs', limit).then((r) => r ?? []);
export const GetLogFilePath = () => call<string>('GetLogFilePath');
export const GetCloudServerURL = () => call<string>('GetCloudServerURL');
export const GetEdgeServerURL = () => call<string>('GetEdgeServerURL');
export const GetCloudSocketStatus = () => call<Record<string, unknown>>('GetCloudSocketStatus');
/** Whether the cloud answered the terminal's last request ("online"), and why not when it did not. */
export const GetConnectivityStatus = () => call<Record<string, unknown>>('GetConnectivityStatus');
export const LogFrontendError = (message: string, stack: string, componentStack: string) =>
  call<void>('LogFrontendError', message, stack, componentStack);
export const GetTenantConfig = () => call<TenantConfig>('GetTenantConfig');

/** A fresh terminal has no tenant row yet; the back end then fails with a "not found" message. */
export function isNotFound(err: unknown): boolean {
  const message = err instanceof Error ? err.message : String(err);
  return /not found|no rows/i.test(message);
}

/** The back end does not have this operation (an older or partial build). */
export function isUnknownOperation(err: unknown): boolean {
  const message = err instanceof Error ? err.message : String(err);
  return /unknown operation/i.test(message);
}

/** Whether this program has an operation (an older one without the question: no). */
export async function HasOperation(name: string): Promise<boolean> {
  try {
    return (await call<boolean>('HasOperation', name)) === true;
  } catch (err) {
    if (isUnknownOperation(err)) return false;
    throw err;
  }
}

/** The back end refused because nobody (or somebody since suspended) is signed in. */
export function isSignInRequired(err: unknown): boolean {
  const message = err instanceof Error ? err.message : String(err);
  return /please sign in first/i.test(message);
}

/** GetTenantConfig, with "not configured yet" as null rather than an error. */
export async function getTenantConfigOrNull(): Promise<TenantConfig | null> {
  try {
    return await GetTenantConfig();
  } catch (err) {
    if (isNotFound(err)) return null;
    throw err;
  }
}

/** Back-end events whose arrival makes cached data stale. */
export const DATA_EVENTS = {
  sales: 'sales-updated',
  customers: 'customers-updated',
  stock: 'stock-updated',
  heldCarts: 'new-self-checkout-order',
  cloudOrders: 'new-customer-cloud-order',
  terminalStatus: 'terminal_status',
} as const;

export const onCloudConnectivity = (handler: (state: CloudConnectivity) => void) =>
  onEvent<[CloudConnectivity]>('cloud-connectivity', handler);

// ---- shifts, sales history, returns and the day close -----------------------------------

/** A cashier's spell at the till, from the opening float to the cash count. */
export interface Shift {
  id: number;
  cloud_uid?: string;
  branch_id?: number;
  terminal_id?: string;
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
  status: string;
  is_auto_closed?: boolean;
  auto_close_reason?: string;
  needs_cash_reconciliation?: boolean;
  notes?: string;
  opened_at: string;
  closed_at?: string | null;
}

/** This terminal's open shift, or null. */
export const GetActiveShift = () => call<Shift | null>('GetActiveShift').then((s) => s ?? null);
export const OpenShift = (userId: number, openingFloat: number) => call<Shift>('OpenShift', userId, openingFloat);
export const CloseShift = (shiftId: number, countedCash: number, notes: string) =>
  call<Shift>('CloseShift', shiftId, countedCash, notes);
/** Records the cash counted for a shift the system closed on its own. */
export const ReconcileAutoClosedShift = (shiftId: number, countedCash: number, note: string) =>
  call<null>('ReconcileAutoClosedShift', shiftId, countedCash, note);

export interface SaleItem {
  id: number;
  sale_id: string;
  variant_id: number;
  product_name: string;
  variant_name: string;
  sku: string;
  quantity: number;
  returned_quantity: number;
  base_price?: number;
  price: number;
}

export interface Sale {
  id: string;
  branch_id?: number;
  terminal_id?: string;
  terminal_name?: string;
  channel?: string;
  voided_at?: string | null;
  voided_by?: string;
  void_reason?: string;
  sales_rep_id?: number;
  sales_rep_name?: string;
  customer_id?: number | null;
  customer_name?: string;
  payment_method: string;
  payment_breakdown?: string;
  amount_paid?: number;
  subtotal: number;
  discount: number;
  vat: number;
  total_amount: number;
  status: string;
  created_at: string;
}

export interface SaleReturnLine {
  id: number;
  sale_item_id?: number;
  variant_id: number;
  product_name: string;
  variant_name: string;
  sku?: string;
  quantity: number;
  unit_price: number;
  disposition?: string;
}

export interface SaleReturn {
  id: number;
  client_uid?: string;
  sale_id: string;
  sales_rep_id?: number;
  approved_by_id?: number;
  total_refund: number;
  cash_refunded: number;
  payment_method: string;
  reason: string;
  items?: SaleReturnLine[] | null;
  replacement_items?: SaleReturnLine[] | null;
  created_at: string;
}

export interface SaleHistoryDetail {
  sale: Sale;
  items: SaleItem[] | null;
  returns: SaleReturn[] | null;
}

export interface PaginatedSalesHistory {
  total_count: number;
  sales: SaleHistoryDetail[] | null;
}

export interface SalesHistoryQuery {
  orderId: string;
  customerId: number;
  salesRepId: number;
  startDate: string;
  endDate: string;
  branchId: number;
  terminalId: string;
  limit: number;
  offset: number;
}

export const GetSalesHistory = (actingUserId: number, q: SalesHistoryQuery) =>
  call<PaginatedSalesHistory>(
    'GetSalesHistory',
    actingUserId,
    '',
    q.orderId,
    q.customerId,
    q.salesRepId,
    q.startDate,
    q.endDate,
    q.branchId,
    q.terminalId,
    q.limit,
    q.offset,
  );

export interface PartialReturnItemInput {
  sale_item_id: number;
  quantity: number;
  /** "damaged", or "restock" for goods that go back on the shelf. */
  disposition: string;
}

export interface PartialRefundInput {
  sale_id: string;
  sales_rep_id: number;
  reason: string;
  payment_method: string;
  items: PartialReturnItemInput[];
  approver_pin: string;
}

export interface ItemExchangeInput {
  sale_id: string;
  sales_rep_id: number;
  reason: string;
  payment_method: string;
  returned_items: PartialReturnItemInput[];
  replacement_items: { variant_id: number; quantity: number }[];
  replacement_variant_id: number;
  replacement_quantity: number;
  approver_pin: string;
}

/** A full refund; the PIN is an authoriser's, needed when money goes back and the user may not refund. */
export const ProcessSaleRefund = (saleId: string, reason: string, approverPin: string) =>
  call<void>('ProcessSaleRefund', saleId, reason, approverPin);
export const ProcessPartialSaleRefund = (input: PartialRefundInput) => call<void>('ProcessPartialSaleRefund', input);
/** Resolves to the amount due: positive, the customer pays; negative, the customer receives. */
export const ProcessItemExchange = (input: ItemExchangeInput) => call<number>('ProcessItemExchange', input);
/** Voids as the signed-in user; the back end checks that user's stored role. */
export const VoidSale = (saleId: string, reason: string) => call<void>('VoidSale', saleId, reason);

export interface DayCloseShift {
  id: number;
  cashier: string;
  terminal_id: string;
  opened_at: string;
  closed_at: string;
  status: string;
  opening_float: number;
  expected_cash: number;
  actual_cash: number;
  shortage_overage: number;
  total_sales: number;
  is_auto_closed: boolean;
  needs_cash_count: boolean;
}

export interface DayCloseStaff {
  user_id: number;
  name: string;
  clock_in: string;
  clock_out: string;
  duration: string;
  still_on: boolean;
  clocked_in: boolean;
  ran_a_till: boolean;
  till_taking: number;
}

export interface DayClose {
  date: string;
  gross: number;
  refunds: number;
  net: number;
  discount: number;
  vat: number;
  cash: number;
  card: number;
  transfer: number;
  other: number;
  sale_count: number;
  return_count: number;
  void_count: number;
  voided_value: number;
  other_channels_net: number;
  other_channels_count: number;
  shifts: DayCloseShift[] | null;
  staff: DayCloseStaff[] | null;
  staff_missing_clock_in: number;
  open_shifts: number;
  needs_count: number;
  cash_variance: number;
  yesterday_net: number;
  last_week_net: number;
  is_today: boolean;
}

/** `branchId` 0 asks for every branch (only users who may read all branches get that). */
export const GetDayClose = (userId: number, branchId: number, day: string) => call<DayClose>('GetDayClose', userId, branchId, day);

// ---- the till's compact catalogue ------------------------------------------------------

/** Rows as GetTillCatalogue sends them. */
export interface TillCatalogue {
  products: [id: number, name: string, category: string, basePrice: number][] | null;
  variants: [id: number, productId: number, name: string, sku: string, price: number, quantity: number, track: boolean, available: boolean][] | null;
}

/** Products with their variants from the compact rows, in the order they came. */
export function productsFromTillCatalogue(c: TillCatalogue): Product[] {
  const products: Product[] = [];
  const byId = new Map<number, Product>();
  for (const [id, name, category, base_price] of c.products ?? []) {
    const p: Product = { id, name, category, base_price, variants: [] };
    products.push(p);
    byId.set(id, p);
  }
  for (const [id, product_id, name, sku, price, quantity, track_inventory, is_available] of c.variants ?? []) {
    byId.get(product_id)?.variants?.push({ id, product_id, name, sku, price, cost_price: 0, quantity, track_inventory, is_available });
  }
  return products;
}

/** The catalogue as the till needs it: the compact answer, else (an older back end) every product in full. */
export async function GetTillProducts(): Promise<Product[]> {
  try {
    return productsFromTillCatalogue(await call<TillCatalogue>('GetTillCatalogue'));
  } catch (err) {
    if (isUnknownOperation(err)) return GetProducts();
    throw err;
  }
}
