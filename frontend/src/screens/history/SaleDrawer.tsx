import { useMemo, useState } from 'react';
import { ActionIcon, Alert, Badge, Button, Drawer, Group, NumberInput, PasswordInput, Select, Stack, Table, Text, TextInput } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import {
  ProcessItemExchange,
  ProcessPartialSaleRefund,
  ProcessSaleRefund,
  VoidSale,
  type SaleHistoryDetail,
} from '../../api/app';
import { useAction } from '../../api/action';
import { keys, useTenantConfig, useTillProducts } from '../../api/queries';
import { Catalogue, money, type Tile } from '../../pos/catalogue';
import { round2 } from '../../pos/payment';
import { addReplacement, remaining, replacementsOf, replacementsTotal, returnSummary, saleActions, STATUS_COLOUR, type Replacement } from '../../pos/history';
import { printReceipt } from '../../pos/printing';
import { receiptNumberForSale } from '../../pos/receipt';
import { differenceText, exchangeDifference, refundPreview, refundSlip, saleTender, type RefundPreview } from '../../pos/refunds';
import { reprintPayment, reprintReceipt } from '../../pos/reprint';
import { useSession } from '../../session/session';
import { useManagerApproval } from '../pos/ManagerApproval';
import { formatDateTime } from '../../pos/dates';

const TENDERS = [
  { value: 'cash', label: 'Cash' },
  { value: 'card', label: 'Card / POS' },
  { value: 'transfer', label: 'Transfer' },
];

type Mode = 'refund' | 'return' | 'exchange' | 'void' | null;

