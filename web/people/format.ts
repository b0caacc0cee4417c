// The shared forms of numbers, names, durations, days and times, so every screen shows them alike.
import type { Locale } from '../i18n/text';

/** The user part of a SIP URI, percent-decoded; other texts come back trimmed. */
export function sipUserPart(text: string): string {
  const trimmed = text.trim();
  const m = /^sips?:/i.exec(trimmed);
  if (!m) return trimmed;
  const rest = trimmed.slice(m[0].length);
  const end = rest.search(/[@;>]/);
  const user = end < 0 ? rest : rest.slice(0, end);
  try {
    return decodeURIComponent(user);
  } catch {
    // A broken escape still has to show; it shows as written.
    return user;
  }
}

export function digitKey(text: string): string {
  return text.replace(/[^0-9]/g, '');
}

const BR_NUMBER = /^\+?55(\d{2})(9?\d{4})(\d{4})$/;

export function displayNumber(text: string): string {
  const user = sipUserPart(text);
  const m = BR_NUMBER.exec(user.replace(/[^0-9+]/g, ''));
  if (!m) return user;
  return `+55 ${m[1]} ${m[2]}-${m[3]}`;
}

export function displayNumberWhileTyping(raw: string): string {
  return /^\+?55\d{10,11}$/.test(raw) ? displayNumber(raw) : raw;
}

export function strictDialable(text: string): string | null {
  const cleaned = text.trim().replace(/[\s().-]/g, '');
  return /^\+?\d{1,20}$/.test(cleaned) ? cleaned : null;
}

export function looksLikePhoneNumber(text: string): boolean {
  return /^\+?\d[\d\s()-]{2,}$/.test(text.trim());
}

export function trimmedOrNothing(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

export function initial(name: string, locale?: Locale): string | null {
  const trimmed = name.trim();
  if (trimmed === '' || /^[+0-9*#]/.test(trimmed)) return null;
  const first = [...trimmed][0] as string;
  return first.toLocaleUpperCase(locale);
}

const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

export function initials(name: string, locale?: Locale): string {
  const text = name.trim().replace(/\s+/g, ' ');
  if (text === '') return '?';
  if (/^[0-9 +()-]+$/.test(text)) {
    const digits = digitKey(text);
    return digits === '' ? '?' : digits.slice(-2);
  }
  const words = text.split(' ').filter((w) => LETTER_OR_DIGIT.test(w));
  if (words.length === 0) return '?';
  const kept = (w: string) => [...w].filter((c) => LETTER_OR_DIGIT.test(c));
  if (words.length === 1) {
    const two = kept(words[0] as string).slice(0, 2).join('');
    return two === '' ? '?' : two.toLocaleUpperCase(locale);
  }
  const a = kept(words[0] as string)[0] ?? '';
  const b = kept(words[words.length - 1] as string)[0] ?? '';
  return `${a}${b}`.toLocaleUpperCase(locale);
}

export function firstName(name: string): string {
  const trimmed = name.trim();
  return trimmed.split(' ')[0] ?? trimmed;
}

export function shortName(name: string): string {
  return name.length <= 24 ? name : firstName(name);
}

const two = (n: number) => String(n).padStart(2, '0');

export function duration(seconds: number): string {
  const whole = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

export type DayKind = { kind: 'today' } | { kind: 'yesterday' } | { kind: 'date'; date: Date; days: number };

function midnight(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/** Calendar days between today and the time, counted from local midnights. */
export function daysAgo(unixSeconds: number, nowMs: number): number {
  return Math.round((midnight(nowMs) - midnight(unixSeconds * 1000)) / 86_400_000);
}

export function dayKind(unixSeconds: number, nowMs: number): DayKind {
  const days = daysAgo(unixSeconds, nowMs);
  if (days <= 0) return { kind: 'today' };
  if (days === 1) return { kind: 'yesterday' };
  return { kind: 'date', date: new Date(unixSeconds * 1000), days };
}

// Building a formatter costs far more than using one; long lists format thousands of times.
const formatters = new Map<string, Intl.DateTimeFormat>();
export function dateFormat(locale: Locale, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale} ${JSON.stringify(options)}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, f);
  }
  return f;
}

export function clockTime(ms: number, locale: Locale): string {
  return dateFormat(locale, { hour: '2-digit', minute: '2-digit' }).format(new Date(ms));
}

const withoutDots = (text: string) => text.replace(/\./g, '');

export function recentsTimeLabel(unixSeconds: number, locale: Locale, yesterdayWord: string, nowMs: number): string {
  const days = daysAgo(unixSeconds, nowMs);
  const date = new Date(unixSeconds * 1000);
  if (days <= 0) return clockTime(date.getTime(), locale);
  if (days === 1) return yesterdayWord.toLocaleLowerCase(locale);
  if (days <= 6) return withoutDots(dateFormat(locale, { weekday: 'short' }).format(date));
  return withoutDots(dateFormat(locale, { day: '2-digit', month: 'short' }).format(date));
}

/** The day heading of the voicemail list and the person history. */
export function dayLabel(unixSeconds: number, locale: Locale, words: { today: string; yesterday: string }, nowMs: number): string {
  const kind = dayKind(unixSeconds, nowMs);
  if (kind.kind === 'today') return words.today;
  if (kind.kind === 'yesterday') return words.yesterday;
  return dateFormat(locale, { day: 'numeric', month: 'short' }).format(kind.date);
}

const UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
  ['year', 31_536_000],
  ['month', 2_592_000],
  ['day', 86_400],
  ['hour', 3_600],
  ['minute', 60],
];

export function relativeTime(iso: string, locale: Locale, nowMs: number): string {
  const format = new Intl.RelativeTimeFormat(locale, { numeric: 'auto' });
  const at = Date.parse(iso);
  const seconds = Number.isFinite(at) ? Math.max(0, Math.round((nowMs - at) / 1000)) : 0;
  for (const [unit, size] of UNITS) {
    if (seconds >= size) return format.format(-Math.floor(seconds / size), unit);
  }
  return format.format(0, 'minute');
}
