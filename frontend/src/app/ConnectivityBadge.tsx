import { useEffect, useState } from 'react';
import { GetCloudSocketStatus, onCloudConnectivity } from '../api/app';

type State = { online: boolean | null; reason: string };

/** Reads an initial online flag from GetCloudSocketStatus when it carries one. */
function onlineFromStatus(status: Record<string, unknown> | null): boolean | null {
  if (!status) return null;
  for (const key of ['online', 'connected']) {
    if (typeof status[key] === 'boolean') return status[key] as boolean;
  }
  return null;
}

/** Online/offline state of the cloud link, following the "cloud-connectivity" event. */
export function ConnectivityBadge() {
  const [state, setState] = useState<State>({ online: null, reason: '' });

  useEffect(() => {
    let heardEvent = false;
    let active = true;
    const off = onCloudConnectivity((p) => {
      heardEvent = true;
      setState({ online: Boolean(p?.online), reason: typeof p?.reason === 'string' ? p.reason : '' });
    });
    GetCloudSocketStatus().then(
      (status) => {
        const online = onlineFromStatus(status);
        if (active && !heardEvent && online !== null) setState({ online, reason: '' });
      },
      () => {
        /* the badge waits for the event instead */
      },
    );
    return () => {
      active = false;
      off();
    };
  }, []);

  const label = state.online === null ? 'Connecting' : state.online ? 'Online' : 'Offline';
  const cls = state.online === null ? 'unknown' : state.online ? 'online' : 'offline';
  return (
    <span className={`badge badge-${cls}`} data-testid="connectivity-badge" title={state.reason || label} role="status">
      <span className="dot" aria-hidden="true" />
      {label}
    </span>
  );
}
