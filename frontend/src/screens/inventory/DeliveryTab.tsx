import { useState } from 'react';
import { ActionIcon, Alert, Button, Group, NumberInput, Stack, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import { ReceiveDelivery, type DeliveryReceiptResult } from '../../api/app';
import { useAction } from '../../api/action';
import { keys, useProducts } from '../../api/queries';
import { VariantPicker } from './shared';

interface Line {
  key: number;
  variantId: string | null;
  quantity: number | string;
}

interface Values {
  reference: string;
  supplier: string;
  notes: string;
  lines: Line[];
}

let lineKey = 0;
const newLine = (): Line => ({ key: ++lineKey, variantId: null, quantity: 1 });

export function DeliveryTab() {
  const products = useProducts();
  const [result, setResult] = useState<DeliveryReceiptResult | null>(null);
  const { busy, error, run } = useAction([keys.products, keys.auditLogs]);
  const form = useForm<Values>({
    initialValues: { reference: '', supplier: '', notes: '', lines: [newLine()] },
    validate: {
      lines: {
        variantId: (v) => (v ? null : 'Choose the item'),
        quantity: (v) => (typeof v === 'number' && Number.isInteger(v) && v > 0 ? null : 'Whole units above 0'),
      },
    },
  });

  const submit = async (v: Values) => {
    setResult(null);
    await run(async () => {
      const r = await ReceiveDelivery({
        reference: v.reference.trim(),
        ...(v.supplier.trim() ? { supplier: v.supplier.trim() } : {}),
        ...(v.notes.trim() ? { notes: v.notes.trim() } : {}),
        items: v.lines.map((l) => ({ variant_id: Number(l.variantId), quantity: Number(l.quantity) })),
      });
      setResult(r);
      form.setValues({ reference: '', supplier: '', notes: '', lines: [newLine()] });
    });
  };

  return (
    <form onSubmit={form.onSubmit((v) => void submit(v))}>
      <Stack maw={760}>
        <Group grow>
          <TextInput label="Reference" placeholder="Blank: numbered from the date" {...form.getInputProps('reference')} />
          <TextInput label="Supplier" {...form.getInputProps('supplier')} />
        </Group>
        <TextInput label="Notes" {...form.getInputProps('notes')} />
        {form.values.lines.map((l, i) => (
          <Group key={l.key} align="flex-end" wrap="nowrap">
            <VariantPicker
              products={products.data}
              value={l.variantId}
              onChange={(id) => form.setFieldValue(`lines.${i}.variantId`, id)}
              label={i === 0 ? 'Item received' : ''}
            />
            <NumberInput w={110} label={i === 0 ? 'Units' : ''} min={1} allowDecimal={false} {...form.getInputProps(`lines.${i}.quantity`)} />
            <ActionIcon variant="subtle" color="red" mb={4} aria-label="Remove line" disabled={form.values.lines.length === 1} onClick={() => form.removeListItem('lines', i)}>
              ✕
            </ActionIcon>
          </Group>
        ))}
        {Object.entries(form.errors).length > 0 && <Alert color="red">Every line needs an item and whole units above 0.</Alert>}
        <Group>
          <Button variant="light" onClick={() => form.insertListItem('lines', newLine())}>
            + Line
          </Button>
          <Button type="submit" loading={busy}>
            Receive delivery
          </Button>
        </Group>
        {error && <Alert color="red">{error}</Alert>}
        {result && (
          <Alert color="teal" title={`Delivery ${result.reference} received`}>
            {result.total_items} lines, {result.total_units} units added to stock.
          </Alert>
        )}
      </Stack>
    </form>
  );
}
