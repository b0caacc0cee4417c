// The accelerator text form: modifiers joined by "+", then one key.
const MODIFIERS = new Set(['CommandOrControl', 'Control', 'Alt', 'Shift', 'Super']);
const NAMED_KEYS = new Set(['Space', 'Enter', 'Tab', 'Up', 'Down', 'Left', 'Right', 'Home', 'End', 'PageUp', 'PageDown']);
const CHAR_KEY = /^[A-Za-z0-9`'\-=,./;[\]\\]+$/;

export function isAccelerator(text: string): boolean {
  const parts = text.split('+');
  const key = parts.pop();
  if (!key || !parts.every((m) => MODIFIERS.has(m))) return false;
  return NAMED_KEYS.has(key) || /^F\d{1,2}$/.test(key) || CHAR_KEY.test(key);
}
