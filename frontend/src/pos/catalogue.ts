// The till's view of the catalogue: one tile per sellable variant, with its search text.
import type { Product, ProductVariant } from '../api/app';
import { variantLabel } from './cart';

export interface Tile {
  product: Product;
  variant: ProductVariant;
  title: string;
  subtitle: string;
  /** Lower-cased name, variant, SKU and category, for the search box (made when first asked for). */
  readonly haystack: string;
  soldOut: boolean;
}

/** Sold out: marked unavailable, or a tracked variant with nothing on hand. */
export function isSoldOut(v: ProductVariant): boolean {
  return !v.is_available || (v.track_inventory && v.quantity <= 0);
}

// The search text is only needed once somebody searches, so the first paint of a large
// catalogue does not wait for 100,000 of them; warmSearch makes them in the background.
class CatalogueTile implements Tile {
  private hay: string | undefined;
  readonly soldOut: boolean;
  constructor(
    readonly product: Product,
    readonly variant: ProductVariant,
    readonly title: string,
    readonly subtitle: string,
  ) {
    this.soldOut = isSoldOut(variant);
  }
  get haystack(): string {
    this.hay ??= `${this.title}\n${this.subtitle}\n${this.variant.sku}\n${this.product.category}`.toLowerCase();
    return this.hay;
  }
}

export function buildTiles(products: readonly Product[]): Tile[] {
  const tiles: Tile[] = [];
  for (const product of products) {
    for (const variant of product.variants ?? []) {
      tiles.push(new CatalogueTile(product, variant, product.name, variantLabel(variant.name)));
    }
  }
  return tiles;
}

/**
 * Makes the search text of every tile in slices between frames; returns the function that
 * stops it (the catalogue changed or the till closed).
 */
export function warmSearch(tiles: readonly Tile[], slice = 10_000): () => void {
  let at = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const step = () => {
    const end = Math.min(tiles.length, at + slice);
    for (; at < end; at++) void tiles[at]!.haystack;
    if (at < tiles.length) timer = setTimeout(step, 0);
  };
  timer = setTimeout(step, 0);
  return () => clearTimeout(timer);
}

export function filterTiles(tiles: readonly Tile[], query: string, category: string | null): Tile[] {
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0 && !category) return tiles as Tile[];
  return tiles.filter(
    (t) => (!category || t.product.category === category) && words.every((w) => t.haystack.includes(w)),
  );
}

/** The tile whose SKU is exactly this code (letter case ignored), for the scanner and the search box. */
export function findBySku(tiles: readonly Tile[], code: string): Tile | undefined {
  const want = code.trim().toLowerCase();
  if (!want) return undefined;
  return tiles.find((t) => t.variant.sku.trim().toLowerCase() === want);
}

// One formatter for every amount: toLocaleString with options builds a new one per call,
// which a grid of tiles pays dozens of times a frame.
const NAIRA = new Intl.NumberFormat('en-NG', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

export function money(n: number): string {
  return `₦${NAIRA.format(Number.isFinite(n) ? n : 0)}`;
}
