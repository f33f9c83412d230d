import { describe, expect, it } from 'vitest';
import type { Customer } from '../../api/app';
import { customerFormValues, customerInput, filterCustomers, NO_FILTER, validateCustomerForm, type CustomerFormValues } from './customerForm';

const form = (over: Partial<CustomerFormValues> = {}): CustomerFormValues => ({ ...customerFormValues(null), name: 'Ada Obi', ...over });

describe('customer form', () => {
  it.each<{ name: string; f: CustomerFormValues; errors: string[] }>([
    { name: 'name alone', f: form(), errors: [] },
    { name: 'everything', f: form({ email: 'ada@example.com', phone: '+234 803 555 0101', birthday: '03-14', gender: 'female' }), errors: [] },
    { name: 'blank name', f: form({ name: '   ' }), errors: ['name'] },
    { name: 'email without @', f: form({ email: 'ada.example.com' }), errors: ['email'] },
    { name: 'email with a space', f: form({ email: 'ada @example.com' }), errors: ['email'] },
    { name: 'letters in the phone', f: form({ phone: '0803-CALL-ADA' }), errors: ['phone'] },
    { name: 'too few digits', f: form({ phone: '12-34' }), errors: ['phone'] },
    { name: 'full birth date', f: form({ birthday: '1990-02-29' }), errors: [] },
    { name: 'month 13', f: form({ birthday: '13-01' }), errors: ['birthday'] },
    { name: 'April 31', f: form({ birthday: '04-31' }), errors: ['birthday'] },
    { name: 'day first', f: form({ birthday: '14/03' }), errors: ['birthday'] },
  ])('$name', ({ f, errors }) => {
    expect(Object.keys(validateCustomerForm(f)).sort()).toEqual(errors.sort());
  });

  it('trims what it sends', () => {
    expect(customerInput(form({ name: ' Ada ', email: ' a@b.c ', phone: ' 0803 ', notes: ' vip ', birthday: ' 03-14 ' }))).toEqual({
      name: 'Ada',
      email: 'a@b.c',
      phone: '0803',
      notes: 'vip',
      gender: '',
      birthday: '03-14',
    });
  });
});

describe('customer directory', () => {
  const c = (id: number, name: string, over: Partial<Customer> = {}): Customer => ({
    id,
    name,
    email: '',
    phone: '',
    notes: '',
    gender: '',
    birthday: '',
    created_at: `2026-0${id}-01T00:00:00Z`,
    updated_at: '',
    synced_at: null,
    ...over,
  });
  const all = [
    c(1, 'bola', { phone: '0803 555 0101', gender: 'female', birthday: '03-02' }),
    c(2, 'Ada', { email: 'ada@example.com', gender: 'female', birthday: '07-09' }),
    c(3, 'Chidi', { phone: '0905 111 2222', gender: 'male', birthday: '03-30' }),
  ];
  const march = new Date(2026, 2, 10);
  const names = (f: Partial<typeof NO_FILTER>) => filterCustomers(all, { ...NO_FILTER, ...f }, march).map((x) => x.name);

  it.each<{ name: string; f: Partial<typeof NO_FILTER>; shown: string[] }>([
    { name: 'everyone by name, any case', f: {}, shown: ['Ada', 'bola', 'Chidi'] },
    { name: 'newest first', f: { sort: 'newest' }, shown: ['Chidi', 'Ada', 'bola'] },
    { name: 'search by name', f: { query: 'CHI' }, shown: ['Chidi'] },
    { name: 'search by email', f: { query: 'example.com' }, shown: ['Ada'] },
    { name: 'search by phone digits without spaces', f: { query: '5550101' }, shown: ['bola'] },
    { name: 'gender', f: { gender: 'female' }, shown: ['Ada', 'bola'] },
    { name: 'birthday this month', f: { birthdayThisMonth: true }, shown: ['bola', 'Chidi'] },
    { name: 'has phone and female', f: { hasPhone: true, gender: 'female' }, shown: ['bola'] },
    { name: 'has email', f: { hasEmail: true }, shown: ['Ada'] },
  ])('$name', ({ f, shown }) => {
    expect(names(f)).toEqual(shown);
  });
});
