import { useEffect } from 'react';
import { ActionIcon, Alert, Autocomplete, Button, Checkbox, Drawer, Group, NumberInput, Stack, Table, Text, Textarea, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import {
  AddVariant,
  CreateProductFull,
  DeleteProduct,
  DeleteVariant,
  ToggleVariantAvailability,
  UpdateProduct,
  UpdateVariant,
  type Product,
} from '../../api/app';
import { useAction } from '../../api/action';
import { keys, useCategories, useTenantConfig } from '../../api/queries';
import { wordingFor } from '../../session/wording';
import { emptyVariant, productFormValues, validateProductForm, variantsToRemove, type ProductFormValues } from './productForm';

interface Props {
  product: Product | 'new' | null;
  onClose: () => void;
}

export function ProductEditor({ product, onClose }: Props) {
  const categories = useCategories();
  const config = useTenantConfig();
  const words = wordingFor(config.data?.business_type);
  const { busy, error, setError, run } = useAction([keys.products, keys.categories]);
  const isNew = product === 'new';
  const existing = product && product !== 'new' ? product : null;
  const tracksByDefault = wordingFor(config.data?.business_type).item === 'Product';

  const form = useForm<ProductFormValues>({
    initialValues: productFormValues(null, tracksByDefault),
    validate: validateProductForm,
  });

  useEffect(() => {
    if (product === null) return;
    form.setValues(productFormValues(existing, tracksByDefault));
    form.resetDirty();
    setError(null);
    // Reset the form only when another product is opened.
  }, [product]);

  const onCategoryChosen = (name: string) => {
    form.setFieldValue('category', name);
    const cat = (categories.data ?? []).find((c) => c.name === name);
    const defaults = cat?.default_variations ?? [];
    // A new item in a category with default variations starts with one variant of each.
    if (isNew && defaults.length > 0 && form.values.variants.every((v) => !v.name.trim() || v.name === 'Standard')) {
      form.setFieldValue(
        'variants',
        defaults.map((n) => ({ ...emptyVariant(tracksByDefault), name: n, price: form.values.basePrice })),
      );
    }
  };

  const save = async (values: ProductFormValues) => {
    await run(async () => {
      const name = values.name.trim();
      const category = values.category.trim();
      if (!existing) {
        await CreateProductFull(
          name,
          category,
          values.basePrice,
          values.description,
          [],
          values.variants.map((v) => ({
            name: v.name.trim(),
            sku: v.sku.trim(),
            // A variant without a price of its own sells at the base price.
            price: v.price > 0 ? v.price : values.basePrice,
            cost_price: v.costPrice,
            quantity: v.trackInventory ? v.quantity : 0,
            track_inventory: v.trackInventory,
            is_available: v.available,
          })),
        );
      } else {
        await UpdateProduct(existing.id, name, category, values.basePrice, values.description, existing.images ?? []);
        for (const v of values.variants) {
          if (v.id === undefined) {
            const added = await AddVariant(existing.id, v.name.trim(), v.sku.trim(), v.price > 0 ? v.price : values.basePrice, v.quantity);
            if (v.costPrice > 0) await UpdateVariant(added.id, added.name, added.sku, added.price, v.costPrice);
            if (!v.available) await ToggleVariantAvailability(added.id, false);
            continue;
          }
          const was = (existing.variants ?? []).find((o) => o.id === v.id);
          if (!was) continue;
          if (was.name !== v.name.trim() || was.sku !== v.sku.trim() || was.price !== v.price || was.cost_price !== v.costPrice) {
            await UpdateVariant(v.id, v.name.trim(), v.sku.trim(), v.price, v.costPrice);
          }
          if (was.is_available !== v.available) await ToggleVariantAvailability(v.id, v.available);
        }
        for (const id of variantsToRemove(existing, values)) await DeleteVariant(id);
      }
      onClose();
    });
  };

  const remove = async () => {
    if (!existing) return;
    if (!window.confirm(`Delete ${existing.name} and all its variants?`)) return;
    if (await run(() => DeleteProduct(existing.id))) onClose();
  };

  return (
    <Drawer opened={product !== null} onClose={onClose} position="right" size={760} title={existing ? `Edit ${existing.name}` : words.addItem}>
      <form onSubmit={form.onSubmit((v) => void save(v))}>
        <Stack gap="sm">
          <TextInput label="Name" withAsterisk {...form.getInputProps('name')} data-testid="product-name" />
          <Group grow>
            <Autocomplete
              label="Category"
              data={(categories.data ?? []).map((c) => c.name)}
              value={form.values.category}
              onChange={(v) => form.setFieldValue('category', v)}
              onOptionSubmit={onCategoryChosen}
              data-testid="product-category"
            />
            <NumberInput label="Base price" min={0} decimalScale={2} {...form.getInputProps('basePrice')} data-testid="product-price" />
          </Group>
          <Textarea label="Description" autosize minRows={2} {...form.getInputProps('description')} />

          <Text fw={600} mt="sm">
            Variants
          </Text>
          {typeof form.errors.variants === 'string' && (
            <Text c="red" size="sm">
              {form.errors.variants}
            </Text>
          )}
          <Table verticalSpacing={4} horizontalSpacing={4}>
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Name</Table.Th>
                <Table.Th>SKU / barcode</Table.Th>
                <Table.Th w={100}>Price</Table.Th>
                <Table.Th w={90}>Cost</Table.Th>
                <Table.Th w={80}>Stock</Table.Th>
                <Table.Th w={60}>Track</Table.Th>
                <Table.Th w={70}>Available</Table.Th>
                <Table.Th w={30} />
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {form.values.variants.map((v, i) => (
                <Table.Tr key={v.key} data-testid="variant-row">
                  <Table.Td>
                    <TextInput size="xs" {...form.getInputProps(`variants.${i}.name`)} aria-label="Variant name" />
                  </Table.Td>
                  <Table.Td>
                    <TextInput size="xs" {...form.getInputProps(`variants.${i}.sku`)} aria-label="SKU" data-testid="variant-sku" />
                  </Table.Td>
                  <Table.Td>
                    <NumberInput size="xs" min={0} decimalScale={2} hideControls {...form.getInputProps(`variants.${i}.price`)} aria-label="Price" data-testid="variant-price" />
                  </Table.Td>
                  <Table.Td>
                    <NumberInput size="xs" min={0} decimalScale={2} hideControls {...form.getInputProps(`variants.${i}.costPrice`)} aria-label="Cost price" />
                  </Table.Td>
                  <Table.Td>
                    <NumberInput
                      size="xs"
                      min={0}
                      allowDecimal={false}
                      hideControls
                      disabled={v.id !== undefined || !v.trackInventory}
                      title={v.id !== undefined ? 'Change stock with a stock count or a delivery' : undefined}
                      {...form.getInputProps(`variants.${i}.quantity`)}
                      aria-label="Opening stock"
                      data-testid="variant-quantity"
                    />
                  </Table.Td>
                  <Table.Td>
                    <Checkbox disabled={v.id !== undefined} {...form.getInputProps(`variants.${i}.trackInventory`, { type: 'checkbox' })} aria-label="Track stock" />
                  </Table.Td>
                  <Table.Td>
                    <Checkbox {...form.getInputProps(`variants.${i}.available`, { type: 'checkbox' })} aria-label="Available" />
                  </Table.Td>
                  <Table.Td>
                    <ActionIcon variant="subtle" color="red" aria-label="Remove variant" onClick={() => form.removeListItem('variants', i)}>
                      ✕
                    </ActionIcon>
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
          <Group>
            <Button
              variant="light"
              size="xs"
              onClick={() => form.insertListItem('variants', { ...emptyVariant(tracksByDefault), price: form.values.basePrice })}
            >
              + Variant
            </Button>
          </Group>

          {error && <Alert color="red">{error}</Alert>}
          <Group justify="space-between" mt="md">
            {existing ? (
              <Button color="red" variant="light" onClick={() => void remove()} disabled={busy}>
                Delete
              </Button>
            ) : (
              <span />
            )}
            <Group>
              <Button variant="default" onClick={onClose} disabled={busy}>
                Cancel
              </Button>
              <Button type="submit" loading={busy} data-testid="save-product">
                Save
              </Button>
            </Group>
          </Group>
        </Stack>
      </form>
    </Drawer>
  );
}
