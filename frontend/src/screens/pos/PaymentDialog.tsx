import { useCallback, useEffect, useRef, useState } from 'react';
import {
  Alert,
  Badge,
  Button,
  Divider,
  Group,
  Modal,
  Radio,
  SegmentedControl,
  SimpleGrid,
  Stack,
  Switch,
  Text,
  TextInput,
  Tooltip,
} from '@mantine/core';
import { useHasOperation } from '../../api/queries';
import { money } from '../../pos/catalogue';
import { sendDisplayEvent } from '../../pos/display';
import {
  ACCOUNT_HINT,
  accountEligible,
  blockReason,
  cashChange,
  cashTendered,
  initialChoice,
  quickCashAmounts,
  splitRemainder,
  takeAmountError,
  TENDERS,
  type CustomerLike,
  type DepositTender,
  type PaymentChoice,
  type TenderId,
  type Totals,
} from '../../pos/payment';
import { Kbd } from './Kbd';

interface Props {
  opened: boolean;
  totals: Totals;
  customer: CustomerLike | null;
  defaultTender?: TenderId;
  busy: boolean;
  error: string | null;
  onClose: () => void;
  onConfirm: (choice: PaymentChoice, printReceipt: boolean) => void;
  /** The latest key (Enter, 1-5) the till caught before the focus reached the dialog. */
  earlyKey?: EarlyKey | null;
}

/** A key typed while the dialog was opening; `seq` tells two presses of one key apart. */
export interface EarlyKey {
  key: string;
  seq: number;
}

const DEPOSIT_TENDERS: { value: DepositTender; label: string }[] = [
  { value: 'cash', label: 'Cash' },
  { value: 'card', label: 'Card' },
  { value: 'transfer', label: 'Transfer' },
];

function AmountInput(props: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  testId: string;
  description?: string;
  inputRef?: React.Ref<HTMLInputElement>;
}) {
  return (
    <TextInput
      ref={props.inputRef}
      // The modal puts the focus here when it opens on this tender (else on "Complete Sale").
      data-autofocus={props.inputRef ? true : undefined}
      label={props.label}
      description={props.description}
      value={props.value}
      inputMode="decimal"
      data-testid={props.testId}
      onChange={(e) => props.onChange(e.currentTarget.value.replace(/[^0-9.]/g, ''))}
    />
  );
}

/**
 * The cash the customer hands over, with buttons for the usual notes, and the change to give
 * back, large, before the sale is completed. Blank means the exact total.
 */
function CashTendered({ total, value, onChange }: { total: number; value: string; onChange: (v: string) => void }) {
  const tendered = cashTendered({ tendered: value }, total);
  const short = tendered < total - 0.005;
  return (
    <Stack gap="xs">
      <Group align="flex-end" gap="xs" wrap="nowrap">
        <TextInput
          label="Amount tendered"
          placeholder={`${total} (exact)`}
          value={value}
          inputMode="decimal"
          data-testid="cash-tendered"
          onChange={(e) => onChange(e.currentTarget.value.replace(/[^0-9.]/g, ''))}
          w={170}
        />
        <Group gap={4} wrap="wrap" style={{ flex: 1 }}>
          {quickCashAmounts(total).map((a, i) => (
            <Button key={a} size="xs" variant="light" onClick={() => onChange(String(a))} data-testid="quick-cash">
              {i === 0 ? 'Exact' : money(a)}
            </Button>
          ))}
        </Group>
      </Group>
      <Group justify="space-between" align="baseline">
        <Text size="lg" fw={600}>
          {short ? 'Still to pay' : 'Change due'}
        </Text>
        <Text fz={34} fw={800} c={short ? 'red' : 'teal'} data-testid="change-due">
          {money(short ? total - tendered : cashChange({ tendered: value }, total))}
        </Text>
      </Group>
    </Stack>
  );
}

