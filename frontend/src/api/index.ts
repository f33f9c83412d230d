export { ApiError, call, onEvent, transportKind } from './client';
export type { EventHandler } from './client';
export * from './app';
export * from './queries';
