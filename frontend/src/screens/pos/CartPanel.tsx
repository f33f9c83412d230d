import { ActionIcon, Button, Group, NumberInput, ScrollArea, Stack, Table, Text, Tooltip } from '@mantine/core';
import { memo, type Dispatch } from 'react';
import { activeCart, type TillAction, type TillState } from '../../pos/cart';
import { money } from '../../pos/catalogue';
import type { Totals } from '../../pos/payment';
import { CartCustomer } from './CartCustomer';
import { CartTabs } from './CartTabs';
import { DiscountInput } from './DiscountInput';
import { Kbd } from './Kbd';

interface Props {
  till: TillState;
  dispatch: Dispatch<TillAction>;
  totals: Totals;
  canDiscount: boolean;
  /** Whether a price below the catalogue's needs no manager's PIN. */
  canChangePrice: boolean;
  onPay: () => void;
  onHold: () => void;
  onRecall: () => void;
  heldCount: number;
}

/** Memoised: a keystroke in the product search re-renders the till but not the cart. */
export const CartPanel = memo(function CartPanel({ till, dispatch, totals, canDiscount, canChangePrice, onPay, onHold, onRecall, heldCount }: Props) {
  const cart = activeCart(till);
  const empty = cart.lines.length === 0;
  return (
    <Stack gap="xs" h="100%" style={{ minHeight: 0 }}>
      <CartTabs till={till} dispatch={dispatch} />

      <CartCustomer customer={cart.customer} onChange={(customer) => dispatch({ type: 'setCustomer', customer })} />

      <ScrollArea style={{ flex: 1 }} data-testid="cart-lines">
        {empty ? (
          <Text c="dimmed" ta="center" mt="xl">
            Scan a barcode or pick an item to start the sale.
          </Text>
        ) : (
          <Table verticalSpacing={4} horizontalSpacing={4}>
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Item</Table.Th>
                <Table.Th w={86}>Qty</Table.Th>
                <Table.Th w={110}>
                  <Tooltip label="A price below the catalogue's needs a manager's PIN at payment" disabled={canChangePrice}>
                    <span>Price</span>
                  </Tooltip>
                </Table.Th>
                <Table.Th w={90} ta="right">
                  Total
                </Table.Th>
                <Table.Th w={28} />
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {cart.lines.map((l) => (
                <Table.Tr key={l.variantId} data-testid="cart-line">
                  <Table.Td>
                    <Text size="sm" fw={500} lineClamp={2}>
                      {l.name}
                    </Text>
                    {l.variantName && (
                      <Text size="xs" c="dimmed">
                        {l.variantName}
                      </Text>
                    )}
                  </Table.Td>
                  <Table.Td>
                    <NumberInput
                      size="xs"
                      min={0}
                      allowDecimal={false}
                      value={l.quantity}
                      aria-label={`Quantity of ${l.name}`}
                      onChange={(v) => dispatch({ type: 'setQuantity', variantId: l.variantId, quantity: Number(v) || 0 })}
                    />
                  </Table.Td>
                  <Table.Td>
                    <NumberInput
                      size="xs"
                      min={0}
                      decimalScale={2}
                      hideControls
                      value={l.price}
                      aria-label={`Price of ${l.name}`}
                      onChange={(v) => dispatch({ type: 'setPrice', variantId: l.variantId, price: Number(v) || 0 })}
                    />
                  </Table.Td>
                  <Table.Td ta="right">
                    <Text size="sm">{money(l.price * l.quantity)}</Text>
                  </Table.Td>
                  <Table.Td>
                    <ActionIcon
                      variant="subtle"
                      color="red"
                      aria-label={`Remove ${l.name}`}
                      onClick={() => dispatch({ type: 'remove', variantId: l.variantId })}
                    >
                      ✕
                    </ActionIcon>
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        )}
      </ScrollArea>

      <DiscountInput
        cart={cart}
        amount={totals.discount}
        dispatch={dispatch}
        disabled={empty}
        description={canDiscount ? undefined : "A manager's PIN is asked for at payment"}
      />

      <Stack gap={0}>
        <Group justify="space-between">
          <Text size="sm">Subtotal</Text>
          <Text size="sm">{money(totals.subtotal)}</Text>
        </Group>
        {totals.discount > 0 && (
          <Group justify="space-between">
            <Text size="sm">Discount</Text>
            <Text size="sm">-{money(totals.discount)}</Text>
          </Group>
        )}
        {totals.vat > 0 && (
          <Group justify="space-between">
            <Text size="sm">VAT</Text>
            <Text size="sm">{money(totals.vat)}</Text>
          </Group>
        )}
        <Group justify="space-between">
          <Text fw={700} size="xl">
            Total
          </Text>
          <Text fw={700} size="xl" data-testid="cart-total">
            {money(totals.total)}
          </Text>
        </Group>
      </Stack>

      <Group grow gap="xs">
        <Button variant="default" onClick={onHold} disabled={empty}>
          Hold <Kbd>F8</Kbd>
        </Button>
        <Button variant="default" onClick={onRecall}>
          Held ({heldCount}) <Kbd>F9</Kbd>
        </Button>
        <Button variant="default" color="red" disabled={empty} onClick={() => dispatch({ type: 'clear', id: cart.id })}>
          Clear
        </Button>
      </Group>
      <Button size="lg" onClick={onPay} disabled={empty} data-testid="pay-now">
        Pay Now <Kbd>F12</Kbd>
      </Button>
    </Stack>
  );
});
