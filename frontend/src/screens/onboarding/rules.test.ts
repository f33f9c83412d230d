import { describe, expect, it } from 'vitest';
import { BAD_EMAIL, FILL_EVERYTHING, logoFileError, numberFrom, SHORT_PASSWORD, signInError, signUpError, type SignUpValues } from './rules';

const ok: SignUpValues = {
  company: 'Ada Stores',
  email: 'ada@example.com',
  password: 'long enough',
  logo: 'data:image/png;base64,AAAA',
  businessType: 'retail',
  trap: '',
};

describe('sign-up form', () => {
  it.each<{ name: string; v: Partial<SignUpValues>; message: string | null }>([
    { name: 'complete', v: {}, message: null },
    { name: 'no logo', v: { logo: '' }, message: FILL_EVERYTHING },
    { name: 'blank company', v: { company: '  ' }, message: FILL_EVERYTHING },
    { name: 'no password', v: { password: '' }, message: FILL_EVERYTHING },
    { name: 'email without @', v: { email: 'ada.example.com' }, message: BAD_EMAIL },
    { name: 'missing field wins over bad email', v: { email: 'ada', logo: '' }, message: FILL_EVERYTHING },
    { name: '7-character password', v: { password: '1234567' }, message: SHORT_PASSWORD },
    { name: '8-character password', v: { password: '12345678' }, message: null },
  ])('$name', ({ v, message }) => {
    expect(signUpError({ ...ok, ...v })).toBe(message);
  });

  it.each([
    [{ email: '', password: 'x' }, 'Enter your email address and password.'],
    [{ email: 'ada', password: 'x' }, BAD_EMAIL],
    [{ email: 'ada@example.com', password: 'x' }, null],
  ])('sign-in %j', (v, message) => {
    expect(signInError(v)).toBe(message);
  });

  it.each([
    [{ type: 'image/png', size: 2000 }, null],
    [{ type: 'image/svg+xml', size: 2000 }, null],
    [{ type: 'text/html', size: 10 }, 'The logo must be a PNG, JPEG, GIF, WebP or SVG image.'],
    [{ type: 'image/jpeg', size: 2 * 1024 * 1024 }, 'The logo must be at most 1 MB.'],
  ])('logo file %j', (file, message) => {
    expect(logoFileError(file)).toBe(message);
  });

  it.each([
    [{ tenant_id: 7 }, 7],
    [{ tenant_id: '12' }, 12],
    [{ tenant_id: null }, 0],
    [{}, 0],
  ])('tenant from %j', (answer, id) => {
    expect(numberFrom(answer, 'tenant_id')).toBe(id);
  });
});
