// The App operations for the page: the wrappers generated from the back end's registry
// (generated.ts: every operation, record, permission, event and error code), with the shapes
// of the answers and arguments that the back end still writes by hand rather than from a
// record declaration, and a few helpers over them. JSON keys are snake_case as the back end
// writes them.
import { errorCode, onEvent } from './client';
import * as api from './generated';
import { ErrorCodes, Events, type InventoryAudit, type Product, type Sale, type SaleItem, type SaleReturn, type Shift, type User } from './generated';

export * from './generated';

/** A generated wrapper whose answer the back end writes by hand: the answer as declared here. */
const answering =
  <R>() =>
  <A extends unknown[]>(op: (...args: A) => Promise<unknown>) =>
    op as (...args: A) => Promise<R>;

// ---- shapes written by hand on the back end ---------------------------------------------

/** One sold row of the sales analytics, keyed by variant (`product_id` holds the variant's ID). */
export interface ProductSalesStat {
  product_id: number;
  product_name: string;
  category: string;
  total_qty: number;
  total_rev: number;
}

export interface DailySalesTrend {
  date: string;
  sales: number;
  revenue: number;
}

export interface HourlySalesStat {
  hour_label: string;
  hour: number;
  sales: number;
  revenue: number;
}

/** Sales of a period, net of returns. */
export interface SalesAnalytics {
  total_sales_count: number;
  total_revenue: number;
  avg_order_value: number;
  total_items_sold: number;
  cash_revenue: number;
  cash_count: number;
  card_pos_revenue: number;
  card_pos_count: number;
  top_products: ProductSalesStat[];
  lowest_products: ProductSalesStat[];
  sales_trends: DailySalesTrend[];
  hourly_stats: HourlySalesStat[];
}

export interface CustomerAnalyticsStat {
  id: number;
  name: string;
  phone: string;
  email: string;
  order_count: number;
  total_spent: number;
  last_purchase_at: string;
  days_inactive: number;
}

/** Customers' spend over all time. */
export interface CustomerAnalytics {
  total_customers: number;
  total_spent_all: number;
  total_orders_all: number;
  avg_customer_spend: number;
  top_customers: CustomerAnalyticsStat[];
  dormant_customers: CustomerAnalyticsStat[];
}

/** The latest stock counts (at most 100, newest first) and how often each reason was given. */
export interface AuditLogAnalytics {
  total_logs: number;
  reason_counts: Record<string, number>;
  logs: InventoryAudit[];
}

export interface LogEntry {
  time: string;
  level: string;
  msg: string;
  source: string;
  fields: Record<string, string>;
}

