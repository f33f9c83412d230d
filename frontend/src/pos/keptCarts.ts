// Keeps the till's open carts in the back end as they change, so that a reload or a
// sign-out loses none of them. Saves go one at a time; a change made while one is on its way
// is sent after it (only the latest), and one that fails is sent again with the next change.
// What has not been confirmed when the page goes away is sent once more as it leaves.
import { SaveOpenCarts } from '../api/app';
import { callOnLeave } from '../api/client';

let latest: string | null = null;
let saved: string | null = null;
let inFlight: Promise<void> | null = null;

async function drain(): Promise<void> {
  try {
    while (latest !== null && latest !== saved) {
      const json = latest;
      try {
        await SaveOpenCarts(json);
        saved = json;
      } catch {
        return; // tried again with the next change
      }
    }
  } finally {
    inFlight = null;
  }
}

let leaving = false;
function sendOnLeave() {
  if (latest !== null && latest !== saved && latest.length < 60_000) callOnLeave('SaveOpenCarts', latest);
}

/** Keeps `json` (openCartsJSON of the till) as the signed-in user's open carts. */
export function keepOpenCarts(json: string): void {
  latest = json;
  if (!leaving) {
    leaving = true;
    globalThis.addEventListener?.('pagehide', sendOnLeave);
  }
  if (!inFlight) inFlight = drain();
}

/** Resolves once every change so far has been sent (or has failed). */
export async function flushOpenCarts(): Promise<void> {
  while (inFlight) await inFlight;
}

/** Forgets what was sent: the next user's carts start from what the back end has. */
export function forgetSentCarts(): void {
  latest = null;
  saved = null;
}
