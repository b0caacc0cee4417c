import { describe, expect, it } from 'vitest';
import { translate } from '../i18n/text';
import type { SeatState } from '../session/registration-rules';
import { nextEnabled, readTrayLabels, trayItems, trayLabels } from './tray-record';

const BRAND = { name: 'VYN Softphone', ownerName: '', ownerUrl: '', productLabel: '' };
const t = (key: string, values?: Record<string, string | number>) => translate('en', key, values, BRAND);

describe('tray record', () => {
  it.each<[SeatState, boolean, boolean, string, string]>([
    ['registered', false, false, 'Registered', 'ok'],
    ['dnd', false, false, 'Registered', 'ok'],
    ['connecting', false, false, 'Not registered', 'warn'],
    ['failed', false, false, 'Not registered', 'bad'],
    ['offline', false, false, 'Not registered', 'bad'],
    ['registered', true, false, 'Incoming call', 'warn'],
    ['registered', false, true, 'In a call', 'ok'],
    ['offline', false, true, 'In a call', 'ok'],
  ])('%s ringing=%s inCall=%s -> %s, %s', (seat, ringing, inCall, status, tone) => {
    expect(trayLabels(t, seat, ringing, inCall)).toMatchObject({ status, tone, ringing, inCall });
  });

  it('fixed labels, items enabled by state, and the record read back', () => {
    const r = trayLabels(t, 'registered', false, true);
    expect(r).toMatchObject({ tooltip: 'VYN Softphone', show: 'Open VYN Softphone', mini: 'Show mini window', answer: 'Answer', end: 'Hang up', mute: 'Mute', quit: 'Quit' });
    const items = trayItems(r).map((x) => ('separator' in x ? '-' : `${x.id}:${x.enabled ? 1 : 0}`));
    expect(items).toEqual(['show:1', 'mini:1', '-', 'answer:0', 'end:1', 'mute:1', '-', 'quit:1']);
    expect(trayItems(trayLabels(t, 'registered', true, false)).filter((x) => !('separator' in x) && x.enabled).map((x) => ('id' in x ? x.id : ''))).toEqual(['show', 'answer', 'end', 'quit']);
    expect(readTrayLabels(r)).toEqual(r);
    expect(readTrayLabels({ ...r, ringing: 'no' })).toBeNull();
  });

  it('focus moves to the next enabled item, wrapping and skipping disabled ones', () => {
    const enabled = [true, false, true, false, true];
    expect(nextEnabled(enabled, 0, -1)).toBe(4);
    expect(nextEnabled(enabled, 4, 1)).toBe(0);
    expect(nextEnabled(enabled, 0, 1)).toBe(2);
    expect(nextEnabled([false, false], 0, 1)).toBe(-1);
  });
});
