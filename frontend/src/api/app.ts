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

/** The terminal's company/branch set-up. Its keys arrive with the tenant feature. */
export type TenantConfig = Record<string, unknown>;

export interface CloudConnectivity {
  online: boolean;
  reason: string;
}

export const GetAppLogs = (limit: number) => call<LogEntry[] | null>('GetAppLogs', limit).then((r) => r ?? []);
export const GetLogFilePath = () => call<string>('GetLogFilePath');
export const GetCloudServerURL = () => call<string>('GetCloudServerURL');
export const GetEdgeServerURL = () => call<string>('GetEdgeServerURL');
export const GetCloudSocketStatus = () => call<Record<string, unknown>>('GetCloudSocketStatus');
export const LogFrontendError = (message: string, stack: string, componentStack: string) =>
  call<void>('LogFrontendError', message, stack, componentStack);
export const GetTenantConfig = () => call<TenantConfig>('GetTenantConfig');

/** A fresh terminal has no tenant row yet; the back end then fails with a "not found" message. */
export function isNotFound(err: unknown): boolean {
  const message = err instanceof Error ? err.message : String(err);
  return /not found|no rows/i.test(message);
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

export const onCloudConnectivity = (handler: (state: CloudConnectivity) => void) =>
  onEvent<[CloudConnectivity]>('cloud-connectivity', handler);
