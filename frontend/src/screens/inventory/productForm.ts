// The product form's values and validation, apart from the widgets so they can be tested.
import type { Product } from '../../api/app';

export interface VariantFormValues {
  /** Stable React key; `id` is the stored variant's ID (none for a new one). */
  key: string;
  id?: number;
  name: string;
  sku: string;
  price: number;
  costPrice: number;
  quantity: number;
  trackInventory: boolean;
  available: boolean;
}

export interface ProductFormValues {
  name: string;
  category: string;
  basePrice: number;
  description: string;
  variants: VariantFormValues[];
}

let nextKey = 0;
const newKey = () => `v${++nextKey}`;

export function emptyVariant(trackInventory: boolean): VariantFormValues {
  return { key: newKey(), name: 'Standard', sku: '', price: 0, costPrice: 0, quantity: 0, trackInventory, available: true };
}

export function productFormValues(p: Product | null, trackInventory: boolean): ProductFormValues {
  if (!p) return { name: '', category: '', basePrice: 0, description: '', variants: [emptyVariant(trackInventory)] };
  return {
    name: p.name,
    category: p.category,
    basePrice: p.base_price,
    description: p.description ?? '',
    variants: (p.variants ?? []).map((v) => ({
      key: newKey(),
      id: v.id,
      name: v.name,
      sku: v.sku,
      price: v.price,
      costPrice: v.cost_price,
      quantity: v.quantity,
      trackInventory: v.track_inventory,
      available: v.is_available,
    })),
  };
}

const num = (n: unknown) => (typeof n === 'number' ? n : Number(n));

/** Field errors keyed as the form library expects ("variants.0.sku"); empty when valid. */
export function validateProductForm(v: ProductFormValues): Record<string, string> {
  const errors: Record<string, string> = {};
  if (!v.name.trim()) errors.name = 'Enter a name';
  if (!(num(v.basePrice) >= 0)) errors.basePrice = 'The price cannot be negative';
  if (v.variants.length === 0) errors.variants = 'Add at least one variant';
  const skus = new Map<string, number>();
  v.variants.forEach((x, i) => {
    if (!x.name.trim()) errors[`variants.${i}.name`] = 'Name it';
    if (!(num(x.price) >= 0)) errors[`variants.${i}.price`] = 'Not negative';
    if (!(num(x.costPrice) >= 0)) errors[`variants.${i}.costPrice`] = 'Not negative';
    if (!Number.isInteger(num(x.quantity)) || num(x.quantity) < 0) errors[`variants.${i}.quantity`] = 'Whole units';
    const sku = x.sku.trim().toLowerCase();
    if (sku) {
      const first = skus.get(sku);
      if (first !== undefined) errors[`variants.${i}.sku`] = 'Used twice';
      else skus.set(sku, i);
    }
  });
  return errors;
}

/** Stored variants that the form no longer lists. */
export function variantsToRemove(p: Product, v: ProductFormValues): number[] {
  const kept = new Set(v.variants.map((x) => x.id).filter((id): id is number => id !== undefined));
  return (p.variants ?? []).map((x) => x.id).filter((id) => !kept.has(id));
}
