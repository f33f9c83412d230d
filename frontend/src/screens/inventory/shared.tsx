import { useMemo } from 'react';
import { Select } from '@mantine/core';
import type { Product } from '../../api/app';
import { variantLabel } from '../../pos/cart';

export { errorText } from '../../api/action';

export function variantOptionLabel(productName: string, variantName: string, sku: string): string {
  const v = variantLabel(variantName);
  return `${productName}${v ? ` (${v})` : ''}${sku ? ` · ${sku}` : ''}`;
}

export function useVariantOptions(products: Product[] | undefined) {
  return useMemo(
    () =>
      (products ?? []).flatMap((p) =>
        (p.variants ?? []).map((v) => ({
          value: String(v.id),
          label: variantOptionLabel(p.name, v.name, v.sku),
          quantity: v.quantity,
        })),
      ),
    [products],
  );
}

interface PickerProps {
  products: Product[] | undefined;
  value: string | null;
  onChange: (id: string | null) => void;
  label?: string;
  testId?: string;
}

/** Searchable choice of one variant; shows at most 50 matches at a time, so it copes with a large catalogue. */
export function VariantPicker({ products, value, onChange, label = 'Item', testId }: PickerProps) {
  const options = useVariantOptions(products);
  return (
    <Select
      label={label}
      placeholder="Search by name or SKU"
      searchable
      limit={50}
      data={options}
      value={value}
      onChange={onChange}
      nothingFoundMessage="No such item"
      data-testid={testId}
      style={{ flex: 1 }}
    />
  );
}
