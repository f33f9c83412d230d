// Signing out from the frame. Carts left open at the till are never dropped: they stay with
// the user for their next sign-in, or, when the user says so, go on hold for whoever serves
// next. A user with open carts is asked which before signing out.
import { Button, Group, Modal, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import { GetOpenCarts, HoldCart, SaveOpenCarts } from '../api/app';
import { errorText } from '../api/action';
import { keptCarts, toSaleItems, type Cart } from '../pos/cart';
import { flushOpenCarts } from '../pos/keptCarts';
import { useSession } from '../session/session';

export function SignOutButton() {
  const session = useSession();
  const [open, setOpen] = useState<Cart[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const ask = async () => {
    setBusy(true);
    let carts: Cart[] = [];
    if (session.can('pos:read')) {
      try {
        await flushOpenCarts();
        carts = keptCarts(await GetOpenCarts());
      } catch {
        carts = []; // they stay kept either way
      }
    }
    setBusy(false);
    if (carts.length === 0) await session.signOut();
    else {
      setError(null);
      setOpen(carts);
    }
  };

  const holdAll = async (carts: Cart[]) => {
    setBusy(true);
    setError(null);
    try {
      for (const c of carts) {
        const label = `${c.label} · ${session.user?.username ?? 'signed out'}${c.customer ? ` · ${c.customer.name}` : ''}`;
        await HoldCart(label, toSaleItems(c.lines), c.customer?.id ?? null, '');
      }
      await SaveOpenCarts('[]');
      setOpen(null);
      await session.signOut();
    } catch (err) {
      setError(`The carts could not all be put on hold: ${errorText(err)}. Nothing was lost; try again or keep them for yourself.`);
    } finally {
      setBusy(false);
    }
  };

  const count = open?.length ?? 0;
  return (
    <>
      <Button size="xs" variant="default" loading={busy && !open} onClick={() => void ask()} data-testid="sign-out">
        Sign out
      </Button>
      <Modal opened={open !== null} onClose={() => setOpen(null)} title="Open carts" centered>
        <Stack gap="sm">
          <Text size="sm">
            You have {count === 1 ? 'an open cart' : `${count} open carts`} with items. Keep {count === 1 ? 'it' : 'them'} for your next sign-in,
            or put {count === 1 ? 'it' : 'them'} on hold so whoever serves next can finish the sale.
          </Text>
          {error && (
            <Text size="sm" c="red">
              {error}
            </Text>
          )}
          <Group justify="flex-end" gap="xs">
            <Button variant="default" onClick={() => setOpen(null)} disabled={busy}>
              Stay signed in
            </Button>
            <Button variant="light" onClick={() => open && void holdAll(open)} loading={busy} data-testid="sign-out-hold">
              Put on hold
            </Button>
            <Button
              onClick={() => {
                setOpen(null);
                void session.signOut();
              }}
              disabled={busy}
              data-testid="sign-out-keep"
            >
              Keep for me and sign out
            </Button>
          </Group>
        </Stack>
      </Modal>
    </>
  );
}
