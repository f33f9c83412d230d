import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { Alert, Box, Notification, Paper, Text } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { CompleteSale, CreateLayaway, DeleteHeldCart, GetCustomers, GetOpenCarts, HoldCart, RecallCart, type HeldCartSummary } from '../../api/app';
import { errorText, useAction } from '../../api/action';
import { keys, useCategories, useHeldCarts, useTenantConfig, useTillProducts } from '../../api/queries';
import { activeCart, discountAmount, initialTill, keptCarts, linesFromHeld, openCartsJSON, tillReducer, toSaleItems } from '../../pos/cart';
import { flushOpenCarts, forgetSentCarts, keepOpenCarts } from '../../pos/keptCarts';
import { Catalogue, money, type Tile } from '../../pos/catalogue';
import {
  amount,
  cashChange,
  computeTotals,
  paymentDescription,
  paymentText,
  receiptPayment,
  saleCompleteNote,
  type PaymentChoice,
} from '../../pos/payment';
import { saleCompletedEvent, sendDisplayEvent } from '../../pos/display';
import { printReceipt, setReceiptViewer } from '../../pos/printing';
import { receiptNumberForSale, type Receipt } from '../../pos/receipt';
import { ownsKeys, ScanDetector } from '../../pos/scanner';
import { useSession } from '../../session/session';
import { CartPanel } from './CartPanel';
import { CatalogueSearch, type CatalogueSearchHandle } from './CatalogueSearch';
import { HeldCartsDrawer } from './HeldCartsDrawer';
import { Kbd } from './Kbd';
import { useManagerApproval } from './ManagerApproval';
import { PaymentDialog, type EarlyKey } from './PaymentDialog';
import { ReceiptModal } from './ReceiptModal';
import { ShiftBar } from './ShiftBar';
import { DisplayControls } from './DisplayControls';
import { showPoleDisplayPayment, usePoleDisplay } from '../../pos/poleDisplay';
import { formatDateTime } from '../../pos/dates';
import { CustomerDisplayPanel } from '../../edge/CustomerDisplayPanel';
import { useCustomerDisplaySync } from '../../edge/useCustomerDisplaySync';

const clockNumber = () => String(Date.now()).slice(-6);

