import { Button, CloseButton, Group, Tabs, Tooltip } from '@mantine/core';
import type { Dispatch } from 'react';
import type { TillAction, TillState } from '../../pos/cart';
import { Kbd } from './Kbd';

/**
 * The till's sale tabs and the button for a new one. A tab whose cart is empty can be closed
 * (never the last one); a tab with lines cannot, so no sale is lost by a stray click.
 */
export function CartTabs({ till, dispatch }: { till: TillState; dispatch: Dispatch<TillAction> }) {
  return (
    <Group gap={4} wrap="nowrap">
      <Tabs value={String(till.activeId)} onChange={(v) => v && dispatch({ type: 'select', id: Number(v) })} style={{ flex: 1, minWidth: 0 }}>
        <Tabs.List style={{ flexWrap: 'nowrap', overflowX: 'auto' }}>
          {till.carts.map((c) => {
            const closable = c.lines.length === 0 && till.carts.length > 1;
            return (
              <Tabs.Tab
                key={c.id}
                value={String(c.id)}
                data-testid="cart-tab"
                rightSection={
                  closable ? (
                    <CloseButton
                      component="span"
                      size="xs"
                      aria-label={`Close ${c.label}`}
                      data-testid="close-cart-tab"
                      onClick={(e) => {
                        e.stopPropagation();
                        dispatch({ type: 'closeEmpty', id: c.id });
                      }}
                    />
                  ) : undefined
                }
              >
                {c.label}
                {c.lines.length > 0 ? ` (${c.lines.reduce((n, l) => n + l.quantity, 0)})` : ''}
              </Tabs.Tab>
            );
          })}
        </Tabs.List>
      </Tabs>
      <Tooltip label="New sale tab (F4)">
        <Button size="xs" variant="light" onClick={() => dispatch({ type: 'newTab' })}>
          + New <Kbd>F4</Kbd>
        </Button>
      </Tooltip>
    </Group>
  );
}
