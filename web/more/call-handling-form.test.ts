import { describe, expect, it } from 'vitest';
import type { CallSettings, Forwarding } from '../desktop/seat-records';
import {
  dndChanged,
  dndErrorShown,
  dndFormOf,
  dndInvalid,
  dndSaveArgs,
  forwardedCount,
  forwardingChange,
  forwardingFormOf,
  forwardingInvalid,
  toggleRule,
  type DndForm,
} from './call-handling-form';

const settings = (over: Partial<CallSettings> = {}): CallSettings => ({ revision: 3, dnd: true, dndMode: 'busy', dndDestination: null, callWaiting: true, ...over });
const forwarding = (over: Partial<Forwarding> = {}): Forwarding => ({
  forwardUnconditional: null,
  forwardBusy: null,
  forwardNoAnswer: null,
  forwardNoAnswerSeconds: 20,
  ...over,
});

describe('do-not-disturb form', () => {
  it('starts from the record, busy and empty without one', () => {
    expect(dndFormOf(null)).toEqual({ mode: 'busy', destination: '' });
    expect(dndFormOf(settings({ dndMode: 'forward', dndDestination: '2001' }))).toEqual({ mode: 'forward', destination: '2001' });
  });

  it.each<[string, DndForm, CallSettings | null, { invalid: boolean; error: boolean; changed: boolean; sends: { mode: string; destination: string | null } }]>([
    ['no record: nothing changed', { mode: 'voicemail', destination: '' }, null, { invalid: false, error: false, changed: false, sends: { mode: 'voicemail', destination: null } }],
    ['forward to busy drops the destination', { mode: 'busy', destination: '2001' }, settings({ dndMode: 'forward', dndDestination: '2001' }), { invalid: false, error: false, changed: true, sends: { mode: 'busy', destination: null } }],
    ['forward with an empty field: invalid, no error', { mode: 'forward', destination: '  ' }, settings(), { invalid: true, error: false, changed: true, sends: { mode: 'forward', destination: null } }],
    ['two digits show the error', { mode: 'forward', destination: '12' }, settings(), { invalid: true, error: true, changed: true, sends: { mode: 'forward', destination: '12' } }],
    ['a third digit clears it', { mode: 'forward', destination: '123' }, settings(), { invalid: false, error: false, changed: true, sends: { mode: 'forward', destination: '123' } }],
    ['plus, spaces, parentheses and hyphen are sent trimmed', { mode: 'forward', destination: '  +55 (11) 9876-5432 ' }, settings(), { invalid: false, error: false, changed: true, sends: { mode: 'forward', destination: '+55 (11) 9876-5432' } }],
    ['the same destination with blanks is no change', { mode: 'forward', destination: ' 2001 ' }, settings({ dndMode: 'forward', dndDestination: '2001' }), { invalid: false, error: false, changed: false, sends: { mode: 'forward', destination: '2001' } }],
    ['busy ignores a typed destination', { mode: 'busy', destination: '999' }, settings(), { invalid: false, error: false, changed: false, sends: { mode: 'busy', destination: null } }],
    ['voicemail compares the destination too', { mode: 'voicemail', destination: '' }, settings({ dndMode: 'voicemail', dndDestination: '2001' }), { invalid: false, error: false, changed: true, sends: { mode: 'voicemail', destination: null } }],
  ])('%s', (_name, form, record, expected) => {
    expect({ invalid: dndInvalid(form), error: dndErrorShown(form), changed: dndChanged(form, record), sends: dndSaveArgs(form) }).toEqual(expected);
  });
});

describe('forwarding form', () => {
  it.each<[string, Forwarding, (f: ReturnType<typeof forwardingFormOf>, r: Forwarding) => ReturnType<typeof forwardingFormOf>, { invalid: boolean; change: Partial<Forwarding> }]>([
    ['untouched: nothing to send', forwarding({ forwardBusy: '2001' }), (f) => f, { invalid: false, change: {} }],
    ['"Always" on without a target: invalid, nothing sent', forwarding(), (f, r) => toggleRule(f, r, 'forwardUnconditional', true), { invalid: true, change: {} }],
    ['a rule turned off is sent as null', forwarding({ forwardBusy: '2001' }), (f, r) => toggleRule(f, r, 'forwardBusy', false), { invalid: false, change: { forwardBusy: null } }],
    ['off then on again brings the record back', forwarding({ forwardBusy: '2001' }), (f, r) => toggleRule(toggleRule(f, r, 'forwardBusy', false), r, 'forwardBusy', true), { invalid: false, change: {} }],
    ['a typed target is sent trimmed', forwarding(), (f) => ({ ...f, values: { ...f.values, forwardUnconditional: ' *97 ' } }), { invalid: false, change: { forwardUnconditional: '*97' } }],
    ['ring time alone while no-answer is off: nothing', forwarding(), (f) => ({ ...f, seconds: 45 }), { invalid: false, change: {} }],
    ['ring time alone while no-answer is on', forwarding({ forwardNoAnswer: '2002' }), (f) => ({ ...f, seconds: 45 }), { invalid: false, change: { forwardNoAnswerSeconds: 45 } }],
    ['no-answer turned on with a target and a ring time', forwarding(), (f) => ({ ...f, seconds: 10, values: { ...f.values, forwardNoAnswer: '2002' } }), { invalid: false, change: { forwardNoAnswer: '2002', forwardNoAnswerSeconds: 10 } }],
    ['an invalid target among valid ones', forwarding(), (f) => ({ ...f, values: { ...f.values, forwardBusy: '2001', forwardNoAnswer: '12' } }), { invalid: true, change: { forwardBusy: '2001', forwardNoAnswer: '12' } }],
  ])('%s', (_name, record, edit, expected) => {
    const form = edit(forwardingFormOf(record), record);
    expect({ invalid: forwardingInvalid(form), change: forwardingChange(form, record) }).toEqual(expected);
  });

  it('toggling clears the touched flag; the summary counts rules with a target', () => {
    const record = forwarding({ forwardUnconditional: '2001', forwardNoAnswer: '2002' });
    const touched = { ...forwardingFormOf(record), touched: { forwardUnconditional: true, forwardBusy: true, forwardNoAnswer: false } };
    expect(toggleRule(touched, record, 'forwardBusy', true).touched).toEqual({ forwardUnconditional: true, forwardBusy: false, forwardNoAnswer: false });
    expect(forwardedCount(record)).toBe(2);
    expect(forwardedCount(forwarding())).toBe(0);
  });
});