/** One customer's credit sales (each with its share of the repayments, oldest first) and repayments (newest first). */
export interface DebtorDetail {
  customer_id: number;
  credit_total: number;
  paid_total: number;
  outstanding: number;
  sales: { sale_id: string; date: string; amount: number; paid: number; outstanding: number; branch_id: number }[];
  payments: { id: number; date: string; amount: number; payment_method: string; reference: string; notes: string }[];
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

export interface CloudConnectivity {
  online: boolean;
  reason: string;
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

/** A terminal of the tenant as ListTerminals passes it on from the cloud. */
export interface TerminalInfo {
  id: string;
  name?: string;
  device_name?: string;
  branch_id?: number;
  status?: string;
  suspended_reason?: string;
  last_seen_at?: string;
  is_self?: boolean;
  /** Set when the cloud could not be reached: the list is this terminal alone. */
  offline?: boolean;
}

/** The organisation's profile as the cloud keeps it; the keys the profile screen edits. */
export interface TenantProfile {
  id?: number;
  name?: string;
  logo?: string;
  business_type?: string;
  vat_rate?: number;
}

export interface MySoldItem {
  product_name: string;
  variant_name: string;
  quantity: number;
  total: number;
}

/** What the signed-in user has sold (voided sales left out). */
export interface MySalesSummary {
  sale_count: number;
  items_sold: number;
  total: number;
  items: MySoldItem[] | null;
}

/** Rows as GetTillCatalogue sends them. */
export interface TillCatalogue {
  products: [id: number, name: string, category: string, basePrice: number][] | null;
  variants: [id: number, productId: number, name: string, sku: string, price: number, quantity: number, track: boolean, available: boolean][] | null;
}

// ---- operations whose arguments or answers have those shapes ----------------------------

export const GetAppLogs = answering<LogEntry[]>()(api.GetAppLogs);
export const GetConnectivityStatus = answering<Record<string, unknown>>()(api.GetConnectivityStatus);
export const ReceiveDelivery: (input: ReceiveDeliveryInput) => Promise<DeliveryReceiptResult> = answering<DeliveryReceiptResult>()(api.ReceiveDelivery);
export const GetCustomerHistory = answering<CustomerSaleDetail[]>()(api.GetCustomerHistory);
export const GetDebtorDetail = answering<DebtorDetail>()(api.GetDebtorDetail);
export const GetSession = answering<SessionState>()(api.GetSession);
export const GetSignInProfiles = answering<SignInProfile[]>()(api.GetSignInProfiles);
export const AutoCreateAdmin = answering<User>()(api.AutoCreateAdmin);
export const CheckSetupStatus = answering<SetupStatus>()(api.CheckSetupStatus);
export const CheckEmailAvailability = answering<CloudAnswer>()(api.CheckEmailAvailability);
export const SignUpTenant = answering<CloudAnswer>()(api.SignUpTenant);
export const SignInTenant = answering<CloudAnswer>()(api.SignInTenant);
export const VerifyEmailCode = answering<CloudAnswer>()(api.VerifyEmailCode);
/**
 * Completes a sale as the signed-in user; resolves to the new sale's ID. `customerID` 0 or
 * less means no customer.
 */
export const CompleteSale: (
  salesRepID: number | null,
  customerID: number,
  items: SaleItemInput[],
  discount: number,
  paymentMethod: string,
) => Promise<string> = api.CompleteSale;
export const HoldCart: (label: string, items: SaleItemInput[], customerID: number | null, paymentMethod: string) => Promise<string> =
  api.HoldCart;
export const RecallCart = answering<SaleItemInput[]>()(api.RecallCart);
export const ListHeldCarts = answering<HeldCartSummary[]>()(api.ListHeldCarts);
/** This terminal's open shift, or null. */
export const GetActiveShift = answering<Shift | null>()(api.GetActiveShift);
export const GetSalesHistory = answering<PaginatedSalesHistory>()(api.GetSalesHistory);
export const ProcessPartialSaleRefund: (input: PartialRefundInput) => Promise<void> = api.ProcessPartialSaleRefund;
/** Resolves to the amount due: positive, the customer pays; negative, the customer receives. */
export const ProcessItemExchange: (input: ItemExchangeInput) => Promise<number> = api.ProcessItemExchange;
/** `branchID` 0 asks for every branch (only users who may read all branches get that). */
export const GetDayClose = answering<DayClose>()(api.GetDayClose);
export const GetSalesAnalytics = answering<SalesAnalytics>()(api.GetSalesAnalytics);
export const GetCustomerAnalytics = answering<CustomerAnalytics>()(api.GetCustomerAnalytics);
export const GetAuditLogAnalytics = answering<AuditLogAnalytics>()(api.GetAuditLogAnalytics);
export const ListTerminals = answering<TerminalInfo[]>()(api.ListTerminals);
export const GetTenantProfile = answering<TenantProfile>()(api.GetTenantProfile);
export const GetMySalesSummary = answering<MySalesSummary>()(api.GetMySalesSummary);

/** Adds a customer (no ID yet), or saves an existing one's fields. */
export const saveCustomer = (id: number | null, c: CustomerInput): Promise<api.Customer> =>
  id === null
    ? api.AddCustomer(c.name, c.email, c.phone, c.notes, c.gender, c.birthday)
    : api.UpdateCustomer(id, c.name, c.email, c.phone, c.notes, c.gender, c.birthday);

// ---- errors and helpers ---------------------------------------------------------------

/** A fresh terminal has no tenant row yet; the back end then fails with "not found". */
export const isNotFound = (err: unknown): boolean => errorCode(err) === ErrorCodes.NotFound;

/** The back end does not have this operation (an older or partial build). */
export const isUnknownOperation = (err: unknown): boolean => errorCode(err) === ErrorCodes.UnknownOperation;

/** The back end refused because nobody (or somebody since suspended) is signed in. */
export const isSignInRequired = (err: unknown): boolean => errorCode(err) === ErrorCodes.SignInRequired;

/** Whether this program has an operation (an older one without the question: no). */
export async function HasOperation(name: string): Promise<boolean> {
  try {
    return (await api.HasOperation(name)) === true;
  } catch (err) {
    if (isUnknownOperation(err)) return false;
    throw err;
  }
}

/** GetTenantConfig, with "not configured yet" as null rather than an error. */
export async function getTenantConfigOrNull(): Promise<api.TenantConfig | null> {
  try {
    return await api.GetTenantConfig();
  } catch (err) {
    if (isNotFound(err)) return null;
    throw err;
  }
}

export const onCloudConnectivity = (handler: (state: CloudConnectivity) => void) =>
  onEvent<[CloudConnectivity]>(Events.CloudConnectivity, handler);

// ---- the till's compact catalogue ------------------------------------------------------

/** Products with their variants from the compact rows, in the order they came. */
export function productsFromTillCatalogue(c: TillCatalogue): Product[] {
  const products: Product[] = [];
  const byId = new Map<number, Product>();
  for (const [id, name, category, base_price] of c.products ?? []) {
    const p: Product = { id, name, slug: '', description: '', category, base_price, images: [], variants: [] };
    products.push(p);
    byId.set(id, p);
  }
  for (const [id, product_id, name, sku, price, quantity, track_inventory, is_available] of c.variants ?? []) {
    byId.get(product_id)?.variants.push({ id, product_id, name, sku, price, cost_price: 0, quantity, track_inventory, is_available, updated_at: '', stock_counted_at: '' });
  }
  return products;
}

/** The catalogue as the till needs it: the compact answer, else (an older back end) every product in full. */
export async function GetTillProducts(): Promise<Product[]> {
  try {
    return productsFromTillCatalogue((await api.GetTillCatalogue()) as TillCatalogue);
  } catch (err) {
    if (isUnknownOperation(err)) return api.GetProducts();
    throw err;
  }
}
