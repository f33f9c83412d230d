import { useEffect, useState } from 'react';
import { Badge, Tooltip } from '@mantine/core';
import { GetConnectivityStatus, onCloudConnectivity } from '../api/app';

type State = { online: boolean | null; reason: string };

/** Reads an initial online flag from GetConnectivityStatus (the request layer's view). */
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
    GetConnectivityStatus().then(
      (status) => {
        const online = onlineFromStatus(status);
        const reason = typeof status?.last_error === 'string' ? status.last_error : '';
        if (active && !heardEvent && online !== null) setState({ online, reason });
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
  const color = state.online === null ? 'gray' : state.online ? 'teal' : 'red';
  return (
    <Tooltip label={state.reason || label}>
      <Badge color={color} variant="dot" data-testid="connectivity-badge" role="status">
        {label}
      </Badge>
    </Tooltip>
  );
}
