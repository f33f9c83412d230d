import { useRef } from 'react';
import { Alert, Text } from '@mantine/core';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useAuditLogs } from '../../api/queries';
import { errorText, variantOptionLabel } from './shared';
import { formatDateTime } from '../../pos/dates';

const ROW = 40;
const COLUMNS = '170px minmax(0, 2fr) 80px 80px 80px minmax(0, 2fr)';

export function AuditLogTab() {
  const logs = useAuditLogs();
  const scrollRef = useRef<HTMLDivElement>(null);
  const rows = logs.data ?? [];
  const virtualizer = useVirtualizer({ count: rows.length, getScrollElement: () => scrollRef.current, estimateSize: () => ROW, overscan: 10 });

  if (logs.error) return <Alert color="red">{errorText(logs.error)}</Alert>;
  return (
    <>
      <div style={{ display: 'grid', gridTemplateColumns: COLUMNS, gap: 8, padding: '4px 8px' }}>
        {['When', 'Item', 'Expected', 'Counted', 'Variance', 'Reason'].map((h) => (
          <Text key={h} size="xs" c="dimmed" fw={700}>
            {h}
          </Text>
        ))}
      </div>
      <div ref={scrollRef} style={{ height: 'calc(100dvh - 220px)', overflowY: 'auto' }}>
        {!logs.isPending && rows.length === 0 && (
          <Text c="dimmed" p="md">
            No counts or deliveries yet.
          </Text>
        )}
        <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {virtualizer.getVirtualItems().map((r) => {
            const a = rows[r.index]!;
            const v = a.variant;
            return (
              <div
                key={a.id}
                data-testid="audit-row"
                style={{
                  position: 'absolute',
                  top: 0,
                  left: 0,
                  right: 0,
                  height: ROW,
                  transform: `translateY(${r.start}px)`,
                  display: 'grid',
                  gridTemplateColumns: COLUMNS,
                  gap: 8,
                  alignItems: 'center',
                  padding: '0 8px',
                  borderBottom: '1px solid var(--mantine-color-dark-4)',
                }}
              >
                <Text size="sm">{formatDateTime(a.created_at)}</Text>
                <Text size="sm" truncate>
                  {v ? variantOptionLabel(v.product?.name ?? 'Deleted product', v.name, v.sku) : `Variant ${a.variant_id}`}
                </Text>
                <Text size="sm">{a.expected_count}</Text>
                <Text size="sm">{a.actual_count}</Text>
                <Text size="sm" c={a.variance < 0 ? 'red' : a.variance > 0 ? 'teal' : undefined}>
                  {a.variance > 0 ? `+${a.variance}` : a.variance}
                </Text>
                <Text size="sm" c="dimmed" truncate>
                  {a.reason}
                </Text>
              </div>
            );
          })}
        </div>
      </div>
    </>
  );
}
