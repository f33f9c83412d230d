import { useMemo, useRef, useState } from 'react';
import { Alert, Badge, Button, Group, Switch, Text, TextInput } from '@mantine/core';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useQueryClient } from '@tanstack/react-query';
import { ToggleProductAvailability, type Product } from '../../api/app';
import { keys, useProducts, useTenantConfig } from '../../api/queries';
import { money } from '../../pos/catalogue';
import { wordingFor } from '../../session/wording';
import { ProductEditor } from './ProductEditor';
import { errorText } from './shared';

const ROW = 52;
const COLUMNS = 'minmax(0, 2.2fr) minmax(0, 1fr) 70px 150px 80px 110px';

function priceRange(p: Product): string {
  const prices = (p.variants ?? []).map((v) => (v.price > 0 ? v.price : p.base_price));
  if (prices.length === 0) return money(p.base_price);
  const lo = Math.min(...prices);
  const hi = Math.max(...prices);
  return lo === hi ? money(lo) : `${money(lo)} – ${money(hi)}`;
}

export function ProductsTab() {
  const products = useProducts();
  const config = useTenantConfig();
  const queryClient = useQueryClient();
  const words = wordingFor(config.data?.business_type);
  const [query, setQuery] = useState('');
  const [editing, setEditing] = useState<Product | 'new' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);

  const shown = useMemo(() => {
    const q = query.trim().toLowerCase();
    const all = products.data ?? [];
    if (!q) return all;
    return all.filter(
      (p) =>
        p.name.toLowerCase().includes(q) ||
        p.category.toLowerCase().includes(q) ||
        (p.variants ?? []).some((v) => v.sku.toLowerCase().includes(q)),
    );
  }, [products.data, query]);

  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW,
    overscan: 8,
  });

  const setAvailable = async (p: Product, available: boolean) => {
    setError(null);
    try {
      await ToggleProductAvailability(p.id, available);
    } catch (err) {
      setError(errorText(err));
    }
    void queryClient.invalidateQueries({ queryKey: keys.products });
  };

  return (
    <>
      <Group mb="sm">
        <TextInput
          placeholder="Search name, category or SKU"
          value={query}
          onChange={(e) => setQuery(e.currentTarget.value)}
          style={{ flex: 1 }}
          aria-label="Search products"
        />
        <Button onClick={() => setEditing('new')} data-testid="add-product">
          {words.addItem}
        </Button>
      </Group>
      {error && (
        <Alert color="red" mb="sm" withCloseButton onClose={() => setError(null)}>
          {error}
        </Alert>
      )}
      {products.error && <Alert color="red">{errorText(products.error)}</Alert>}
      <div style={{ display: 'grid', gridTemplateColumns: COLUMNS, gap: 8, padding: '4px 8px' }}>
        {['Name', 'Category', 'Variants', 'Price', 'In stock', 'Available'].map((h) => (
          <Text key={h} size="xs" c="dimmed" fw={700}>
            {h}
          </Text>
        ))}
      </div>
      <div ref={scrollRef} style={{ height: 'calc(100dvh - 250px)', overflowY: 'auto' }} data-testid="product-list">
        {!products.isPending && shown.length === 0 && (
          <Text c="dimmed" p="md">
            {query ? 'Nothing matches.' : `Nothing in the catalogue yet. ${words.addItem} to start.`}
          </Text>
        )}
        <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {virtualizer.getVirtualItems().map((row) => {
            const p = shown[row.index]!;
            const variants = p.variants ?? [];
            const tracked = variants.filter((v) => v.track_inventory);
            const stock = tracked.reduce((n, v) => n + v.quantity, 0);
            const available = variants.some((v) => v.is_available);
            return (
              <div
                key={p.id}
                data-testid="product-row"
                onClick={() => setEditing(p)}
                style={{
                  position: 'absolute',
                  top: 0,
                  left: 0,
                  right: 0,
                  height: ROW,
                  transform: `translateY(${row.start}px)`,
                  display: 'grid',
                  gridTemplateColumns: COLUMNS,
                  gap: 8,
                  alignItems: 'center',
                  padding: '0 8px',
                  cursor: 'pointer',
                  borderBottom: '1px solid var(--mantine-color-dark-4)',
                }}
              >
                <Text size="sm" fw={500} truncate>
                  {p.name}
                </Text>
                <Text size="sm" c="dimmed" truncate>
                  {p.category || '—'}
                </Text>
                <Text size="sm">{variants.length}</Text>
                <Text size="sm">{priceRange(p)}</Text>
                <Text size="sm">{tracked.length ? stock : '—'}</Text>
                <Group gap={6} onClick={(e) => e.stopPropagation()}>
                  <Switch
                    size="sm"
                    checked={available}
                    onChange={(e) => void setAvailable(p, e.currentTarget.checked)}
                    aria-label={`${p.name} available`}
                  />
                  {!available && (
                    <Badge size="xs" color="red">
                      Sold Out
                    </Badge>
                  )}
                </Group>
              </div>
            );
          })}
        </div>
      </div>
      <ProductEditor product={editing} onClose={() => setEditing(null)} />
    </>
  );
}
