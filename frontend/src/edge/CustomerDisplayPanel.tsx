// The till's small customer display panel: what the display shows (the cart, or the kiosk's
// self-checkout code) and the wireless display link to copy. `children` is the place for the
// display window's own controls.
import type { ReactNode } from 'react';
import { Button, CopyButton, Group, Paper, SegmentedControl, Text, TextInput } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { GetCloudCheckoutURL } from '../api/app';
import { displayKeys, getDisplayLinks, getDisplayState } from './links';
import { sendToDisplay } from './displayFeed';

export function CustomerDisplayPanel({ children }: { children?: ReactNode }) {
  const client = useQueryClient();
  const links = useQuery({ queryKey: displayKeys.links, queryFn: getDisplayLinks, retry: false });
  const state = useQuery({ queryKey: displayKeys.state, queryFn: getDisplayState, retry: false });
  const mode = state.data?.mode === 'self_checkout' ? 'self_checkout' : 'cart';

  const setMode = async (next: string) => {
    const cloudCheckoutUrl = await GetCloudCheckoutURL().catch(() => '');
    await sendToDisplay('MODE_CHANGE', { mode: next, cloudCheckoutUrl });
    await client.invalidateQueries({ queryKey: displayKeys.state });
  };

  const wireless = links.data?.wireless_display ?? '';
  return (
    <Paper withBorder p="xs" data-testid="customer-display-panel">
      <Group justify="space-between" gap="xs" wrap="nowrap">
        <Text size="sm" fw={600}>
          Customer display
        </Text>
        <SegmentedControl
          size="xs"
          value={mode}
          onChange={(v) => void setMode(v)}
          data={[
            { label: 'Cart', value: 'cart' },
            { label: 'Kiosk', value: 'self_checkout' },
          ]}
          aria-label="Customer display mode"
        />
      </Group>
      <Group gap={4} mt={6} wrap="nowrap">
        <TextInput
          size="xs"
          style={{ flex: 1 }}
          readOnly
          value={wireless}
          placeholder="The display server is not running"
          aria-label="Wireless display link"
          data-testid="wireless-display-link"
        />
        <CopyButton value={wireless}>
          {({ copied, copy }) => (
            <Button size="xs" variant="light" onClick={copy} disabled={!wireless} aria-label="Copy the wireless display link">
              {copied ? 'Copied' : 'Copy'}
            </Button>
          )}
        </CopyButton>
      </Group>
      {children}
    </Paper>
  );
}
