// The till's view of the catalogue: one tile per sellable variant, with its search text.
import type { Product, ProductVariant } from '../api/app';
import { variantLabel } from './cart';

export interface Tile {
  product: Product;
  variant: ProductVariant;
  title: string;
  subtitle: string;
  /** Lower-cased name, variant, SKU and category, for the search box. */
  haystack: string;
  soldOut: boolean;
}

/** Sold out: marked unavailable, or a tracked variant with nothing on hand. */
export function isSoldOut(v: ProductVariant): boolean {
  return !v.is_available || (v.track_inventory && v.quantity <= 0);
}

export function buildTiles(products: readonly Product[]): Tile[] {
  const tiles: Tile[] = [];
  for (const product of products) {
    for (const variant of product.variants ?? []) {
      const sub = variantLabel(variant.name);
      tiles.push({
        product,
        variant,
        title: product.name,
        subtitle: sub,
        haystack: `${product.name}\n${sub}\n${variant.sku}\n${product.category}`.toLowerCase(),
        soldOut: isSoldOut(variant),
      });
    }
  }
  return tiles;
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