/** One sale with its lines and returns, and what can be done with it afterwards. */
export function SaleDrawer({ detail, onClose }: { detail: SaleHistoryDetail | null; onClose: () => void }) {
  const session = useSession();
  const config = useTenantConfig();
  const queryClient = useQueryClient();
  const [mode, setMode] = useState<Mode>(null);
  const [note, setNote] = useState('');
  const approval = useManagerApproval();
  const [slipNote, setSlipNote] = useState('');

  const sale = detail?.sale;
  const items = detail?.items ?? [];
  const anyLeft = items.some((i) => remaining(i) > 0);
  const roleName = session.user === undefined ? undefined : (session.user?.role?.name ?? '');
  const actions = saleActions(sale?.status ?? '', anyLeft, session.can('sales:refund'), roleName);

  // Refunding the whole sale returns every unit still left.
  const allLeft = useMemo(() => Object.fromEntries(items.map((i) => [i.id, remaining(i)])), [items]);
  const wholeRefund = sale ? refundPreview(sale, items, allLeft, detail?.returns ?? []) : { credit: 0, handBack: 0, offAccount: 0 };

  const close = () => {
    setMode(null);
    setNote('');
    setSlipNote('');
    onClose();
  };
  const done = (message: string) => {
    setMode(null);
    setNote(message);
    setSlipNote('');
    for (const key of [keys.sales, keys.products, keys.dayClose, keys.shift]) void queryClient.invalidateQueries({ queryKey: key });
  };
  // A refund's slip goes through the same printing as receipts; its outcome joins the note.
  const refunded = async (message: string, lines: Record<number, number>, preview: RefundPreview, tender: string) => {
    done(message);
    if (!detail) return;
    const slip = refundSlip(
      detail.sale,
      items
        .filter((i) => (lines[i.id] ?? 0) > 0)
        .map((i) => ({ name: i.product_name, variantName: i.variant_name || undefined, quantity: lines[i.id] ?? 0, unitPrice: i.price })),
      preview,
      tender,
      {
        storeName: config.data?.company_name || 'RETAIL STORE',
        branchName: config.data?.branch_name || undefined,
        logo: config.data?.company_logo || undefined,
      },
      { date: formatDateTime(new Date()), cashier: session.user?.username || undefined },
    );
    setSlipNote((await printReceipt(slip)).message);
  };

  const reprint = async () => {
    if (!detail) return;
    const receipt = reprintReceipt({ ...detail.sale, items }, replacementsOf(detail), {
      storeName: config.data?.company_name || 'RETAIL STORE',
      branchName: config.data?.branch_name || undefined,
      logo: config.data?.company_logo || undefined,
    });
    setNote((await printReceipt(receipt)).message);
  };

  return (
    <Drawer opened={detail !== null} onClose={close} position="right" size="lg" title={sale ? `Receipt ${receiptNumberForSale(sale.id)}` : ''}>
      {approval.dialog}
      {sale && (
        <Stack gap="sm" data-testid="sale-detail">
          <Group gap="xs">
            <Badge color={STATUS_COLOUR[sale.status] ?? 'gray'}>{sale.status || 'Completed'}</Badge>
            <Text size="sm" c="dimmed">
              {formatDateTime(sale.created_at)} · {sale.sales_rep_name || 'Staff'} · {sale.customer_name || 'Walk-in Customer'}
            </Text>
          </Group>
          <Table>
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Item</Table.Th>
                <Table.Th ta="right">Qty</Table.Th>
                <Table.Th ta="right">Returned</Table.Th>
                <Table.Th ta="right">Price</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {items.map((i) => (
                <Table.Tr key={i.id} data-testid="sale-line">
                  <Table.Td>
                    {i.product_name}
                    {i.variant_name ? ` (${i.variant_name})` : ''}
                  </Table.Td>
                  <Table.Td ta="right">{i.quantity}</Table.Td>
                  <Table.Td ta="right">{i.returned_quantity || ''}</Table.Td>
                  <Table.Td ta="right">{money(i.price)}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
          <Stack gap={0}>
            <Text size="sm">Subtotal {money(sale.subtotal)}</Text>
            {sale.discount > 0 && <Text size="sm">Discount -{money(sale.discount)}</Text>}
            {sale.vat > 0 && <Text size="sm">VAT {money(sale.vat)}</Text>}
            <Text fw={700} data-testid="sale-total">
              Total {money(sale.total_amount)} · {sale.payment_method}
            </Text>
            <PaymentLines sale={sale} />
            {sale.void_reason && (
              <Text size="sm" c="dimmed">
                Voided by {sale.voided_by}: {sale.void_reason}
              </Text>
            )}
          </Stack>
          {(detail.returns ?? []).length > 0 && (
            <Stack gap={2}>
              <Text fw={600}>Returns</Text>
              {(detail.returns ?? []).map((r) => (
                <Text size="sm" key={r.id} data-testid="sale-return">
                  {formatDateTime(r.created_at)} · {returnSummary(r, money)} · {r.reason}
                </Text>
              ))}
            </Stack>
          )}

          <Group gap="xs">
            <Button variant="default" onClick={() => void reprint()} data-testid="reprint">
              Reprint receipt
            </Button>
            {actions.refund && (
              <Button color="red" variant="light" onClick={() => setMode('refund')} data-testid="refund-all">
                Refund all
              </Button>
            )}
            {actions.returnItems && (
              <Button variant="light" onClick={() => setMode('return')} data-testid="return-items">
                Return items
              </Button>
            )}
            {actions.returnItems && (
              <Button variant="light" onClick={() => setMode('exchange')} data-testid="exchange">
                Exchange
              </Button>
            )}
            {actions.void && (
              <Button color="gray" variant="light" onClick={() => setMode('void')} data-testid="void-sale">
                Void
              </Button>
            )}
          </Group>
          {note && (
            <Text size="sm" c="dimmed" data-testid="sale-note">
              {note}
            </Text>
          )}
          {slipNote && (
            <Text size="xs" c="dimmed" data-testid="slip-note">
              {slipNote}
            </Text>
          )}

          {mode === 'refund' && (
            <ReasonForm
              title="Refund the whole sale"
              confirm="Refund"
              pin={actions.needsPin ? 'required' : 'optional'}
              onCancel={() => setMode(null)}
              preview={<RefundFigures preview={wholeRefund} tender={saleTender(sale)} />}
              onSubmit={async (reason, pin) => {
                await ProcessSaleRefund(sale.id, reason, pin);
                await refunded('The sale was refunded.', allLeft, wholeRefund, saleTender(sale));
              }}
            />
          )}
          {mode === 'void' && (
            <ReasonForm
              title={actions.voidNeedsPin ? "Void this sale (a manager's PIN is asked for)" : 'Void this sale'}
              confirm="Void sale"
              onCancel={() => setMode(null)}
              onSubmit={async (reason) => {
                await approval.withApproval(() => VoidSale(sale.id, reason));
                done('The sale was voided.');
              }}
            />
          )}
          {(mode === 'return' || mode === 'exchange') && (
            <ReturnForm
              detail={detail}
              exchange={mode === 'exchange'}
              needsPin={actions.needsPin}
              onCancel={() => setMode(null)}
              onDone={done}
              onRefunded={(message, lines, preview, tender) => void refunded(message, lines, preview, tender)}
            />
          )}
        </Stack>
      )}
    </Drawer>
  );
}

/** A split's amounts by tender, or what a credit sale took at the till and left owing. */
function PaymentLines({ sale }: { sale: SaleHistoryDetail['sale'] }) {
  const p = reprintPayment(sale);
  const parts: string[] = [];
  for (const [tender, value] of Object.entries(p.breakdown ?? {})) parts.push(`${tender} ${money(value)}`);
  if (p.amountPaid !== undefined) {
    parts.push(p.amountPaid > 0 ? `${p.paymentMethod}: ${money(p.amountPaid)} paid` : 'nothing paid at the till');
    parts.push(`${money(p.balanceDue ?? 0)} on account`);
  }
  if (parts.length === 0) return null;
  return (
    <Text size="sm" c="dimmed" data-testid="sale-payment">
      {parts.join(' · ')}
    </Text>
  );
}

/** The end of an after-sale form: what went wrong, then Cancel and the confirming button. */
function FormFooter(props: { error: string | null; errorTestId: string; busy: boolean; onCancel: () => void; confirm: string; color?: string }) {
  return (
    <>
      {props.error && (
        <Alert color="red" data-testid={props.errorTestId}>
          {props.error}
        </Alert>
      )}
      <Group justify="flex-end">
        <Button variant="default" onClick={props.onCancel} disabled={props.busy}>
          Cancel
        </Button>
        <Button type="submit" color={props.color} loading={props.busy} data-testid="confirm-action">
          {props.confirm}
        </Button>
      </Group>
    </>
  );
}

function ReasonForm(props: {
  title: string;
  confirm: string;
  /** Whether the form asks for an authoriser's PIN. */
  pin?: 'required' | 'optional';
  /** What the action will do with money, shown before it is confirmed. */
  preview?: React.ReactNode;
  onCancel: () => void;
  onSubmit: (reason: string, pin: string) => Promise<void>;
}) {
  const [reason, setReason] = useState('');
  const [pin, setPin] = useState('');
  const { busy, error, run } = useAction();
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        void run(() => props.onSubmit(reason.trim(), pin));
      }}
    >
      <Stack gap="xs">
        <Text fw={600}>{props.title}</Text>
        <TextInput label="Reason" value={reason} onChange={(e) => setReason(e.currentTarget.value)} data-testid="reason" />
        {props.pin && <AuthoriserPin value={pin} onChange={setPin} required={props.pin === 'required'} />}
        {props.preview}
        <FormFooter error={error} errorTestId="action-error" busy={busy} onCancel={props.onCancel} confirm={props.confirm} color="red" />
      </Stack>
    </form>
  );
}

