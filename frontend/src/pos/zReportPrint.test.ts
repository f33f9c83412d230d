import { describe, expect, it } from 'vitest';
import type { ZReport } from './shift';
import { zReportHeader, zReportHtml, zReportImageName } from './zReportPrint';

const z: ZReport = {
  title: 'Shift report',
  shiftId: 7,
  cashier: 'Ada <img src=x onerror=alert(1)>',
  openedAt: '08:00',
  closedAt: '',
  lines: [{ label: 'Opening float', value: 5000 }],
  verdict: 'Balanced',
  verdictKind: 'balanced',
  notes: '<b>till</b> & "drawer"',
};

describe('printed shift report', () => {
  it('lists store, branch, title, shift and times; no closing time while open', () => {
    expect(zReportHeader(z, 'Corner Shop', 'Ikeja')).toEqual(['CORNER SHOP', 'BRANCH: IKEJA', 'SHIFT REPORT', `Shift #7 · ${z.cashier}`, 'Opened: 08:00']);
    expect(zReportHeader({ ...z, closedAt: '17:00' }, 'Corner Shop')).toEqual(['CORNER SHOP', 'SHIFT REPORT', `Shift #7 · ${z.cashier}`, 'Opened: 08:00', 'Closed: 17:00']);
  });

  it('escapes every value placed in the page', () => {
    const html = zReportHtml(z, 'Shop <script>', 'B&B');
    expect(html).not.toMatch(/<img|<script|<b>/);
    expect(html).toContain('Ada &lt;img src=x onerror=alert(1)&gt;');
    expect(html).toContain('Notes: &lt;b&gt;till&lt;/b&gt; &amp; &quot;drawer&quot;');
  });

  it('names the picture after the shift', () => {
    expect(zReportImageName(7)).toBe('ZReport_Shift_7.png');
  });
});
