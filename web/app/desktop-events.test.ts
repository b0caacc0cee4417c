import { describe, expect, it } from 'vitest';
import {
  acceptIncomingCall,
  acceptLink,
  acceptMeetingLink,
  acceptNotificationAction,
  acceptShortcut,
  acceptTrayAction,
  bindingKind,
  ShortcutBindingError,
} from './desktop-events';
import { isAccelerator } from './accelerator';

describe('desktop event payload filters', () => {
  it.each<[string, (p: unknown) => unknown, unknown, unknown]>([
    ['launch link', acceptLink, 'tovra://softphone?host=a.example', 'tovra://softphone?host=a.example'],
    ['launch link empty', acceptLink, '', undefined],
    ['launch link object', acceptLink, { link: 'x' }, undefined],
    ['meeting link', acceptMeetingLink, { token: 't1', host: 'm.example' }, { token: 't1', host: 'm.example' }],
    ['meeting link empty token', acceptMeetingLink, { token: '', host: 'm' }, undefined],
    ['meeting link numeric host', acceptMeetingLink, { token: 't', host: 5 }, { token: 't', host: null }],
    ['incoming call', acceptIncomingCall, { callId: 'c1', party: 'Ann' }, { callId: 'c1', party: 'Ann' }],
    ['incoming call party not text', acceptIncomingCall, { callId: 'c1', party: 3 }, { callId: 'c1', party: '' }],
    ['incoming call without id', acceptIncomingCall, { party: 'x' }, undefined],
    ['notification answer', acceptNotificationAction, { action: 'answer', callId: 'c' }, { action: 'answer', callId: 'c' }],
    ['notification decline', acceptNotificationAction, { action: 'decline', callId: 'c' }, { action: 'decline', callId: 'c' }],
    ['notification other', acceptNotificationAction, { action: 'snooze', callId: 'c' }, { action: 'open', callId: 'c' }],
    ['notification without id', acceptNotificationAction, { action: 'answer', callId: 7 }, undefined],
    ['shortcut', acceptShortcut, { action: 'hold' }, 'hold'],
    ['shortcut unknown', acceptShortcut, { action: 'mini' }, undefined],
    ['tray', acceptTrayAction, { action: 'mini' }, 'mini'],
    ['tray unknown', acceptTrayAction, { action: 'hold' }, undefined],
    ['tray not an object', acceptTrayAction, 'mini', undefined],
  ])('%s', (_name, accept, payload, expected) => {
    expect(accept(payload)).toEqual(expected);
  });
});

describe('shortcut binding errors', () => {
  it.each([
    ['Conflict', 'Conflict'], ['Invalid', 'Invalid'], ['Unsupported', 'Unsupported'],
    ['conflict', 'Unsupported'], ['Conflict ', 'Unsupported'], [{ code: 1 }, 'Unsupported'],
  ])('%j -> %s', (failure, kind) => {
    expect(bindingKind(failure)).toBe(kind);
  });

  it('names action, accelerator and kind', () => {
    const error = new ShortcutBindingError('mute', 'Control+M', 'Conflict');
    expect(error.message).toBe('global shortcut mute -> Control+M: Conflict');
    expect(error.name).toBe('ShortcutBindingError');
  });
});

describe('accelerator form', () => {
  it.each([
    ['CommandOrControl+Shift+M', true], ['F12', true], ['Alt+Space', true], ['Control+/', true],
    ['Meta+M', false], ['Control+', false], ['Control+F123', true], ['', false], ['Shift+Esc', true], ['Control+!', false], ['Control+Shift', true], ['Shift+Control+Shift+', false],
  ])('%s', (text, ok) => {
    expect(isAccelerator(text)).toBe(ok);
  });
});