function ReturnForm(props: {
  detail: SaleHistoryDetail;
  exchange: boolean;
  needsPin: boolean;
  onCancel: () => void;
  onDone: (message: string) => void;
  onRefunded: (message: string, lines: Record<number, number>, preview: RefundPreview, tender: string) => void;
}) {
  const session = useSession();
  const products = useTillProducts();
  const config = useTenantConfig();
  const items = props.detail.items ?? [];
  const [qty, setQty] = useState<Record<number, number>>({});
  const [damaged, setDamaged] = useState<Record<number, boolean>>({});
  // Money goes back the way it came unless the cashier picks another tender.
  const [tender, setTender] = useState<string>(() => saleTender(props.detail.sale));
  const [reason, setReason] = useState('');
  const [pin, setPin] = useState('');
  const [sku, setSku] = useState('');
  const [replacementQty, setReplacementQty] = useState(1);
  const [outgoing, setOutgoing] = useState<Replacement[]>([]);
  const { busy, error, setError, run } = useAction();
  const catalogue = useMemo(() => new Catalogue(products.data ?? []), [products.data]);

  const matches = useMemo(() => replacementMatches(catalogue, sku), [catalogue, sku]);
  const addTile = (tile: Tile | undefined, code: string): Replacement[] | null => {
    const next = tile ? addReplacement(outgoing, tile, replacementQty) : `No item has the SKU or name ${code}`;
    if (typeof next === 'string') {
      setError(next);
      return null;
    }
    setOutgoing(next);
    setSku('');
    setReplacementQty(1);
    setError(null);
    return next;
  };
  // Adds the typed or scanned SKU (or the one item whose name matches) to the items going out;
  // returns the new list, or null.
  const addTyped = (): Replacement[] | null => {
    const code = sku.trim();
    if (!code) return outgoing;
    return addTile(catalogue.findBySku(code) ?? (matches.length === 1 ? matches[0] : undefined), code);
  };
  const preview = refundPreview(props.detail.sale, items, qty, props.detail.returns ?? []);
  const difference = exchangeDifference(preview.credit, replacementsTotal(outgoing), config.data?.vat_rate ?? 0);

  const returned = items
    .filter((i) => (qty[i.id] ?? 0) > 0)
    .map((i) => ({ sale_item_id: i.id, quantity: qty[i.id] ?? 0, disposition: damaged[i.id] ? 'damaged' : 'restock' }));

  const submit = async () => {
    if (returned.length === 0) {
      setError('Choose how many units of which items come back');
      return;
    }
    const base = { sale_id: props.detail.sale.id, sales_rep_id: session.actingUserId, reason: reason.trim(), payment_method: tender, approver_pin: pin };
    await run(async () => {
      if (props.exchange) {
        // A SKU typed but not yet added goes out too.
        const going = addTyped();
        if (!going) return;
        if (going.length === 0) throw new Error('Scan or type the SKU of the replacement item');
        const due = await ProcessItemExchange({
          ...base,
          returned_items: returned,
          replacement_items: going.map((r) => ({ variant_id: r.variantId, quantity: r.quantity })),
          replacement_variant_id: 0,
          replacement_quantity: 0,
        });
        // The answer is the money that changes hands now; a credit sale's balance takes the rest.
        props.onDone(
          due > 0
            ? `Exchanged: the customer pays ${money(due)}.`
            : due < 0
              ? `Exchanged: hand the customer ${money(-due)}.`
              : 'Exchanged: no money changes hands.',
        );
      } else {
        await ProcessPartialSaleRefund({ ...base, items: returned });
        props.onRefunded('The items were refunded.', qty, preview, tender);
      }
    });
  };

  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        if (!busy) void submit();
      }}
    >
      <Stack gap="xs" data-testid="return-form">
        <Text fw={600}>{props.exchange ? 'Exchange items' : 'Return items'}</Text>
        {items.map((i) => (
          <Group key={i.id} gap="xs" wrap="nowrap">
            <Text size="sm" style={{ flex: 1 }} truncate>
              {i.product_name}
              {i.variant_name ? ` (${i.variant_name})` : ''} · {remaining(i)} left
            </Text>
            <NumberInput
              aria-label={`Units of ${i.product_name} coming back`}
              w={80}
              min={0}
              max={remaining(i)}
              allowDecimal={false}
              value={qty[i.id] ?? 0}
              onChange={(v) => setQty({ ...qty, [i.id]: Math.min(remaining(i), Math.max(0, Number(v) || 0)) })}
              disabled={remaining(i) === 0}
            />
            <Select
              aria-label={`Where ${i.product_name} goes`}
              w={120}
              data={[
                { value: 'restock', label: 'Restock' },
                { value: 'damaged', label: 'Damaged' },
              ]}
              value={damaged[i.id] ? 'damaged' : 'restock'}
              onChange={(v) => setDamaged({ ...damaged, [i.id]: v === 'damaged' })}
              allowDeselect={false}
            />
          </Group>
        ))}
        {props.exchange && (
          <>
            <Group align="flex-end" gap="xs" wrap="nowrap">
              <TextInput
                label="Replacement"
                description="Scan, or type a SKU or name, then Enter"
                style={{ flex: 1 }}
                value={sku}
                onChange={(e) => {
                  setSku(e.currentTarget.value);
                  setError(null);
                }}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    addTyped();
                  }
                }}
                data-testid="replacement-sku"
              />
              <NumberInput
                label="Quantity"
                w={90}
                min={1}
                allowDecimal={false}
                value={replacementQty}
                onChange={(v) => setReplacementQty(Math.max(1, Number(v) || 1))}
                data-testid="replacement-qty"
              />
              <Button variant="light" onClick={() => addTyped()} data-testid="add-replacement">
                Add
              </Button>
            </Group>
            {sku.trim().length >= 2 && matches.length > 0 && !catalogue.findBySku(sku.trim()) && (
              <Group gap={4} data-testid="replacement-matches">
                {matches.map((t) => (
                  <Button
                    key={t.variant.id}
                    size="compact-xs"
                    variant="default"
                    onClick={() => addTile(t, t.title)}
                    disabled={t.soldOut}
                    data-testid="replacement-option"
                  >
                    {t.subtitle ? `${t.title} (${t.subtitle})` : t.title} · {money(t.variant.price > 0 ? t.variant.price : t.product.base_price)}
                  </Button>
                ))}
              </Group>
            )}
            {outgoing.map((r) => (
              <Group key={r.variantId} gap="xs" wrap="nowrap" data-testid="replacement-line">
                <Text size="sm" style={{ flex: 1 }} truncate>
                  {r.quantity} × {r.label}
                </Text>
                <Text size="sm">{money(r.price * r.quantity)}</Text>
                <ActionIcon
                  variant="subtle"
                  color="red"
                  aria-label={`Remove ${r.label}`}
                  onClick={() => setOutgoing(outgoing.filter((x) => x.variantId !== r.variantId))}
                >
                  ×
                </ActionIcon>
              </Group>
            ))}
            {outgoing.length > 0 && (
              <Text size="sm" fw={600} data-testid="replacements-total">
                Going out: {money(replacementsTotal(outgoing))}
              </Text>
            )}
          </>
        )}
        <Group grow>
          <Select label={props.exchange ? 'Difference paid in' : 'Refund in'} data={TENDERS} value={tender} onChange={(v) => setTender(v ?? 'cash')} allowDeselect={false} />
          <TextInput label="Reason" value={reason} onChange={(e) => setReason(e.currentTarget.value)} data-testid="reason" />
        </Group>
        <AuthoriserPin value={pin} onChange={setPin} required={props.needsPin} />
        {returned.length > 0 &&
          (props.exchange ? (
            <Stack gap={0} data-testid="exchange-preview">
              <Text size="sm">Returned value: {money(preview.credit)}</Text>
              <Text size="sm">Going out: {money(round2(preview.credit + difference))}</Text>
              <Text size="lg" fw={700} data-testid="exchange-difference">
                {differenceText(difference, money)}
              </Text>
            </Stack>
          ) : (
            <RefundFigures preview={preview} tender={tender} />
          ))}
        <FormFooter
          error={error}
          errorTestId="return-error"
          busy={busy}
          onCancel={props.onCancel}
          confirm={props.exchange ? 'Exchange' : 'Refund items'}
        />
      </Stack>
    </form>
  );
}

/** The money a refund hands back, large, and what comes off the customer's balance instead. */
function RefundFigures({ preview, tender }: { preview: RefundPreview; tender: string }) {
  return (
    <Stack gap={0} data-testid="refund-preview">
      <Text size="lg" fw={700} data-testid="refund-hand-back">
        Hand back {money(preview.handBack)} ({tender})
      </Text>
      {preview.offAccount > 0 && <Text size="sm">{money(preview.offAccount)} comes off what the customer owes</Text>}
    </Stack>
  );
}

/** Catalogue items whose name or SKU matches what was typed into the replacement box, a few at most. */
function replacementMatches(catalogue: Catalogue, text: string): Tile[] {
  const q = text.trim();
  if (q.length < 2) return [];
  return catalogue.search(q, null).tiles.slice(0, 6);
}

function AuthoriserPin({ value, onChange, required }: { value: string; onChange: (v: string) => void; required: boolean }) {
  return (
    <PasswordInput
      label="Authoriser PIN"
      description={
        required ? 'Handing money back needs a manager who may refund sales' : 'Needed when another manager must authorise handing money back'
      }
      value={value}
      onChange={(e) => onChange(e.currentTarget.value)}
      autoComplete="off"
      data-testid="approver-pin"
    />
  );
}