export function PosScreen() {
  const session = useSession();
  const queryClient = useQueryClient();
  const products = useTillProducts();
  const categories = useCategories();
  const held = useHeldCarts();
  const config = useTenantConfig();

  const [till, dispatch] = useReducer(tillReducer, undefined, initialTill);
  const [payOpen, setPayOpen] = useState(false);
  const pay = useAction([keys.products, keys.sales, keys.layaways]);
  const setPayError = pay.setError;
  const [heldOpen, setHeldOpen] = useState(false);
  const heldAction = useAction([keys.heldCarts]);
  const [note, setNote] = useState<{ text: string; color: string } | null>(null);
  const [receipt, setReceipt] = useState<{ html: string; receipt: Receipt; note: string } | null>(null);
  const [printNote, setPrintNote] = useState('');
  const searchRef = useRef<CatalogueSearchHandle>(null);

  const cart = activeCart(till);
  const vatRate = config.data?.vat_rate ?? 0;
  const totals = useMemo(() => {
    const subtotal = computeTotals(cart.lines, 0, 0).subtotal;
    return computeTotals(cart.lines, discountAmount(cart, subtotal), vatRate);
  }, [cart, vatRate]);
  usePoleDisplay(cart.lines, totals, payOpen);
  useCustomerDisplaySync(cart, totals, vatRate);
  const catalogue = useMemo(() => new Catalogue(products.data ?? []), [products.data]);
  useEffect(() => catalogue.warm(), [catalogue]);
  const categoryNames = useMemo(() => {
    const names = new Set((categories.data ?? []).map((c) => c.name));
    for (const p of products.data ?? []) if (p.category) names.add(p.category);
    return [...names].sort((a, b) => a.localeCompare(b));
  }, [categories.data, products.data]);

  const flash = useCallback((text: string, color = 'teal') => {
    setNote({ text, color });
  }, []);
  const approval = useManagerApproval((who) => flash(`Approved by ${who}`));

  // The carts this user left open (before a reload or a sign-out) come back first; only then
  // is every change kept, so an empty till never overwrites them.
  const [restored, setRestored] = useState(false);
  useEffect(() => {
    let live = true;
    // A save still on its way (the till was left a moment ago) lands before the read.
    flushOpenCarts()
      .then(() => {
        forgetSentCarts();
        return GetOpenCarts();
      })
      .then((json) => {
        if (!live) return;
        const carts = keptCarts(json);
        if (carts.length > 0) {
          dispatch({ type: 'restore', carts });
          flash(carts.length === 1 ? 'Your open cart is back' : `Your ${carts.length} open carts are back`);
        }
        setRestored(true);
      })
      .catch((err) => live && flash(`Open carts could not be loaded: ${errorText(err)}`, 'red'));
    return () => {
      live = false;
    };
  }, [flash]);
  useEffect(() => {
    if (restored) keepOpenCarts(openCartsJSON(till));
  }, [till, restored]);
  useEffect(() => {
    if (!note) return;
    const t = setTimeout(() => setNote(null), 3000);
    return () => clearTimeout(t);
  }, [note]);

  useEffect(() => {
    return setReceiptViewer((html, r, n) => setReceipt({ html, receipt: r, note: n }));
  }, []);

  const pick = useCallback(
    (t: Tile) => {
      if (t.soldOut) {
        flash(`${t.title} is sold out`, 'red');
        return;
      }
      dispatch({ type: 'add', product: t.product, variant: t.variant });
    },
    [flash],
  );

  // Refs for the window-wide key handler, which is installed once.
  const live = useRef({ catalogue, pick, cart, payOpen, heldOpen });
  live.current = { catalogue, pick, cart, payOpen, heldOpen };

  const hold = useCallback(async () => {
    const c = live.current.cart;
    if (c.lines.length === 0) return;
    try {
      await HoldCart(c.customer ? `${c.label} · ${c.customer.name}` : c.label, toSaleItems(c.lines), c.customer?.id ?? null, '');
      dispatch({ type: 'close', id: c.id });
      flash(`${c.label} is on hold`);
    } catch (err) {
      flash(errorText(err), 'red');
    }
    void queryClient.invalidateQueries({ queryKey: keys.heldCarts });
  }, [flash, queryClient]);

  // Set as soon as F12 or "Pay Now" opens the dialog, before it has rendered.
  const paying = useRef(false);
  const [earlyKey, setEarlyKey] = useState<EarlyKey | null>(null);
  const openPay = useCallback(() => {
    if (live.current.cart.lines.length === 0) return;
    paying.current = true;
    setPayError(null);
    setPayOpen(true);
  }, []);
  const closePay = useCallback(() => {
    paying.current = false;
    setPayOpen(false);
  }, []);

  // Barcode scanner and shortcuts, wherever the focus is.
  useEffect(() => {
    const scanner = new ScanDetector();
    const onKey = (e: KeyboardEvent) => {
      const { catalogue: all, pick: add, payOpen, heldOpen: listing } = live.current;
      if (e.key === 'F2') {
        e.preventDefault();
        searchRef.current?.focus();
        return;
      }
      if (e.key === 'F4') {
        e.preventDefault();
        dispatch({ type: 'newTab' });
        return;
      }
      if (e.key === 'F8') {
        e.preventDefault();
        void hold();
        return;
      }
      if (e.key === 'F9') {
        e.preventDefault();
        setHeldOpen((o) => !o);
        return;
      }
      if (e.key === 'F12') {
        e.preventDefault();
        openPay();
        return;
      }
      // Enter or a tender key typed right after F12, before the dialog has the focus, is
      // meant for the dialog.
      if (/^(Enter|[1-5])$/.test(e.key) && paying.current && !document.activeElement?.closest('[role="dialog"]')) {
        e.preventDefault();
        e.stopPropagation();
        setEarlyKey((k) => ({ key: e.key, seq: (k?.seq ?? 0) + 1 }));
        return;
      }
      if (payOpen || listing || e.ctrlKey || e.altKey || e.metaKey) return;
      // A field that takes text or numbers owns its keys (the search box adds a scanned code
      // on its own Enter), and so does whatever is in an open dialog.
      const focus = document.activeElement;
      if (ownsKeys(focus as HTMLInputElement | null) || focus?.closest('[role="dialog"]')) return;
      const code = scanner.key(e.key, e.timeStamp || performance.now());
      if (!code) return;
      // The scan's Enter must not also press the focused button (a tile just clicked).
      e.preventDefault();
      const tile = all.findBySku(code);
      if (tile) add(tile);
      else flash(`No item has the barcode ${code}`, 'red');
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [flash, hold, openPay]);

  // The id of this cart's layaway attempt: a retry of the same cart sends the same one, so the
  // back end answers the layaway it may already have made instead of setting goods aside twice.
  const layawayAttempt = useRef({ key: '', id: '' });
  const attemptFor = (key: string) => {
    if (layawayAttempt.current.key !== key) layawayAttempt.current = { key, id: crypto.randomUUID() };
    return layawayAttempt.current.id;
  };

  const complete = async (choice: PaymentChoice, wantReceipt: boolean) => {
    const c = cart;
    const text = paymentText(choice, totals.total);
    const items = toSaleItems(c.lines);
    const customerId = c.customer?.id ?? -1;
    const receiptFor = (number: string) => {
      const r: Receipt = {
        storeName: config.data?.company_name || 'RETAIL STORE',
        branchName: config.data?.branch_name || undefined,
        logo: config.data?.company_logo || undefined,
        number,
        date: formatDateTime(new Date()),
        cashier: session.user?.username || 'Staff',
        customer: c.customer?.name || 'Walk-in Customer',
        lines: c.lines.map((l) => ({
          name: l.name,
          variantName: l.variantName || undefined,
          quantity: l.quantity,
          unitPrice: l.price,
          lineTotal: l.price * l.quantity,
        })),
        subtotal: totals.subtotal,
        discount: totals.discount,
        tax: totals.vat,
        total: totals.total,
        paymentMethod: paymentDescription(choice),
        ...receiptPayment(choice, totals.total),
      };
      void printReceipt(r).then((o) => setPrintNote(o.message));
    };
    await pay.run(async () => {
      // The back end takes the sale first; the cart is cleared and the receipt printed only after it accepted it.
      if (text.startsWith('layaway:')) {
        const lines = items.map(({ variant_id, quantity, price }) => ({ variant_id, quantity, price }));
        const attempt = attemptFor(JSON.stringify([customerId, lines, totals.discount, choice.deposit, choice.tender]));
        // A discount on a layaway needs the same permission or manager's approval as on a sale.
        const made = await approval.withApproval(() =>
          CreateLayaway(session.actingUserId, customerId, lines, totals.discount, amount(choice.deposit), choice.tender || 'cash', attempt),
        );
        const reference = made.reference;
        layawayAttempt.current = { key: '', id: '' };
        setPrintNote('');
        if (wantReceipt && reference) receiptFor(reference);
        flash(`✓ layaway ${reference}`.trim());
      } else {
        const saleId = await approval.withApproval(() => CompleteSale(session.actingUserId, customerId, items, totals.discount, text));
        const number = typeof saleId === 'string' && saleId ? receiptNumberForSale(saleId) : `INV-${clockNumber()}`;
        setPrintNote('');
        if (wantReceipt) receiptFor(number);
        sendDisplayEvent('SALE_COMPLETED', saleCompletedEvent(totals.total, c.lines.reduce((n, l) => n + l.quantity, 0)));
        const change = choice.method === 'cash' ? cashChange(choice, totals.total) : 0;
        showPoleDisplayPayment(totals.total + change, change);
        flash(change > 0 ? `${saleCompleteNote(text)} · change ${money(change)}` : saleCompleteNote(text));
      }
      if (till.carts.length > 1) dispatch({ type: 'close', id: c.id });
      else dispatch({ type: 'clear', id: c.id });
      closePay();
    });
  };

  // A held cart that cannot be recalled or discarded says why in the flash note.
  useEffect(() => {
    if (heldAction.error) flash(heldAction.error, 'red');
  }, [heldAction.error, flash]);

  const recall = (h: HeldCartSummary) =>
    heldAction.run(async () => {
      const lines = await RecallCart(h.id);
      dispatch({ type: 'load', lines: linesFromHeld(lines, products.data ?? []), customer: await heldCustomer(h.customer_id) });
      setHeldOpen(false);
    }, h.id);

  // The customer a held cart was kept for, when this user may see the customer list.
  const heldCustomer = async (id: number | null) => {
    if (!id || id <= 0 || !session.can('customers:read')) return null;
    try {
      const all = await queryClient.fetchQuery({ queryKey: keys.customers, queryFn: GetCustomers });
      return all.find((c) => c.id === id) ?? null;
    } catch {
      return null;
    }
  };

  const discard = (h: HeldCartSummary) => heldAction.run(() => DeleteHeldCart(h.id), h.id);

  const holdNow = useCallback(() => void hold(), [hold]);
  const showHeld = useCallback(() => setHeldOpen(true), []);
  const loadError = products.error ?? categories.error;

  return (
    <Box style={{ display: 'flex', gap: 12, height: 'calc(100dvh - 52px - 2 * var(--mantine-spacing-md))' }}>
      <Box style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 8 }}>
        {loadError && (
          <Alert color="red" title="The catalogue could not be loaded">
            {errorText(loadError)}
          </Alert>
        )}
        <CatalogueSearch ref={searchRef} catalogue={catalogue} categoryNames={categoryNames} loading={products.isPending} onPick={pick} />
        <Text size="xs" c="dimmed">
          Shortcuts: <Kbd>F2</Kbd> search · <Kbd>F4</Kbd> new sale · <Kbd>F8</Kbd> hold · <Kbd>F9</Kbd> held carts · <Kbd>F12</Kbd> pay ·
          scan a barcode into the search box, or with no box selected
        </Text>
        <CustomerDisplayPanel>
          <DisplayControls />
        </CustomerDisplayPanel>
      </Box>
      <Paper withBorder p="sm" w={440} style={{ display: 'flex', flexDirection: 'column', minHeight: 0, gap: 8 }}>
        <ShiftBar saleBegun={cart.lines.length > 0} />
        <CartPanel
          till={till}
          dispatch={dispatch}
          totals={totals}
          canDiscount={session.can('sales:discount')}
          canChangePrice={session.can('sales:price_override')}
          onPay={openPay}
          onHold={holdNow}
          onRecall={showHeld}
          heldCount={held.data?.length ?? 0}
        />
        {printNote && (
          <Text size="xs" c="dimmed" data-testid="print-note">
            {printNote}
          </Text>
        )}
      </Paper>

      <PaymentDialog
        opened={payOpen}
        totals={totals}
        customer={cart.customer}
        busy={pay.busy}
        error={pay.error}
        onClose={closePay}
        onConfirm={(choice, wantReceipt) => void complete(choice, wantReceipt)}
        earlyKey={earlyKey}
      />
      <HeldCartsDrawer
        opened={heldOpen}
        carts={held.data ?? []}
        busyId={heldAction.running}
        onClose={() => setHeldOpen(false)}
        onRecall={(h) => void recall(h)}
        onDiscard={(h) => void discard(h)}
      />
      {approval.dialog}
      <ReceiptModal html={receipt?.html ?? null} receipt={receipt?.receipt ?? null} note={receipt?.note} onClose={() => setReceipt(null)} />
      {note && (
        <Notification
          color={note.color}
          withCloseButton={false}
          style={{ position: 'fixed', bottom: 20, left: '50%', transform: 'translateX(-50%)', zIndex: 400 }}
          data-testid="till-note"
        >
          {note.text}
        </Notification>
      )}
    </Box>
  );
}
