// Global-shortcut accelerators on the settings page: recording one from a key press (by physical
// key, so the layout does not matter), showing and speaking one, and the page's own checks.

export const SHORTCUT_ACTIONS = ['answer', 'end', 'mute', 'hold', 'transfer'] as const;
export type ShortcutAction = (typeof SHORTCUT_ACTIONS)[number];
export type BindingError = 'Conflict' | 'Invalid' | 'Unsupported';

export interface ShortcutBinding {
  action: ShortcutAction;
  accelerator: string | null;
  registered: boolean;
  error: BindingError | null;
}

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'AltGraph', 'OS']);
const NAMED_CODES: Record<string, string> = {
  Space: 'Space',
  Enter: 'Enter',
  Tab: 'Tab',
  Backspace: 'Backspace',
  Delete: 'Delete',
  Insert: 'Insert',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Minus: '-',
  Equal: '=',
  Comma: ',',
  Period: '.',
  Slash: '/',
  Semicolon: ';',
  Quote: "'",
  Backquote: '`',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
};

function keyOfCode(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1] as string;
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1] as string;
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  return NAMED_CODES[code] ?? null;
}

/** The accelerator a key press gives; null while only modifiers are down or the key has no name. */
export function recordAccelerator(press: KeyPress): string | null {
  if (MODIFIER_KEYS.has(press.key)) return null;
  const key = keyOfCode(press.code);
  if (key === null) return null;
  const parts: string[] = [];
  if (press.ctrlKey) parts.push('Control');
  if (press.altKey) parts.push('Alt');
  if (press.shiftKey) parts.push('Shift');
  if (press.metaKey) parts.push('Super');
  return [...parts, key].join('+');
}

export function hasModifier(accelerator: string): boolean {
  return /(^|\+)(Control|Alt|Shift|Super|CommandOrControl)\+/.test(accelerator);
}

const SHOWN: Record<string, [mac: string, other: string]> = {
  commandorcontrol: ['⌘', 'Ctrl'],
  control: ['⌃', 'Ctrl'],
  alt: ['⌥', 'Alt'],
  shift: ['⇧', 'Shift'],
  super: ['⌘', 'Win'],
};

const SPOKEN: Record<string, [mac: string, other: string]> = {
  commandorcontrol: ['sp.key.command', 'sp.key.control'],
  control: ['sp.key.control', 'sp.key.control'],
  alt: ['sp.key.option', 'sp.key.alt'],
  shift: ['sp.key.shift', 'sp.key.shift'],
  super: ['sp.key.command', 'sp.key.windows'],
};

const bare = (part: string) => part.replace(/^(Key|Digit)(?=[A-Za-z0-9]$)/, '');

export function showAccelerator(accelerator: string, mac: boolean): string {
  const parts = accelerator.split('+').map((p) => SHOWN[p.toLowerCase()]?.[mac ? 0 : 1] ?? bare(p));
  return parts.join(mac ? '' : '+');
}

export function speakAccelerator(accelerator: string, mac: boolean, t: (key: string) => string): string {
  return accelerator
    .split('+')
    .map((p) => {
      const key = SPOKEN[p.toLowerCase()]?.[mac ? 0 : 1];
      return key ? t(key) : bare(p);
    })
    .join(' ');
}

export function isMac(nav: { platform?: string; userAgent?: string } = globalThis.navigator ?? {}): boolean {
  return (nav.platform || nav.userAgent || '').includes('Mac');
}

/** Another action bound to what shows the same on a non-Mac ("CommandOrControl" and "Control" are one). */
export function duplicateOf(bindings: readonly ShortcutBinding[], action: ShortcutAction, accelerator: string): ShortcutAction | null {
  const shown = showAccelerator(accelerator, false);
  return bindings.find((b) => b.action !== action && b.accelerator !== null && showAccelerator(b.accelerator, false) === shown)?.action ?? null;
}

/** The host's binding list; anything unreadable is left out. */
export function readBindings(value: unknown): ShortcutBinding[] {
  if (!Array.isArray(value)) return [];
  const out: ShortcutBinding[] = [];
  for (const element of value) {
    const o = element && typeof element === 'object' ? (element as Record<string, unknown>) : null;
    const action = o?.action;
    if (!o || typeof action !== 'string' || !(SHORTCUT_ACTIONS as readonly string[]).includes(action)) continue;
    const error = o.error === 'Conflict' || o.error === 'Invalid' || o.error === 'Unsupported' ? o.error : null;
    out.push({ action: action as ShortcutAction, accelerator: typeof o.accelerator === 'string' && o.accelerator !== '' ? o.accelerator : null, registered: o.registered === true, error });
  }
  return out;
}
