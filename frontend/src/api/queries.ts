// Back-end data through the query cache. Each kind of data has one key; a screen reads it
// with the hooks below, and the cache is marked stale when a mutation succeeds or when the
// back end announces a change with one of its events (another till sold, the cloud synced).
import { QueryCache, QueryClient, useQuery } from '@tanstack/react-query';
import {
  GetAttendanceLogs,
  GetAuditLogs,
  GetMySalesSummary,
  GetTenantProfile,
  GetTerminalSignOutStatus,
  ListTerminals,
  HasOperation,
  GetAvailablePermissions,
  GetBranches,
  GetActiveShift,
  GetCategories,
  GetCustomers,
  GetProducts,
  GetRoles,
  GetTillProducts,
  getTenantConfigOrNull,
  GetUsers,
  isSignInRequired,
  isUnknownOperation,
  ListHeldCarts,
  type Branch,
} from './app';
import { onEvent } from './client';
import { Events, type EventName } from './generated';

export const keys = {
  tenantConfig: ['tenantConfig'] as const,
  products: ['products'] as const,
  /** The till's compact catalogue; under products, so whatever makes products stale makes it stale too. */
  tillProducts: ['products', 'till'] as const,
  categories: ['categories'] as const,
  heldCarts: ['heldCarts'] as const,
  auditLogs: ['auditLogs'] as const,
  customers: ['customers'] as const,
  sales: ['sales'] as const,
  layaways: ['layaways'] as const,
  session: ['session'] as const,
  setupStatus: ['setupStatus'] as const,
  signInProfiles: ['signInProfiles'] as const,
  users: ['users'] as const,
  roles: ['roles'] as const,
  permissions: ['permissions'] as const,
  branches: ['branches'] as const,
  customerHistory: (id: number) => ['customers', 'history', id] as const,
  shift: ['shift'] as const,
  dayClose: ['dayClose'] as const,
  analytics: ['analytics'] as const,
  hasOperation: (name: string) => ['hasOperation', name] as const,
  attendance: ['attendance'] as const,
  terminals: ['terminals'] as const,
  tenantProfile: ['tenantProfile'] as const,
  mySales: ['sales', 'mine'] as const,
  signOutStatus: ['signOutStatus'] as const,
  /** Everything the accounting screens read; a posting anywhere makes all of it stale. */
  accounting: ['accounting'] as const,
  chartOfAccounts: ['accounting', 'chart'] as const,
};

export function createQueryClient(): QueryClient {
  // A refusal for want of a signed-in user (the session ended, or the user was suspended
  // meanwhile) sends the page back to the sign-in pad.
  const queryCache = new QueryCache({
    onError: (err) => {
      if (isSignInRequired(err)) void client.invalidateQueries({ queryKey: keys.session });
    },
  });
  const client: QueryClient = new QueryClient({
    queryCache,
    defaultOptions: {
      queries: {
        // Local operations answer at once; the events keep the data fresh, not polling.
        staleTime: 30_000,
        retry: 1,
        refetchOnWindowFocus: false,
      },
      mutations: { retry: 0 },
    },
  });
  return client;
}

/** Which cached data each back-end event makes stale: this page's own mutations mark what they change, and the record sync tells what the other tills changed. */
export const EVENT_INVALIDATES: ReadonlyArray<[EventName, ReadonlyArray<readonly string[]>]> = [
  [Events.NewSelfCheckoutOrder, [keys.heldCarts]],
  [Events.TerminalStatus, [keys.tenantConfig]],
  [Events.SalesUpdated, [keys.sales, keys.dayClose, keys.analytics, keys.accounting]],
  [Events.SaleReturnsUpdated, [keys.sales, keys.dayClose, keys.analytics, keys.accounting]],
  [Events.CustomersUpdated, [keys.customers, keys.analytics]],
  [Events.LayawaysUpdated, [keys.layaways, keys.analytics]],
  [Events.DebtorsUpdated, [keys.customers, keys.sales]],
  [Events.StockUpdated, [keys.products, keys.auditLogs, keys.analytics]],
];

/** Subscribes the cache to the back end's events; returns the unsubscribe function. */
export function invalidateOnEvents(client: QueryClient): () => void {
  const offs = EVENT_INVALIDATES.map(([event, stale]) =>
    onEvent(event, () => {
      for (const queryKey of stale) void client.invalidateQueries({ queryKey });
    }),
  );
  return () => offs.forEach((off) => off());
}

export const useTenantConfig = () => useQuery({ queryKey: keys.tenantConfig, queryFn: getTenantConfigOrNull });
export const useProducts = () => useQuery({ queryKey: keys.products, queryFn: GetProducts });
export const useCategories = () => useQuery({ queryKey: keys.categories, queryFn: GetCategories });
export const useHeldCarts = () => useQuery({ queryKey: keys.heldCarts, queryFn: ListHeldCarts });
export const useAuditLogs = () => useQuery({ queryKey: keys.auditLogs, queryFn: GetAuditLogs });
export const useCustomers = () => useQuery({ queryKey: keys.customers, queryFn: GetCustomers });
export const useUsers = () => useQuery({ queryKey: keys.users, queryFn: GetUsers });
export const useRoles = () => useQuery({ queryKey: keys.roles, queryFn: GetRoles });
export const useAvailablePermissions = () => useQuery({ queryKey: keys.permissions, queryFn: GetAvailablePermissions });

/** The tenant's branches; a back end without the branch list offers none (the terminal's own is used). */
async function branchesOrNone(): Promise<Branch[]> {
  try {
    return await GetBranches();
  } catch (err) {
    if (isUnknownOperation(err)) return [];
    throw err;
  }
}
export const useBranches = () => useQuery({ queryKey: keys.branches, queryFn: branchesOrNone });
export const useActiveShift = () => useQuery({ queryKey: keys.shift, queryFn: GetActiveShift });
/** Whether the program has an operation; asked once per page. */
export const useHasOperation = (name: string) =>
  useQuery({ queryKey: keys.hasOperation(name), queryFn: () => HasOperation(name), staleTime: Infinity });
export const useTillProducts = () => useQuery({ queryKey: keys.tillProducts, queryFn: GetTillProducts });

export const useAttendance = () => useQuery({ queryKey: keys.attendance, queryFn: GetAttendanceLogs });
/** Every terminal of the tenant, as the cloud lists them (this one alone when offline). */
export const useTerminals = () => useQuery({ queryKey: keys.terminals, queryFn: () => ListTerminals(0), retry: false });
/** The organisation's profile, from the cloud. */
export const useTenantProfile = () => useQuery({ queryKey: keys.tenantProfile, queryFn: GetTenantProfile, retry: false });
/** What the signed-in user sold (under sales, so a sale makes it stale). */
export const useMySales = () => useQuery({ queryKey: keys.mySales, queryFn: GetMySalesSummary });
export const useSignOutStatus = () => useQuery({ queryKey: keys.signOutStatus, queryFn: GetTerminalSignOutStatus });
