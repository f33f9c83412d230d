import { useMemo, useState } from 'react';
import { Alert, Button, Group, NumberInput, Stack, Text, TextInput } from '@mantine/core';
import { useForm } from '@mantine/form';
import { CommitAudit } from '../../api/app';
import { useAction } from '../../api/action';
import { keys, useProducts } from '../../api/queries';
import { VariantPicker } from './shared';

interface Values {
  variantId: string | null;
  counted: number | string;
  reason: string;
}

export function StockCountTab() {
  const products = useProducts();
  const [done, setDone] = useState<string | null>(null);
  const { busy, error, run } = useAction([keys.products, keys.auditLogs]);

  const variants = useMemo(() => {
    const m = new Map<number, { name: string; quantity: number; tracked: boolean }>();
    for (const p of products.data ?? []) for (const v of p.variants ?? []) m.set(v.id, { name: p.name, quantity: v.quantity, tracked: v.track_inventory });
    return m;
  }, [products.data]);

  const form = useForm<Values>({
    initialValues: { variantId: null, counted: '', reason: '' },
    validate: {
      variantId: (v) => (v ? null : 'Choose the item counted'),
      counted: (v) => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? null : 'Enter the whole units counted'),
      reason: (v, values) => {
        const onHand = values.variantId ? variants.get(Number(values.variantId))?.quantity : undefined;
        return onHand !== undefined && values.counted !== onHand && !v.trim() ? 'A reason is needed when the count differs' : null;
      },
    },
  });

  const chosen = form.values.variantId ? variants.get(Number(form.values.variantId)) : undefined;
  const variance = chosen && typeof form.values.counted === 'number' ? form.values.counted - chosen.quantity : null;

  const submit = async (v: Values) => {
    setDone(null);
    await run(async () => {
      await CommitAudit(Number(v.variantId), Number(v.counted), v.reason.trim());
      setDone(`Count saved for ${chosen?.name ?? 'the item'}: ${v.counted} on hand.`);
      form.reset();
    });
  };

  return (
    <form onSubmit={form.onSubmit((v) => void submit(v))}>
      <Stack maw={640}>
        <VariantPicker products={products.data} value={form.values.variantId} onChange={(id) => form.setFieldValue('variantId', id)} label="Item counted" />
        {form.errors.variantId && <Text c="red" size="sm">{form.errors.variantId}</Text>}
        {chosen && (
          <Text size="sm" c="dimmed">
            {chosen.tracked ? `On hand: ${chosen.quantity}` : 'This item does not track stock.'}
            {variance !== null && variance !== 0 ? ` · variance ${variance > 0 ? '+' : ''}${variance}` : ''}
          </Text>
        )}
        <Group grow>
          <NumberInput label="Counted" min={0} allowDecimal={false} {...form.getInputProps('counted')} />
          <TextInput label="Reason" placeholder="Needed when the count differs" {...form.getInputProps('reason')} />
        </Group>
        {error && <Alert color="red">{error}</Alert>}
        {done && <Alert color="teal">{done}</Alert>}
        <Group>
          <Button type="submit" loading={busy}>
            Commit count
          </Button>
        </Group>
      </Stack>
    </form>
  );
}
