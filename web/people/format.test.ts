import { describe, expect, it } from 'vitest';
import {
  dayKind,
  dayLabel,
  digitKey,
  displayNumber,
  displayNumberWhileTyping,
  duration,
  firstName,
  initial,
  initials,
  looksLikePhoneNumber,
  recentsTimeLabel,
  relativeTime,
  shortName,
  sipUserPart,
  strictDialable,
  trimmedOrNothing,
} from './format';

// Dates are read in a fixed zone, so day boundaries do not depend on the machine.
process.env.TZ = 'America/Sao_Paulo';
const at = (iso: string) => Date.parse(iso);
const secs = (iso: string) => Math.floor(Date.parse(iso) / 1000);

describe('SIP user part and digit key', () => {
  it.each([
    ['sip:%2B5511987654321@pbx.example', '+5511987654321'],
    ['  SIPS:1001@pbx;transport=tls ', '1001'],
    ['<sip:ana@pbx>', '<sip:ana@pbx>'],
    ['sip:2002;user=phone', '2002'],
    ['sip:3003', '3003'],
    ['tel:+5511987654321', 'tel:+5511987654321'],
    [' 1001 ', '1001'],
    ['sip:%E0%A4%A@pbx', '%E0%A4%A'],
  ])('%j -> %j', (text, user) => expect(sipUserPart(text)).toBe(user));

  it('keeps only digits', () => {
    expect(digitKey('+55 (11) 98765-4321')).toBe('5511987654321');
    expect(digitKey('abc')).toBe('');
  });
});

describe('display number', () => {
  it.each([
    ['sip:%2B5511987654321@pbx.example', '+55 11 98765-4321'],
    ['tel:+5511987654321', '+55 11 98765-4321'],
    ['551133334444', '+55 11 3333-4444'],
    ['+1 212 555 0100', '+1 212 555 0100'],
    ['1001', '1001'],
    ['sip:1001@pbx', '1001'],
    ['+55 11 98765 4321', '+55 11 98765-4321'],
  ])('%j -> %j', (text, shown) => expect(displayNumber(text)).toBe(shown));

  it.each([
    ['5511987654321', '+55 11 98765-4321'],
    ['+551133334444', '+55 11 3333-4444'],
    ['55119876', '55119876'],
    ['+55 11 98765', '+55 11 98765'],
  ])('while typing %j -> %j', (raw, shown) => expect(displayNumberWhileTyping(raw)).toBe(shown));
});

describe('number tests', () => {
  it.each([
    ['+55 (11) 98765-4321', '+5511987654321'],
    [' 11.3333.4444 ', '1133334444'],
    ['1001 ext 12', null],
    ['', null],
    ['+', null],
    ['123456789012345678901', null],
    ['12345678901234567890', '12345678901234567890'],
  ])('strict dialable %j -> %j', (text, out) => expect(strictDialable(text)).toBe(out));

  it.each([
    ['123', true],
    ['+55 (11) 9876-5432', true],
    ['12', false],
    ['*97', false],
    ['abc', false],
    ['  +1 2 ', true],
  ])('looks like a phone number %j -> %j', (text, out) => expect(looksLikePhoneNumber(text)).toBe(out));

  it('trimmed or nothing', () => {
    expect(trimmedOrNothing('  a ')).toBe('a');
    expect(trimmedOrNothing('   ')).toBeNull();
  });
});

describe('names', () => {
  it.each([
    ['ana', 'A'],
    ['  élise', 'É'],
    ['+55 11', null],
    ['1001', null],
    ['*97', null],
    ['#1', null],
    ['', null],
  ])('initial of %j is %j', (name, out) => expect(initial(name)).toBe(out));

  it.each([
    ['Ana Maria Souza', 'AS'],
    ['ana', 'AN'],
    ['+55 (11) 9876-5432', '32'],
    ['-', '?'],
    ['', '?'],
    ['  ', '?'],
    ['(  )', '?'],
    ['Ana - Souza', 'AS'],
    ['"Zé" (Silva)', 'ZS'],
    ['1001', '01'],
    ['Room 12', 'R1'],
    ['Å', 'Å'],
  ])('initials of %j are %j', (name, out) => expect(initials(name)).toBe(out));

  it('first and short names', () => {
    expect(firstName('  Ana Maria ')).toBe('Ana');
    expect(firstName('Ana')).toBe('Ana');
    expect(shortName('Ana Maria de Souza Lima')).toBe('Ana Maria de Souza Lima');
    expect(shortName('Ana Maria de Souza Lima Cardoso')).toBe('Ana');
  });
});

describe('duration', () => {
  it.each([
    [0, '00:00'],
    [59.9, '00:59'],
    [61, '01:01'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [36_061, '10:01:01'],
    [-5, '00:00'],
    [Number.NaN, '00:00'],
  ])('%j seconds -> %j', (s, out) => expect(duration(s)).toBe(out));
});

describe('days and times', () => {
  const now = at('2026-12-13T15:00:00-03:00');

  it.each([
    ['2026-12-13T00:00:00-03:00', 'today'],
    ['2026-12-13T23:59:00-03:00', 'today'],
    ['2026-12-12T23:59:00-03:00', 'yesterday'],
    ['2026-12-12T00:00:00-03:00', 'yesterday'],
    ['2026-12-11T23:59:00-03:00', 'date'],
  ])('day kind of %s is %s', (iso, kind) => expect(dayKind(secs(iso), now).kind).toBe(kind));

  it.each([
    ['en', '2026-12-13T09:05:00-03:00', '09:05 AM'],
    ['pt-BR', '2026-12-13T21:05:00-03:00', '21:05'],
    ['en', '2026-12-12T10:00:00-03:00', 'yesterday'],
    ['pt-BR', '2026-12-12T10:00:00-03:00', 'ontem'],
    ['en', '2026-12-09T10:00:00-03:00', 'Wed'],
    ['pt-BR', '2026-12-09T10:00:00-03:00', 'qua'],
    ['en', '2026-12-06T10:00:00-03:00', 'Dec 06'],
    ['pt-BR', '2026-12-06T10:00:00-03:00', '06 de dez'],
  ] as const)('recents label in %s of %s is %j', (locale, iso, out) => {
    const word = locale === 'en' ? 'Yesterday' : 'Ontem';
    expect(recentsTimeLabel(secs(iso), locale, word, now)).toBe(out);
  });

  it.each([
    ['en', '2026-12-13T08:00:00-03:00', 'Today'],
    ['en', '2026-12-12T08:00:00-03:00', 'Yesterday'],
    ['en', '2026-12-01T08:00:00-03:00', 'Dec 1'],
    ['pt-BR', '2026-12-01T08:00:00-03:00', '1 de dez.'],
  ] as const)('day label in %s of %s is %j', (locale, iso, out) => {
    expect(dayLabel(secs(iso), locale, { today: 'Today', yesterday: 'Yesterday' }, now)).toBe(out);
  });

  it.each([
    ['en', 30, 'this minute'],
    ['en', 90, '1 minute ago'],
    ['en', 3 * 3600, '3 hours ago'],
    ['en', 36 * 3600, 'yesterday'],
    ['en', 40 * 86_400, 'last month'],
    ['en', 400 * 86_400, 'last year'],
    ['pt-BR', 36 * 3600, 'ontem'],
    ['pt-BR', 30, 'este minuto'],
    ['en', -120, 'this minute'],
  ] as const)('relative time in %s, %i s ago: %j', (locale, ago, out) => {
    expect(relativeTime(new Date(now - ago * 1000).toISOString(), locale, now)).toBe(out);
  });
});
