import { Button, Card, Drawer, Group, Stack, Text } from '@mantine/core';
import type { HeldCartSummary } from '../../api/app';
import { money } from '../../pos/catalogue';
import { formatDateTime } from '../../pos/dates';

interface Props {
  opened: boolean;
  carts: HeldCartSummary[];
  busyId: string | null;
  onClose: () => void;
  onRecall: (cart: HeldCartSummary) => void;
  onDiscard: (cart: HeldCartSummary) => void;
}

export function HeldCartsDrawer({ opened, carts, busyId, onClose, onRecall, onDiscard }: Props) {
  return (
    <Drawer opened={opened} onClose={onClose} title="Held carts" position="right" size="md">
      <Stack gap="sm">
        {carts.length === 0 && <Text c="dimmed">No carts are on hold.</Text>}
        {carts.map((c) => (
          <Card key={c.id} withBorder padding="sm" data-testid="held-cart">
            <Group justify="space-between" wrap="nowrap">
              <div style={{ minWidth: 0 }}>
                <Text fw={600} truncate>
                  {c.label}
                </Text>
                <Text size="xs" c="dimmed">
                  {formatDateTime(c.held_at)} · {(c.items ?? []).reduce((n, i) => n + i.quantity, 0)} items
                </Text>
              </div>
              <Text fw={700}>{money(c.total)}</Text>
            </Group>
            <Text size="xs" c="dimmed" lineClamp={2} mt={4}>
              {(c.items ?? []).map((i) => `${i.quantity} × ${i.product_name}${i.variant_name ? ` (${i.variant_name})` : ''}`).join(', ')}
            </Text>
            <Group mt="xs" gap="xs">
              <Button size="xs" onClick={() => onRecall(c)} loading={busyId === c.id}>
                Recall
              </Button>
              <Button size="xs" variant="default" color="red" onClick={() => onDiscard(c)} disabled={busyId === c.id}>
                Discard
              </Button>
            </Group>
          </Card>
        ))}
      </Stack>
    </Drawer>
  );
}
