// Words that follow the kind of business: a restaurant adds menu items, a salon services.

export type BusinessType = 'retail' | 'food_hospitality' | 'services';

export function normaliseBusinessType(text: string | null | undefined): BusinessType {
  const t = (text ?? '').trim().toLowerCase();
  return t === 'services' || t === 'food_hospitality' ? t : 'retail';
}

export interface Wording {
  /** The button that adds a catalogue item. */
  addItem: string;
  /** What one catalogue item is called. */
  item: string;
  /** The till's title in the navigation. */
  register: string;
}

const WORDING: Record<BusinessType, Wording> = {
  retail: { addItem: 'Add Product', item: 'Product', register: 'Point of Sale' },
  food_hospitality: { addItem: 'Add Menu Item', item: 'Menu Item', register: 'Orders & Register' },
  services: { addItem: 'Add Service', item: 'Service', register: 'Services & Register' },
};

export function wordingFor(businessType: string | null | undefined): Wording {
  return WORDING[normaliseBusinessType(businessType)];
}
