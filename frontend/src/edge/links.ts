// The customer display's links and state as the back end gives them.
import { GetCustomerDisplayLinks, GetCustomerDisplayState } from '../api/app';

export interface DisplayLinks {
  /** The phone self-checkout link (HTTPS on the shop's network). */
  phone: string;
  /** The display page on this computer. */
  local_display: string;
  /** The display page for another device on the shop's network. */
  wireless_display: string;
}

export interface DisplayStateView {
  mode: string;
  mobile_url: string;
  cloud_checkout_url: string;
}

export const getDisplayLinks = GetCustomerDisplayLinks as () => Promise<DisplayLinks>;
export const getDisplayState = GetCustomerDisplayState as () => Promise<DisplayStateView>;

export const displayKeys = {
  links: ['customer-display', 'links'] as const,
  state: ['customer-display', 'state'] as const,
};
