// Onboarding's rules, apart from the widgets so they can be tested. The messages are the
// ones a new owner sees before anything is sent to the cloud.
import type { BusinessType } from '../../session/wording';

export interface SignUpValues {
  company: string;
  email: string;
  password: string;
  /** The logo as a data: URL (read from the file the owner picked). */
  logo: string;
  businessType: BusinessType;
  /** A field people never see or fill in; automated sign-ups do. */
  trap: string;
}

export interface SignInValues {
  email: string;
  password: string;
}

export const FILL_EVERYTHING = 'Please fill in all fields, including the company logo.';
export const BAD_EMAIL = 'Please enter a valid email address.';
export const SHORT_PASSWORD = 'Password must be at least 8 characters long.';

export const BUSINESS_TYPES: { value: BusinessType; label: string }[] = [
  { value: 'retail', label: 'Retail shop' },
  { value: 'food_hospitality', label: 'Food & hospitality' },
  { value: 'services', label: 'Services' },
];

/** The first reason a sign-up cannot be sent, or null. */
export function signUpError(v: SignUpValues): string | null {
  if (!v.company.trim() || !v.email.trim() || !v.password || !v.logo) return FILL_EVERYTHING;
  if (!v.email.includes('@')) return BAD_EMAIL;
  if (v.password.length < 8) return SHORT_PASSWORD;
  return null;
}

export function signInError(v: SignInValues): string | null {
  if (!v.email.trim() || !v.password) return 'Enter your email address and password.';
  if (!v.email.includes('@')) return BAD_EMAIL;
  return null;
}

export const MAX_LOGO_BYTES = 1024 * 1024;

/** Why a picked logo file cannot be used, or null. */
export function logoFileError(file: { type: string; size: number }): string | null {
  if (!/^image\/(png|jpeg|gif|webp|svg\+xml)$/.test(file.type)) return 'The logo must be a PNG, JPEG, GIF, WebP or SVG image.';
  if (file.size > MAX_LOGO_BYTES) return 'The logo must be at most 1 MB.';
  return null;
}

/** A number the cloud sent ("tenant_id"), or 0. */
export function numberFrom(answer: Record<string, unknown> | null | undefined, key: string): number {
  const v = answer?.[key];
  const n = typeof v === 'number' ? v : typeof v === 'string' ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? n : 0;
}
