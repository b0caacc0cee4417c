import type { Page } from 'playwright-core';
import { beforeEach, describe, expect, it } from 'vitest';
import { useCameraHarness, writeQrCapture } from './support/fake-camera';

const { h, capture } = useCameraHarness('vyn-bad-links-');
beforeEach(() => {
  h.service.reset();
  h.host.document = null;
});

const ENROL = 'https://acme.vyn.test/softphone/enroll/';
const NOTE = 'That code is not an invitation. Try an invitation QR code or paste the link.';

// Each is refused as "not an invitation"; none may throw inside the page.
const BAD: [string, string, boolean][] = [
  // name, link, can a QR code carry it
  ['a bad percent escape', `${ENROL}abcdefgh%ZZ`, true],
  ['a lone %', `${ENROL}abcdefgh%`, true],
  ['a cut UTF-8 sequence', `${ENROL}abcdefgh%E2%82`, true],
  ['an empty token', ENROL, true],
  ['a wrapped link with a bad escape', `tovra://enroll?url=${encodeURIComponent(`${ENROL}abcdefgh%ZZ`)}`, true],
  ['a company link with a bad escape', 'tovra://softphone?host=acme%ZZ.vyn.test', true],
  ['a NUL', `${ENROL}abcdefgh\u0000`, false],
  ['a very long link', `${ENROL}${'x'.repeat(5000)}`, false],
];

/** Opens the sign-in screen and records every exception the page throws. */
async function openSignIn(): Promise<{ page: Page; errors: string[] }> {
  const errors: string[] = [];
  const page = await h.host.openPage(h.context, 'main');
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${h.origin}/index.html?sp_locale=en`);
  await page.getByRole('button', { name: 'Scan QR' }).waitFor();
  return { page, errors };
}

describe('bad links', () => {
  it.each(BAD)('pasted: %s is refused with the note', async (_name, link) => {
    const { page, errors } = await openSignIn();
    await page.getByRole('button', { name: 'Scan QR' }).click();
    await page.getByRole('button', { name: 'Paste link' }).click();
    await page.getByLabel('Invitation link').fill(link);
    await page.getByRole('button', { name: 'Continue' }).click();
    await expect.poll(() => page.getByText(NOTE).count()).toBe(1);
    expect(errors).toEqual([]);
    expect(h.service.requests('POST', '/api/softphone/enroll/*')).toHaveLength(0);
    await page.close();
  });

  it.each(BAD.filter(([, , qr]) => qr))('scanned: %s is refused and the scanner keeps scanning', async (_name, link) => {
    writeQrCapture(capture, link);
    const { page, errors } = await openSignIn();
    await page.getByRole('button', { name: 'Scan QR' }).click();
    await page.getByText(NOTE).waitFor({ timeout: 10_000 });
    await expect.poll(() => page.getByTestId('qr-scanner').getAttribute('data-phase')).toBe('scanning');
    expect(errors).toEqual([]);
    await page.close();
  });

  it('as deep links: each changes nothing and shows nothing', async () => {
    const { page, errors } = await openSignIn();
    const before = await page.locator('main').innerHTML();
    for (const [, link] of BAD) await h.host.emit('softphone://launch-link', link, 'main');
    await page.waitForTimeout(300);
    expect(await page.locator('main').innerHTML()).toBe(before);
    expect(await page.getByText(NOTE).count()).toBe(0);
    expect(errors).toEqual([]);
    await page.close();
  });
});
