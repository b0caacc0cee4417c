import { describe, expect, it } from 'vitest';
import { companyHostOf, connectHostOf, enrolmentTokenOf, innerLink, serviceRedeemToken } from './links';

const TOKEN = 'Abc_1234~.-x';

describe('link forms', () => {
  it.each<[string, string, string | null, string | null, string | null]>([
    ['company-host link', 'tovra://softphone?host=Acme.Example.com', 'acme.example.com', null, null],
    ['company-host link with port', 'tovra://softphone?host=127.0.0.1:3410', '127.0.0.1:3410', null, null],
    ['company-host link with a slash', 'tovra://softphone?host=acme.example.com/x', null, null, null],
    ['company-host link with @', 'tovra://softphone?host=a@b.example', null, null, null],
    ['company-host link empty', 'tovra://softphone?host=', null, null, null],
    ['enrolment link', `https://acme.example.com/softphone/enroll/${TOKEN}`, 'acme.example.com', TOKEN, null],
    ['enrolment link, trailing slash', `https://acme.example.com/softphone/enroll/${TOKEN}/`, 'acme.example.com', TOKEN, null],
    ['enrolment link over http with port', `http://127.0.0.1:3410/softphone/enroll/${TOKEN}`, '127.0.0.1:3410', TOKEN, null],
    ['token of 7 characters', 'https://acme.example.com/softphone/enroll/abcdefg', null, null, null],
    ['token of 256 characters', `https://a.example/softphone/enroll/${'x'.repeat(256)}`, 'a.example', 'x'.repeat(256), null],
    ['token of 257 characters', `https://a.example/softphone/enroll/${'x'.repeat(257)}`, null, null, null],
    ['with a user name', `https://bob@acme.example.com/softphone/enroll/${TOKEN}`, null, null, null],
    ['path under /i/', `https://acme.example.com/i/${TOKEN}`, null, null, null],
    ['other path', `https://acme.example.com/enroll/${TOKEN}`, null, null, null],
    ['ftp', `ftp://acme.example.com/softphone/enroll/${TOKEN}`, null, null, null],
    ['whitespace inside', `https://acme.example.com/softphone/enroll/${TOKEN} x`, null, null, null],
    ['surrounding blanks are trimmed', `  https://acme.example.com/softphone/enroll/${TOKEN}  `, 'acme.example.com', TOKEN, null],
    ['too long', `https://acme.example.com/softphone/enroll/${TOKEN}?pad=${'p'.repeat(2048)}`, null, null, null],
    ['connect host', `https://acme.example.com/softphone/enroll/${TOKEN}?connectHost=10.1.2.3`, 'acme.example.com', TOKEN, '10.1.2.3'],
    ['connect host localhost', `https://acme.example.com/softphone/enroll/${TOKEN}?connectHost=localhost`, 'acme.example.com', TOKEN, null],
    ['connect host out of range', `https://acme.example.com/softphone/enroll/${TOKEN}?connectHost=10.1.2.300`, 'acme.example.com', TOKEN, null],
    [
      'wrapped enrolment link with connect host',
      `tovra://enroll?url=${encodeURIComponent(`https://acme.example.com/softphone/enroll/${TOKEN}?connectHost=192.168.1.9`)}`,
      'acme.example.com', TOKEN, '192.168.1.9',
    ],
    ['wrapped link without url', 'tovra://enroll?x=1', null, null, null],
    ['not a link', 'hello', null, null, null],
    ['token with a bad escape', 'https://acme.example.com/softphone/enroll/abcdefgh%ZZ', null, null, null],
    ['token with a lone %', 'https://acme.example.com/softphone/enroll/abcdefgh%', null, null, null],
    ['token with a cut UTF-8 sequence', 'https://acme.example.com/softphone/enroll/abcdefgh%E2%82', null, null, null],
    ['empty token', 'https://acme.example.com/softphone/enroll/', null, null, null],
    ['a NUL', `https://acme.example.com/softphone/enroll/${TOKEN}\u0000`, null, null, null],
    ['wrapped link with a bad escape', 'tovra://enroll?url=https%3A%2F%2Fa.example%2Fsoftphone%2Fenroll%2Fabcdefgh%25ZZ', null, null, null],
    ['company-host link with a bad escape', 'tovra://softphone?host=acme%ZZ.example.com', null, null, null],
    ['company-host link with a cut UTF-8 sequence', 'tovra://softphone?host=%E2%82', null, null, null],
  ])('%s', (_name, text, host, token, connect) => {
    expect(companyHostOf(text)).toBe(host);
    expect(enrolmentTokenOf(text)).toBe(token);
    expect(connectHostOf(text)).toBe(connect);
  });

  it('reads the inner link of a wrapped link', () => {
    expect(innerLink('tovra://enroll?url=https%3A%2F%2Fa.example%2Fsoftphone%2Fenroll%2Fabcdefgh')).toBe(
      'https://a.example/softphone/enroll/abcdefgh',
    );
    expect(innerLink('https://a.example/softphone/enroll/abcdefgh')).toBeNull();
  });

  it.each([
    [`https://acme.example.com/i/${TOKEN}`, TOKEN],
    [`https://acme.example.com/softphone/enroll/${TOKEN}/`, TOKEN],
    [`https://acme.example.com/x/${TOKEN}`, null],
    [`https://u:p@acme.example.com/i/${TOKEN}`, null],
    ['https://acme.example.com/i/short', null],
  ])('service redeem URL %s', (url, token) => {
    expect(serviceRedeemToken(url)).toBe(token);
  });
});
