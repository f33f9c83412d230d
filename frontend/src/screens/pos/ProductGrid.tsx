import { memo, useEffect, useRef, type MutableRefObject } from 'react';
import { Box, Text } from '@mantine/core';
import { useElementSize } from '@mantine/hooks';
import { useVirtualizer } from '@tanstack/react-virtual';
import { money, type Tile } from '../../pos/catalogue';

const TILE_MIN_WIDTH = 170;
const ROW_HEIGHT = 104;
const GAP = 8;

interface Props {
  tiles: Tile[];
  /** Nothing in the catalogue at all (rather than nothing matching). */
  catalogueEmpty?: boolean;
  onPick: (tile: Tile) => void;
  /** The tile the arrow keys have highlighted (-1: none). */
  active?: number;
  /** Told how many tiles make a row, for the arrow keys. */
  columnsRef?: MutableRefObject<number>;
}

/**
 * Product tiles in rows; only the rows on screen are rendered, so the catalogue can be large.
 * Memoised: the grid re-renders only when the result of the search has changed.
 */
export const ProductGrid = memo(function ProductGrid({ tiles, catalogueEmpty, onPick, active = -1, columnsRef }: Props) {
  const { ref: sizeRef, width } = useElementSize();
  const scrollRef = useRef<HTMLDivElement>(null);
  const columns = Math.max(1, Math.floor((width + GAP) / (TILE_MIN_WIDTH + GAP)));
  const rows = Math.ceil(tiles.length / columns);
  const virtualizer = useVirtualizer({
    count: rows,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT + GAP,
    overscan: 4,
  });
  if (columnsRef) columnsRef.current = columns;
  useEffect(() => {
    if (active >= 0) virtualizer.scrollToIndex(Math.floor(active / columns), { align: 'auto' });
  }, [active, columns, virtualizer]);

  return (
    <Box ref={sizeRef} style={{ flex: 1, minHeight: 0 }}>
      <div ref={scrollRef} style={{ height: '100%', overflowY: 'auto' }} data-testid="product-grid">
        {tiles.length === 0 && (
          <Text c="dimmed" p="md">
            {catalogueEmpty ? 'The catalogue is empty. Add items on the Inventory screen.' : 'No items match.'}
          </Text>
        )}
        <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {virtualizer.getVirtualItems().map((row) => (
            <div
              key={row.key}
              style={{
                position: 'absolute',
                top: 0,
                left: 0,
                right: 0,
                transform: `translateY(${row.start}px)`,
                display: 'grid',
                gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
                gap: GAP,
              }}
            >
              {/* Keyed by place, so a new search refills the buttons on screen instead of replacing them. */}
              {tiles.slice(row.index * columns, row.index * columns + columns).map((t, i) => (
                <TileButton key={i} tile={t} onPick={onPick} active={row.index * columns + i === active} />
              ))}
            </div>
          ))}
        </div>
      </div>
    </Box>
  );
});

/** One tile: plain elements (styles.css), cheap enough to render dozens per scrolled frame. */
const TileButton = memo(function TileButton({ tile: t, onPick, active }: { tile: Tile; onPick: (tile: Tile) => void; active: boolean }) {
  return (
    <button
      type="button"
      className={active ? 'tile tile-active' : 'tile'}
      data-active={active || undefined}
      onClick={() => onPick(t)}
      disabled={t.soldOut}
      data-testid="product-tile"
      aria-label={`${t.title}${t.subtitle ? ` ${t.subtitle}` : ''}`}
    >
      <span className="tile-title">{t.title}</span>
      <span className="tile-sub">{t.subtitle || t.variant.sku || '\u00a0'}</span>
      <span className="tile-foot">
        <span className="tile-price">{money(t.variant.price > 0 ? t.variant.price : t.product.base_price)}</span>
        {t.soldOut ? (
          <span className="tile-soldout">Sold Out</span>
        ) : t.variant.track_inventory ? (
          <span className="tile-left">{t.variant.quantity} left</span>
        ) : null}
      </span>
    </button>
  );
});
