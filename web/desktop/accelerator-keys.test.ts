import { describe, expect, it } from 'vitest';
import { duplicateOf, hasModifier, isMac, readBindings, recordAccelerator, showAccelerator, speakAccelerator, type KeyPress, type ShortcutBinding } from './accelerator-keys';

const press = (code: string, mods: Partial<KeyPress> = {}, key = 'x'): KeyPress => ({ key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });

describe('recording', () => {
  it.each([
    ['Shift+A', press('KeyA', { shiftKey: true }), 'Shift+A'],
    ['A alone', press('KeyA'), 'A'],
    ['all modifiers in order', press('KeyT', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), 'Control+Alt+Shift+Super+T'],
    ['the physical Q on another layout', press('KeyQ', { ctrlKey: true }, 'a'), 'Control+Q'],
    ['a digit', press('Digit7', { altKey: true }, '&'), 'Alt+7'],
    ['F24', press('F24', { ctrlKey: true }), 'Control+F24'],
    ['an arrow', press('ArrowUp', { ctrlKey: true }), 'Control+Up'],
    ['punctuation by code', press('BracketLeft', { ctrlKey: true }), 'Control+['],
    ['Quote', press('Quote', { altKey: true }), "Alt+'"],
    ['Backspace by name', press('Backspace', { ctrlKey: true }), 'Control+Backspace'],
    ['only a modifier', press('ShiftLeft', { shiftKey: true }, 'Shift'), null],
    ['AltGraph', press('AltRight', {}, 'AltGraph'), null],
    ['a code without a name', press('NumpadAdd', { ctrlKey: true }, '+'), null],
    ['F25', press('F25', { ctrlKey: true }), null],
  ])('%s', (_name, p, expected) => {
    expect(recordAccelerator(p)).toBe(expected);
  });

  it.each([
    ['Shift+A', true],
    ['CommandOrControl+Shift+Alt+A', true],
    ['Super+F1', true],
    ['A', false],
    ['F5', false],
  ])('%s has a modifier: %s', (accelerator, expected) => {
    expect(hasModifier(accelerator)).toBe(expected);
  });
});

describe('showing and speaking', () => {
  const t = (key: string) => ({ 'sp.key.command': 'Command', 'sp.key.control': 'Control', 'sp.key.option': 'Option', 'sp.key.alt': 'Alt', 'sp.key.shift': 'Shift', 'sp.key.windows': 'Windows' })[key] ?? key;
  it.each([
    ['CommandOrControl+Shift+Alt+A', 'Ctrl+Shift+Alt+A', '⌘⇧⌥A', 'Control Shift Alt A', 'Command Shift Option A'],
    ['Control+KeyQ', 'Ctrl+Q', '⌃Q', 'Control Q', 'Control Q'],
    ['super+Digit5', 'Win+5', '⌘5', 'Windows 5', 'Command 5'],
    ['Alt+F12', 'Alt+F12', '⌥F12', 'Alt F12', 'Option F12'],
    ['Shift+Keyboard', 'Shift+Keyboard', '⇧Keyboard', 'Shift Keyboard', 'Shift Keyboard'],
  ])('%s', (accelerator, other, mac, spokenOther, spokenMac) => {
    expect(showAccelerator(accelerator, false)).toBe(other);
    expect(showAccelerator(accelerator, true)).toBe(mac);
    expect(speakAccelerator(accelerator, false, t)).toBe(spokenOther);
    expect(speakAccelerator(accelerator, true, t)).toBe(spokenMac);
  });

  it('a Mac is a platform, else a user agent, with "Mac" in it', () => {
    expect([isMac({ platform: 'MacIntel' }), isMac({ platform: '', userAgent: 'Mozilla (Macintosh)' }), isMac({ platform: 'Linux x86_64', userAgent: 'Mac' })]).toEqual([true, true, false]);
  });
});

describe('bindings', () => {
  const bound = (action: ShortcutBinding['action'], accelerator: string | null): ShortcutBinding => ({ action, accelerator, registered: true, error: null });
  const list = [bound('answer', 'CommandOrControl+Shift+A'), bound('end', null), bound('mute', 'Alt+M')];

  it.each([
    ['Control counts as CommandOrControl', 'end', 'Control+Shift+A', 'answer'],
    ['the order of modifiers matters', 'end', 'Control+Alt+Shift+A', null],
    ['its own binding is no duplicate', 'answer', 'Control+Shift+A', null],
    ['another binding', 'hold', 'Alt+M', 'mute'],
  ] as const)('%s', (_name, action, accelerator, expected) => {
    expect(duplicateOf(list, action, accelerator)).toBe(expected);
  });

  it('reads the host list, dropping unknown actions and errors', () => {
    expect(
      readBindings([
        { action: 'answer', accelerator: 'CommandOrControl+Shift+Alt+A', registered: true, error: null },
        { action: 'end', accelerator: '', registered: 'yes', error: 'Conflict' },
        { action: 'dance', accelerator: 'A' },
        { action: 'mute', accelerator: 'Alt+M', registered: false, error: 'Busy' },
        'x',
      ]),
    ).toEqual([
      { action: 'answer', accelerator: 'CommandOrControl+Shift+Alt+A', registered: true, error: null },
      { action: 'end', accelerator: null, registered: false, error: 'Conflict' },
      { action: 'mute', accelerator: 'Alt+M', registered: false, error: null },
    ]);
    expect(readBindings(null)).toEqual([]);
  });
});
