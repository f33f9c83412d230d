import { Group, NumberInput, SegmentedControl, Text } from '@mantine/core';
import type { Dispatch } from 'react';
import type { Cart, TillAction } from '../../pos/cart';
import { money } from '../../pos/catalogue';

/**
 * The cart's discount, typed as an amount or as a percentage of the subtotal (the toggle
 * beside the box). The sale always carries the amount; a percentage is shown with it.
 */
export function DiscountInput(props: {
  cart: Cart;
  /** The amount the discount comes to now. */
  amount: number;
  dispatch: Dispatch<TillAction>;
  disabled: boolean;
  description?: string;
}) {
  const { cart, dispatch } = props;
  const percent = cart.discountIsPercent ?? false;
  return (
    <Group gap="xs" align="flex-end" wrap="nowrap">
      <NumberInput
        size="xs"
        label="Discount"
        min={0}
        max={percent ? 100 : undefined}
        decimalScale={2}
        hideControls
        value={cart.discount || ''}
        disabled={props.disabled}
        description={props.description}
        onChange={(v) => dispatch({ type: 'setDiscount', discount: Number(v) || 0 })}
        rightSection={
          percent && props.amount > 0 ? (
            <Text size="xs" c="dimmed" pr={6} data-testid="discount-amount">
              {money(props.amount)}
            </Text>
          ) : undefined
        }
        rightSectionWidth={percent ? 96 : undefined}
        style={{ flex: 1 }}
        data-testid="cart-discount"
      />
      <SegmentedControl
        size="xs"
        data={[
          { value: 'amount', label: '₦' },
          { value: 'percent', label: '%' },
        ]}
        value={percent ? 'percent' : 'amount'}
        disabled={props.disabled}
        onChange={(v) => dispatch({ type: 'setDiscount', discount: cart.discount, percent: v === 'percent' })}
        aria-label="Discount as an amount or a percentage"
        data-testid="discount-kind"
      />
    </Group>
  );
}