/** The "Complete Sale" dialog: the tender, split amounts or a part payment, and the receipt switch. */
export function PaymentDialog({ opened, totals, customer, defaultTender = 'cash', busy, error, onClose, onConfirm, earlyKey = null }: Props) {
  const eligible = accountEligible(customer);
  const [choice, setChoice] = useState<PaymentChoice>(() => initialChoice(defaultTender, eligible));
  const [print, setPrint] = useState(true);
  // Setting goods aside (a layaway) needs the program's layaway operations.
  const layaways = useHasOperation('CreateLayaway').data === true;

  useEffect(() => {
    if (opened) setChoice(initialChoice(defaultTender, eligible));
    // A fresh choice each time the dialog opens.
  }, [opened]);

  useEffect(() => {
    if (opened) sendDisplayEvent('PAYMENT_PENDING', { total: totals.total, method: choice.method });
  }, [opened, totals.total, choice.method]);

  const set = (patch: Partial<PaymentChoice>) => setChoice((c) => ({ ...c, ...patch }));
  const blocked = blockReason(choice, totals.total, customer);
  const takeError = takeAmountError(choice, totals.total);

  // Keys 1-5 pick the tenders in their order (outside the amount boxes); a tender that takes
  // amounts puts the cursor in its first box, so the cashier can type on and press Enter.
  const firstAmount = useRef<HTMLInputElement>(null);
  const [focusAmount, setFocusAmount] = useState(0);
  useEffect(() => {
    if (focusAmount) firstAmount.current?.focus();
  }, [focusAmount]);
  const pick = (method: TenderId) => {
    if (method === 'account' && !eligible) return;
    set({ method });
    if (method === 'split' || method === 'account') setFocusAmount((n) => n + 1);
  };
  // Keys typed while the dialog was still opening (F12 then Enter or 5 typed quickly; the till
  // passes them on as `earlyKey`) do what they would do a moment later. The form may mount a
  // frame after `opened` (the modal's transition): a submit waits for it.
  const form = useRef<HTMLFormElement | null>(null);
  const submitWaiting = useRef(false);
  const formRef = useCallback((f: HTMLFormElement | null) => {
    form.current = f;
    if (f && submitWaiting.current) {
      submitWaiting.current = false;
      setTimeout(() => f.requestSubmit());
    }
  }, []);
  useEffect(() => {
    if (!opened || !earlyKey) return;
    const tender = TENDERS[Number(earlyKey.key) - 1];
    if (/^[1-5]$/.test(earlyKey.key) && tender) pick(tender.id);
    else if (earlyKey.key === 'Enter') {
      if (form.current) form.current.requestSubmit();
      else submitWaiting.current = true;
    }
  }, [earlyKey]);
  useEffect(() => {
    if (!opened) submitWaiting.current = false;
  }, [opened]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.ctrlKey || e.altKey || e.metaKey || e.target instanceof HTMLInputElement) return;
    const tender = TENDERS[Number(e.key) - 1];
    if (/^[1-5]$/.test(e.key) && tender) {
      e.preventDefault();
      pick(tender.id);
    }
  };

  return (
    <Modal opened={opened} onClose={busy ? () => {} : onClose} title="Complete Sale" size="lg" centered>
      <form
        ref={formRef}
        onSubmit={(e) => {
          e.preventDefault();
          if (!blocked && !busy) onConfirm(choice, print);
        }}
        onKeyDown={onKeyDown}
      >
        <Stack gap="sm">
          <SimpleGrid cols={5} spacing="xs">
            {TENDERS.map((t, i) => {
              const disabled = t.id === 'account' && !eligible;
              const button = (
                <Button
                  key={t.id}
                  variant={choice.method === t.id ? 'filled' : 'default'}
                  disabled={disabled}
                  onClick={() => pick(t.id)}
                  h={56}
                  px={4}
                  styles={{ label: { whiteSpace: 'normal', textAlign: 'center', lineHeight: 1.2 } }}
                  data-testid={`tender-${t.id}`}
                >
                  <Stack gap={2} align="center">
                    <span>
                      {t.label}
                      <Kbd>{i + 1}</Kbd>
                    </span>
                    {disabled && (
                      <Badge size="xs" color="gray">
                        Reg Only
                      </Badge>
                    )}
                  </Stack>
                </Button>
              );
              return disabled ? (
                <Tooltip key={t.id} label={ACCOUNT_HINT} multiline w={260}>
                  <div>{button}</div>
                </Tooltip>
              ) : (
                button
              );
            })}
          </SimpleGrid>

          {choice.method === 'cash' && <CashTendered total={totals.total} value={choice.tendered} onChange={(v) => set({ tendered: v })} />}

          {choice.method === 'split' && (
            <Stack gap="xs">
              <SimpleGrid cols={3}>
                <AmountInput label="Cash" value={choice.cash} onChange={(v) => set({ cash: v })} testId="split-cash" inputRef={firstAmount} />
                <AmountInput label="Card" value={choice.card} onChange={(v) => set({ card: v })} testId="split-card" />
                <AmountInput label="Transfer" value={choice.transfer} onChange={(v) => set({ transfer: v })} testId="split-transfer" />
              </SimpleGrid>
              <Text size="sm" data-testid="split-remainder">
                Remaining: {money(splitRemainder(choice, totals.total))}
              </Text>
            </Stack>
          )}

          {choice.method === 'account' && (
            <Stack gap="xs">
              <Radio.Group value={choice.accountMode} onChange={(v) => set({ accountMode: v as PaymentChoice['accountMode'] })}>
                <Group>
                  <Radio value="take" label="Customer takes goods now" />
                  <Radio
                    value="hold"
                    label="Hold goods until paid (layaway)"
                    description={layaways ? undefined : 'Layaways are not available on this terminal yet'}
                    disabled={!layaways}
                  />
                </Group>
              </Radio.Group>
              <Group align="flex-end" grow>
                <AmountInput
                  label={choice.accountMode === 'take' ? 'Amount paid now' : 'Deposit'}
                  description={choice.accountMode === 'take' ? 'leave blank to bill the whole amount to the account' : undefined}
                  value={choice.deposit}
                  onChange={(v) => set({ deposit: v })}
                  testId="account-deposit"
                  inputRef={firstAmount}
                />
                <SegmentedControl
                  data={DEPOSIT_TENDERS}
                  value={choice.tender}
                  onChange={(v) => set({ tender: v as DepositTender })}
                />
              </Group>
              {takeError && (
                <Text c="red" size="sm">
                  {takeError}
                </Text>
              )}
            </Stack>
          )}

          <Divider />
          <Stack gap={2}>
            <Group justify="space-between">
              <Text>Subtotal</Text>
              <Text>{money(totals.subtotal)}</Text>
            </Group>
            {totals.discount > 0 && (
              <Group justify="space-between">
                <Text>Discount</Text>
                <Text>-{money(totals.discount)}</Text>
              </Group>
            )}
            {totals.vat > 0 && (
              <Group justify="space-between">
                <Text>VAT</Text>
                <Text>{money(totals.vat)}</Text>
              </Group>
            )}
            <Group justify="space-between">
              <Text fw={700} size="lg">
                Total
              </Text>
              <Text fw={700} size="lg" data-testid="payment-total">
                {money(totals.total)}
              </Text>
            </Group>
          </Stack>

          {error && (
            <Alert color="red" title="The sale was not completed" data-testid="payment-error">
              {error}
            </Alert>
          )}

          <Group justify="space-between">
            <Switch label="Print receipt" checked={print} onChange={(e) => setPrint(e.currentTarget.checked)} />
            <Group>
              <Button variant="default" onClick={onClose} disabled={busy}>
                Cancel
              </Button>
              {/* Focused when the dialog opens: F12, then Enter, completes a cash sale. */}
              <Button
                type="submit"
                disabled={blocked !== null}
                loading={busy}
                data-testid="confirm-sale"
                data-autofocus={choice.method === 'split' || choice.method === 'account' ? undefined : true}
              >
                Complete Sale
                <Kbd>Enter</Kbd>
              </Button>
            </Group>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
