import { describe, expect, it } from 'vitest';
import { updateEnrollment } from './update-enrollment';

const NOW = 1_700_000_000_000;
const session = (base: unknown, accessToken: unknown = 'tok', accessExpiresAt: unknown = NOW + 60_000) => ({ base, session: { accessToken, accessExpiresAt } });

describe('update enrolment feed', () => {
  it.each<[string, ReturnType<typeof session> | null, { base: string; accessToken: string } | null]>([
    ['no session', null, null],
    ['no base', session(undefined), null],
    ['a plain https origin', session('https://acme.vyn.test'), { base: 'https://acme.vyn.test', accessToken: 'tok' }],
    ['a trailing slash', session('https://acme.vyn.test/'), { base: 'https://acme.vyn.test', accessToken: 'tok' }],
    ['an explicit port is kept', session('http://127.0.0.1:3410'), { base: 'http://127.0.0.1:3410', accessToken: 'tok' }],
    ['a path segment', session('https://acme.vyn.test/api'), null],
    ['a query', session('https://acme.vyn.test/?x=1'), null],
    ['an empty query', session('https://acme.vyn.test/?'), null],
    ['a fragment', session('https://acme.vyn.test/#x'), null],
    ['credentials', session('https://user:pw@acme.vyn.test'), null],
    ['a user name alone', session('https://user@acme.vyn.test'), null],
    ['another scheme', session('ftp://acme.vyn.test'), null],
    ['not a URL', session('acme.vyn.test'), null],
    ['an empty token', session('https://acme.vyn.test', '  '), null],
    ['a token with a line feed', session('https://acme.vyn.test', 'a\nb'), null],
    ['a token with a carriage return', session('https://acme.vyn.test', 'a\rb'), null],
    ['an expired token', session('https://acme.vyn.test', 'tok', NOW - 1), null],
    ['a token expiring now', session('https://acme.vyn.test', 'tok', NOW), null],
    ['no expiry', session('https://acme.vyn.test', 'tok', null), null],
    ['the token passes untrimmed', session('https://acme.vyn.test', ' tok '), { base: 'https://acme.vyn.test', accessToken: ' tok ' }],
  ])('%s', (_name, stored, expected) => {
    expect(updateEnrollment(stored, NOW)).toEqual(expected);
  });
});
