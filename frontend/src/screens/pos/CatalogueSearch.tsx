import { forwardRef, memo, useImperativeHandle, useMemo, useRef, useState } from 'react';
import { Chip, Group, ScrollArea, Text, TextInput } from '@mantine/core';
import type { Catalogue, SearchResult, Tile } from '../../pos/catalogue';
import { moveHighlight } from '../../pos/gridNav';
import { Kbd } from './Kbd';
import { ProductGrid } from './ProductGrid';

export interface CatalogueSearchHandle {
  /** Puts the cursor in the search box with its text selected (F2). */
  focus(): void;
  /** Empties the search box (a barcode scanned into it was added). */
  clear(): void;
  readonly input: HTMLInputElement | null;
}

interface Props {
  catalogue: Catalogue;
  categoryNames: string[];
  /** The catalogue is still on its way. */
  loading: boolean;
  onPick: (tile: Tile) => void;
}

/**
 * The search box, the category filter and the product grid. Typing re-renders only this part
 * of the till, and each keystroke that adds to the search narrows the previous result instead
 * of scanning the whole catalogue. The search runs in the keystroke's own render: over 100,000
 * tiles it takes a few milliseconds, less than a deferred second render costs in waiting.
 */
export const CatalogueSearch = memo(
  forwardRef<CatalogueSearchHandle, Props>(function CatalogueSearch({ catalogue, categoryNames, loading, onPick }, ref) {
    const [query, setQuery] = useState('');
    const [category, setCategory] = useState<string | null>(null);
    // The tile the arrow keys have walked to (-1: none); a new search starts again.
    const [active, setActive] = useState(-1);
    const columns = useRef(1);
    const inputRef = useRef<HTMLInputElement>(null);
    const last = useRef<{ catalogue: Catalogue; result: SearchResult } | null>(null);

    useImperativeHandle(
      ref,
      () => ({
        focus: () => {
          inputRef.current?.focus();
          inputRef.current?.select();
        },
        clear: () => {
          setQuery('');
          setActive(-1);
        },
        get input() {
          return inputRef.current;
        },
      }),
      [],
    );

    const result = useMemo(() => {
      const previous = last.current?.catalogue === catalogue ? last.current.result : undefined;
      return catalogue.search(query, category, previous);
    }, [catalogue, query, category]);
    last.current = { catalogue, result };

    const onEnter = () => {
      const highlighted = active >= 0 ? result.tiles[active] : undefined;
      const tile = highlighted ?? catalogue.findBySku(query) ?? (result.tiles.length === 1 ? result.tiles[0] : undefined);
      if (tile) {
        onPick(tile);
        setQuery('');
        setActive(-1);
      }
    };
    const changeQuery = (q: string) => {
      setQuery(q);
      setActive(-1);
    };

    return (
      <>
        <TextInput
          ref={inputRef}
          placeholder="Search by name, SKU or category, or scan a barcode"
          value={query}
          onChange={(e) => changeQuery(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') onEnter();
            if (e.key === 'Escape') changeQuery('');
            const next = moveHighlight(active, e.key, result.tiles.length, columns.current);
            if (next !== null) {
              e.preventDefault();
              setActive(next);
            }
          }}
          rightSection={<Kbd>F2</Kbd>}
          rightSectionWidth={48}
          data-testid="product-search"
          aria-label="Search products"
        />
        <CategoryChips
          names={categoryNames}
          value={category}
          onChange={(c) => {
            setCategory(c);
            setActive(-1);
          }}
        />
        {loading ? (
          <Text c="dimmed">Loading the catalogue…</Text>
        ) : (
          <ProductGrid tiles={result.tiles} catalogueEmpty={catalogue.tiles.length === 0} onPick={onPick} active={active} columnsRef={columns} />
        )}
      </>
    );
  }),
);

/** The category filter; memoised so that typing in the search does not re-render every chip. */
const CategoryChips = memo(function CategoryChips(props: { names: string[]; value: string | null; onChange: (v: string | null) => void }) {
  return (
    <ScrollArea type="never">
      <Chip.Group multiple={false} value={props.value ?? ''} onChange={(v) => props.onChange(v ? v : null)}>
        <Group gap={6} wrap="nowrap">
          <Chip value="" size="xs">
            All
          </Chip>
          {props.names.map((n) => (
            <Chip key={n} value={n} size="xs">
              {n}
            </Chip>
          ))}
        </Group>
      </Chip.Group>
    </ScrollArea>
  );
});
