// The till's view of the catalogue: one tile per sellable variant, a search over their
// names, SKUs and categories, and a lookup by barcode.
import type { Product, ProductVariant } from '../api/app';
import { variantLabel } from './cart';

export interface Tile {
  product: Product;
  variant: ProductVariant;
  title: string;
  subtitle: string;
  soldOut: boolean;
  /** Position in the catalogue's list of tiles. */
  index: number;
}

/** Sold out: marked unavailable, or a tracked variant with nothing on hand. */
export function isSoldOut(v: ProductVariant): boolean {
  return !v.is_available || (v.track_inventory && v.quantity <= 0);
}

export function buildTiles(products: readonly Product[]): Tile[] {
  const tiles: Tile[] = [];
  for (const product of products) {
    for (const variant of product.variants ?? []) {
      tiles.push({
        product,
        variant,
        title: product.name,
        subtitle: variantLabel(variant.name),
        soldOut: isSoldOut(variant),
        index: tiles.length,
      });
    }
  }
  return tiles;
}

/** The words of a search, lower-cased; an empty list shows everything. */
export function searchWords(query: string): string[] {
  return query.trim().toLowerCase().split(/\s+/).filter(Boolean);
}

/** The result of one search, kept so that the next keystroke can narrow it instead of starting over. */
export interface SearchResult {
  words: string[];
  category: string | null;
  tiles: Tile[];
}

/**
 * The tiles of one catalogue with their search texts. The texts are only needed once somebody
 * searches, so the first paint of a large catalogue does not wait for 100,000 of them: they
 * are made on first use, or ahead of time in slices between frames by `warm`.
 */
export class Catalogue {
  readonly tiles: Tile[];
  private readonly texts: string[] = [];
  private bySku: Map<string, Tile> | undefined;

  constructor(products: readonly Product[]) {
    this.tiles = buildTiles(products);
  }

  /** Lower-cased name, variant, SKU and category of one tile. */
  private text(i: number): string {
    let s = this.texts[i];
    if (s === undefined) {
      const t = this.tiles[i]!;
      s = `${t.title}\n${t.subtitle}\n${t.variant.sku}\n${t.product.category}`.toLowerCase();
      this.texts[i] = s;
    }
    return s;
  }

  /** Makes the search texts in slices between frames; returns the function that stops it. */
  warm(slice = 10_000): () => void {
    let at = this.texts.length;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const step = () => {
      const end = Math.min(this.tiles.length, at + slice);
      for (; at < end; at++) this.text(at);
      if (at < this.tiles.length) timer = setTimeout(step, 0);
    };
    timer = setTimeout(step, 0);
    return () => clearTimeout(timer);
  }

  /**
   * Tiles in the category (null: any) whose text holds every word of the query. Given the
   * previous result, a query that only adds to it (typing on) looks only at what it found.
   */
  search(query: string, category: string | null, previous?: SearchResult): SearchResult {
    const words = searchWords(query);
    if (words.length === 0 && !category) return { words, category, tiles: this.tiles };
    const from = previous && narrows(previous, words, category) ? previous.tiles : this.tiles;
    const found: Tile[] = [];
    for (const t of from) {
      if (category && t.product.category !== category) continue;
      const s = this.text(t.index);
      let all = true;
      for (const w of words) {
        if (!s.includes(w)) {
          all = false;
          break;
        }
      }
      if (all) found.push(t);
    }
    return { words, category, tiles: found };
  }

  /** The tile whose SKU is exactly this code (letter case and outer spaces ignored). */
  findBySku(code: string): Tile | undefined {
    const want = code.trim().toLowerCase();
    if (!want) return undefined;
    if (!this.bySku) {
      this.bySku = new Map();
      for (const t of this.tiles) {
        const sku = t.variant.sku.trim().toLowerCase();
        if (sku && !this.bySku.has(sku)) this.bySku.set(sku, t);
      }
    }
    return this.bySku.get(want);
  }
}

// Every tile a narrower search finds is in the previous result when the category is the same
// (or the previous one had none) and each previous word is part of one of the new words.
function narrows(previous: SearchResult, words: string[], category: string | null): boolean {
  if (previous.category !== null && previous.category !== category) return false;
  return previous.words.every((old) => words.some((w) => w.includes(old)));
}

// One formatter for every amount: toLocaleString with options builds a new one per call,
// which a grid of tiles pays dozens of times a frame.
const NAIRA = new Intl.NumberFormat('en-NG', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** Naira with kobo; a negative amount reads "-₦50.00". */
export function money(n: number): string {
  const v = Number.isFinite(n) ? n : 0;
  return v < 0 && NAIRA.format(-v) !== NAIRA.format(0) ? `-₦${NAIRA.format(-v)}` : `₦${NAIRA.format(Math.abs(v))}`;
}
