// The customer form's values, validation and the directory's search and filters, apart
// from the widgets so they can be tested. The back end has the last word (it refuses a
// phone or email already on file, and normalises gender and birthday).
import type { Customer, CustomerInput } from '../../api/app';

export interface CustomerFormValues {
  name: string;
  email: string;
  phone: string;
  notes: string;
  gender: '' | 'male' | 'female';
  /** "MM-DD", or a full date whose year is dropped. */
  birthday: string;
}

export function customerFormValues(c: Customer | null): CustomerFormValues {
  if (!c) return { name: '', email: '', phone: '', notes: '', gender: '', birthday: '' };
  const gender = c.gender === 'male' || c.gender === 'female' ? c.gender : '';
  return { name: c.name, email: c.email, phone: c.phone, notes: c.notes, gender, birthday: c.birthday };
}

const DAYS_IN_MONTH = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

function birthdayError(text: string): string | null {
  const m = /^(?:\d{4}-)?(\d{2})-(\d{2})$/.exec(text);
  if (!m) return 'Day and month as MM-DD, e.g. 03-14';
  const month = Number(m[1]);
  const day = Number(m[2]);
  if (month < 1 || month > 12) return 'The month is 01 to 12';
  if (day < 1 || day > DAYS_IN_MONTH[month - 1]!) return 'That day is not in that month';
  return null;
}

/** Field errors keyed by field; empty when valid. */
export function validateCustomerForm(v: CustomerFormValues): Record<string, string> {
  const errors: Record<string, string> = {};
  if (!v.name.trim()) errors.name = "Enter the customer's name";
  const email = v.email.trim();
  if (email && !/^[^\s@]+@[^\s@]+$/.test(email)) errors.email = 'Not an email address';
  const phone = v.phone.trim();
  if (phone && (!/^\+?[\d\s()-]+$/.test(phone) || phone.replace(/\D/g, '').length < 7)) errors.phone = 'Not a phone number';
  const birthday = v.birthday.trim();
  if (birthday) {
    const b = birthdayError(birthday);
    if (b) errors.birthday = b;
  }
  return errors;
}

export function customerInput(v: CustomerFormValues): CustomerInput {
  return {
    name: v.name.trim(),
    email: v.email.trim(),
    phone: v.phone.trim(),
    notes: v.notes.trim(),
    gender: v.gender,
    birthday: v.birthday.trim(),
  };
}

export interface CustomerFilter {
  query: string;
  gender: '' | 'male' | 'female';
  birthdayThisMonth: boolean;
  hasPhone: boolean;
  hasEmail: boolean;
  sort: 'name' | 'newest';
}

export const NO_FILTER: CustomerFilter = { query: '', gender: '', birthdayThisMonth: false, hasPhone: false, hasEmail: false, sort: 'name' };

/** Whether a customer matches a search over name, phone and email (phone digits alone match too). */
export function matchesCustomer(c: Pick<Customer, 'name' | 'phone' | 'email'>, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  if (c.name.toLowerCase().includes(q) || c.email.toLowerCase().includes(q) || c.phone.toLowerCase().includes(q)) return true;
  const digits = q.replace(/\D/g, '');
  return digits.length >= 3 && c.phone.replace(/\D/g, '').includes(digits);
}

export function filterCustomers(all: readonly Customer[], f: CustomerFilter, today: Date): Customer[] {
  const month = String(today.getMonth() + 1).padStart(2, '0');
  const shown = all.filter(
    (c) =>
      matchesCustomer(c, f.query) &&
      (!f.gender || c.gender === f.gender) &&
      (!f.birthdayThisMonth || c.birthday.startsWith(`${month}-`)) &&
      (!f.hasPhone || c.phone.trim() !== '') &&
      (!f.hasEmail || c.email.trim() !== ''),
  );
  if (f.sort === 'newest') return shown.sort((a, b) => (b.created_at ?? '').localeCompare(a.created_at ?? '') || b.id - a.id);
  return shown.sort((a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: 'base' }) || a.id - b.id);
}
