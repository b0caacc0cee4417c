// Display forms the call screens need: numbers with the default +55 grouping, call durations.
import { userPart } from './call-records';

export function displayNumber(text: string): string {
  const user = userPart(text);
  const reduced = user.replace(/[^\d+]/g, '');
  const m = /^\+?55(\d{2})(9?\d{4})(\d{4})$/.exec(reduced);
  return m ? `+55 ${m[1]} ${m[2]}-${m[3]}` : user;
}

export function displayWhileTyping(raw: string): string {
  return /^\+?55\d{10,11}$/.test(raw) ? displayNumber(raw) : raw;
}

export function duration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${two(m)}:${two(s % 60)}`;
}

/** An optional "+" and 1 to 20 digits once blanks, brackets, dots and dashes are gone. */
export function strictDialable(text: string): string | null {
  const reduced = text.trim().replace(/[\s().-]/g, '');
  return /^\+?\d{1,20}$/.test(reduced) ? reduced : null;
}
