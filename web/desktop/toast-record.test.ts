import { describe, expect, it } from 'vitest';
import { newLeg, type CallLeg } from '../calls/call-leg';
import { translate } from '../i18n/text';
import type { CallerContext } from '../people/contact-entry';
import { lastInteractionLine } from './caller-context';
import { ringingRecord, sameSnapshot, type CallerFacts, type ToastSnapshot } from './toast-record';

function leg(fields: Partial<CallLeg> = {}): CallLeg {
  return newLeg({ id: 'r-1', remote: 'sip:3001@pbx.test', direction: 'inbound', phase: 'incoming', startedAt: 0, ...fields });
}

const context = (name: string | null, last: CallerContext['lastInteraction'] = null): CallerContext => ({
  number: '3001',
  contact: name ? { id: 'k', displayName: name, source: 'contact' } : null,
  lastInteraction: last,
});

describe('ringing record', () => {
  it.each<[string, Partial<CallLeg>, CallerFacts, { name: string; number: string | null; company: string | null }]>([
    ['display name first', { displayName: 'Dora' }, { person: { name: 'Dora Lima', company: 'Acme' }, context: context('D.') }, { name: 'Dora', number: '3001', company: 'Acme' }],
    ['then the directory person', {}, { person: { name: 'Dora Lima', company: null }, context: context('D.') }, { name: 'Dora Lima', number: '3001', company: null }],
    ['then the caller context', {}, { context: context('Dora from sales') }, { name: 'Dora from sales', number: '3001', company: null }],
    ['then the formatted number, shown once', { remote: 'sip:+5511912345678@pbx.test' }, {}, { name: '+55 11 91234-5678', number: null, company: null }],
    ['an empty number is an unknown caller', { remote: '' }, {}, { name: 'Unknown caller', number: null, company: null }],
    ['a blank display name does not count', { displayName: '  ' }, {}, { name: '3001', number: null, company: null }],
    ['the leg department before the person company', { department: 'Sales' }, { person: { name: 'Dora', company: 'Acme' } }, { name: 'Dora', number: '3001', company: 'Sales' }],
  ])('%s', (_, fields, facts, want) => {
    const record = ringingRecord(leg(fields), null, 'Unknown caller', facts);
    expect({ name: record.name, number: record.number, company: record.company }).toEqual(want);
  });

  it('carries silence, photo and last line; never offers the AI hand-off', () => {
    const record = ringingRecord(leg(), 'r-1', 'Unknown caller', { photo: 'data:image/png;base64,AA', lastLine: 'Last call 2 hours ago' });
    expect(record).toMatchObject({ id: 'r-1', silenced: true, photo: 'data:image/png;base64,AA', lastLine: 'Last call 2 hours ago', briefing: null, agents: false });
    expect(ringingRecord(leg(), 'r-2', 'Unknown caller').silenced).toBe(false);
  });

  it('carries the directory department and the person presence; none without them', () => {
    const dept = { id: 'd-1', name: 'Sales', color: 'teal', icon: 'chart' };
    const record = ringingRecord(leg(), null, 'Unknown caller', { person: { name: 'Dora', company: null, presence: 'on-call' }, dept });
    expect(record).toMatchObject({ dept, presence: 'on-call' });
    const bare = ringingRecord(leg(), null, 'Unknown caller', { person: { name: 'Dora', company: null, presence: null } });
    expect(bare.dept).toBeNull();
    expect('presence' in bare).toBe(false);
  });

  it('snapshots compare by content, not by the time they were sent', () => {
    const a: ToastSnapshot = { v: 2, at: 1, extension: '201', ringing: ringingRecord(leg(), null, 'Unknown caller') };
    expect(sameSnapshot(a, { ...a, at: 99 })).toBe(true);
    expect(sameSnapshot(a, { ...a, ringing: null })).toBe(false);
  });
});

describe('last interaction line', () => {
  const now = Date.parse('2026-12-14T12:00:00Z');
  const t = (key: string, values?: Record<string, string | number>) => translate('en', key, values);
  it.each([
    ['voicemail', 'Last voicemail 2 hours ago'],
    ['message', 'Last message 2 hours ago'],
    ['call', 'Last call 2 hours ago'],
    ['anything else', 'Last call 2 hours ago'],
  ])('%s', (kind, want) => {
    expect(lastInteractionLine(context(null, { kind, at: '2026-12-14T10:00:00Z', direction: 'inbound' }), t, 'en', now)).toBe(want);
  });

  it('nothing without a context or a last interaction', () => {
    expect(lastInteractionLine(null, t, 'en', now)).toBeNull();
    expect(lastInteractionLine(context('Dora'), t, 'en', now)).toBeNull();
  });
});
