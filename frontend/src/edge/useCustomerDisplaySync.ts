// The till's one hook for the customer display: the store's details once the setup is known,
// then every change of the active cart (payment and completed sale are sent where they
// happen, by the payment dialog and the sale).
import { useEffect, useRef } from 'react';
import { GetCloudCheckoutURL } from '../api/app';
import { useTenantConfig } from '../api/queries';
import type { Cart } from '../pos/cart';
import type { Totals } from '../pos/payment';
import { displayCart, sendToDisplay } from './displayFeed';

export function useCustomerDisplaySync(cart: Cart, totals: Totals, vatRate: number) {
  const config = useTenantConfig();
  const cfg = config.data;
  const storeSent = useRef(false);
  useEffect(() => {
    if (storeSent.current || config.isPending) return;
    storeSent.current = true;
    void GetCloudCheckoutURL()
      .catch(() => '')
      .then((cloudCheckoutUrl) =>
        sendToDisplay('STORE_INFO_UPDATE', {
          companyName: cfg?.company_name ?? '',
          companyLogo: cfg?.company_logo ?? '',
          branchName: cfg?.branch_name ?? '',
          terminalName: cfg?.terminal_name ?? '',
          tenantReference: cfg?.reference ?? '',
          ...(cloudCheckoutUrl ? { cloudCheckoutUrl } : {}),
        }),
      );
  }, [cfg, config.isPending]);

  const payload = displayCart(cart.lines, totals, vatRate, cart.customer);
  const signature = JSON.stringify(payload);
  const last = useRef<string | null>(null);
  useEffect(() => {
    if (last.current === signature) return;
    const first = last.current === null;
    last.current = signature;
    if (payload) void sendToDisplay('CART_UPDATE', payload);
    else if (!first) void sendToDisplay('CART_CLEARED');
    // The payload is derived from the signature: the signature alone says when to send.
  }, [signature]);
}
