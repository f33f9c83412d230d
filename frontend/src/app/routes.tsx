import type { ReactNode } from 'react';
import { Diagnostics } from '../screens/Diagnostics';
import { History } from '../screens/History';
import { Placeholder } from '../screens/Placeholder';
import { Reports } from '../screens/Reports';
import { PosScreen } from '../screens/pos/PosScreen';
import { InventoryScreen } from '../screens/inventory/InventoryScreen';
import { CustomersScreen } from '../screens/customers/CustomersScreen';
import { TeamsScreen } from '../screens/teams/TeamsScreen';
import { ProfileScreen } from '../screens/profile/ProfileScreen';
import { wordingFor } from '../session/wording';
import { CheckoutScreen } from '../edge/CheckoutScreen';
import { DisplayPreviewScreen } from '../edge/DisplayPreviewScreen';
import CalendarTabs from '../screens/accounting/CalendarTabs';

export const DEFAULT_PATH = '/pos';

export interface Screen {
  path: string;
  title: string;
  render: (path: string) => ReactNode;
  /** Other paths that open this screen (history tabs). */
  aliases?: string[];
  /** Sidebar group; screens without one are not listed. */
  group?: 'main' | 'account';
}

const placeholder = (title: string, note: string) => () => <Placeholder title={title} note={note} />;

export const SCREENS: Screen[] = [
  { path: '/pos', title: 'Point of Sale', group: 'main', render: () => <PosScreen /> },
  { path: '/inventory', title: 'Inventory Management', group: 'main', render: () => <InventoryScreen /> },
  { path: '/checkout', title: 'Self-Checkout Portal', group: 'main', render: () => <CheckoutScreen /> },
  { path: '/history', title: 'Sales History', group: 'main', aliases: ['/debtors', '/layaways'], render: (p) => <History path={p} /> },
  { path: '/reports', title: 'Reports & Analytics', group: 'main', render: () => <Reports /> },
  { path: '/customers', title: 'Customers', group: 'main', render: () => <CustomersScreen /> },
  { path: '/teams', title: 'Teams', group: 'main', render: () => <TeamsScreen /> },
  { path: '/accounting', title: 'Accounting', group: 'main', render: () => <CalendarTabs /> },
  { path: '/webportal', title: 'Web Portal', group: 'main', render: placeholder('Web Portal', 'The online store link arrives with the web portal feature.') },
  { path: '/customer-display', title: 'Customer display preview', group: 'main', render: () => <DisplayPreviewScreen /> },
  { path: '/diagnostics', title: 'Diagnostics', group: 'main', render: () => <Diagnostics /> },
  { path: '/profile', title: 'My Profile', group: 'account', render: () => <ProfileScreen /> },
  { path: '/support', title: 'Help & Support', group: 'account', render: placeholder('Help & Support', 'Guides and contact options arrive with the support feature.') },
];

export function findScreen(path: string): Screen | undefined {
  return SCREENS.find((s) => s.path === path || s.aliases?.includes(path));
}

/** A screen's title in this business's words (the till is "Orders & Register" in a restaurant). */
export function screenTitle(screen: Screen, businessType: string | null | undefined): string {
  return screen.path === '/pos' ? wordingFor(businessType).register : screen.title;
}
