import { Kbd as MantineKbd } from '@mantine/core';
import type { ReactNode } from 'react';

/** A shortcut key shown beside the action it triggers. */
export function Kbd({ children }: { children: ReactNode }) {
  return (
    <MantineKbd size="xs" ml={6} style={{ opacity: 0.8 }}>
      {children}
    </MantineKbd>
  );
}
