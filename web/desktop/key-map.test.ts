import { describe, expect, it } from 'vitest';
import { keyAction, type KeyContext } from './key-map';

const press = (key: string, mods: Partial<{ ctrl: boolean; meta: boolean; alt: boolean; shift: boolean; inTextField: boolean }> = {}) => ({
  key,
  ctrl: false,
  meta: false,
  alt: false,
  shift: false,
  inTextField: false,
  ...mods,
});

describe('key map', () => {
  it.each<[string, ReturnType<typeof press>, KeyContext, string | null]>([
    ['Ctrl never acts', press('a', { ctrl: true }), 'incoming', null],
    ['Meta never acts', press('m', { meta: true }), 'call', null],
    ['Alt+2 opens a tab anywhere', press('2', { alt: true }), 'idle', 'tab'],
    ['Alt+5 is no tab', press('5', { alt: true }), 'idle', null],
    ['Alt+M mutes in a call', press('m', { alt: true }), 'call', 'mute'],
    ['Alt+H holds in a call', press('H', { alt: true }), 'call', 'hold'],
    ['Alt+E hangs up in a call', press('e', { alt: true }), 'call', 'hangup'],
    ['Alt+Down collapses', press('ArrowDown', { alt: true }), 'call', 'collapse'],
    ['Alt+Up expands', press('ArrowUp', { alt: true }), 'call', 'expand'],
    ['Alt+Shift+M does nothing', press('M', { alt: true, shift: true }), 'call', null],
    ['Alt+M idle does nothing', press('m', { alt: true }), 'idle', null],
    ['? in a text field is help', press('?', { inTextField: true }), 'idle', 'help'],
    ['a in a text field does nothing', press('a', { inTextField: true }), 'incoming', null],
    ['Enter answers', press('Enter'), 'incoming', 'answer'],
    ['A answers', press('A'), 'incoming', 'answer'],
    ['Escape declines', press('Escape'), 'incoming', 'decline'],
    ['d declines', press('d'), 'incoming', 'decline'],
    ['s silences', press('s'), 'incoming', 'silence'],
    ['r reminds', press('r'), 'incoming', 'remind'],
    ['m mutes', press('m'), 'call', 'mute'],
    ['h holds', press('h'), 'call', 'hold'],
    ['t transfers', press('t'), 'call', 'transfer'],
    ['k opens the keypad', press('k'), 'call', 'keypad'],
    ['a adds a call', press('a'), 'call', 'addCall'],
    ['Enter in a call does nothing', press('Enter'), 'call', null],
    ['Shift+E hangs up', press('E', { shift: true }), 'call', 'hangup'],
    ['e alone does nothing', press('e'), 'call', null],
    ['m idle does nothing', press('m'), 'idle', null],
  ])('%s', (_name, input, context, kind) => {
    expect(keyAction(input, context)?.kind ?? null).toBe(kind);
  });

  it('Alt with a digit gives the tab index', () => {
    expect(keyAction(press('4', { alt: true }), 'call')).toEqual({ kind: 'tab', index: 3 });
  });
});
