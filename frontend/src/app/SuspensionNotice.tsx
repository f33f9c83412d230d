import { useEffect, useState } from 'react';
import { Alert } from '@mantine/core';
import { onEvent } from '../api/client';
import { Events, type TenantConfig } from '../api/app';

interface Standing {
  status: string;
  reason: string;
}

function standingOf(payload: unknown): Standing | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  const status = typeof p.status === 'string' ? p.status : typeof p.terminal_status === 'string' ? p.terminal_status : '';
  const reason = typeof p.reason === 'string' ? p.reason : typeof p.suspended_reason === 'string' ? p.suspended_reason : '';
  return status ? { status, reason } : null;
}

/** Tells the cashier when the cloud has suspended this terminal, from the configuration and live events. */
export function SuspensionNotice({ config }: { config: TenantConfig | null }) {
  const [live, setLive] = useState<Standing | null>(null);
  useEffect(() => onEvent(Events.TerminalStatus, (p) => setLive(standingOf(p))), []);
  const standing = live ?? standingOf(config);
  if (!standing || standing.status.toLowerCase() !== 'suspended') return null;
  return (
    <Alert color="red" title="This terminal is suspended" mb="md" data-testid="suspension-notice">
      {standing.reason || 'Speak to the business owner to reinstate it.'}
    </Alert>
  );
}
