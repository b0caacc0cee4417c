import { expect, it } from 'vitest';
import { useCameraHarness, writeQrCapture } from './support/fake-camera';

const { h, capture } = useCameraHarness('vyn-camera-');

it('a QR code that is not an invitation keeps the camera on and shows the note', async () => {
  writeQrCapture(capture, 'https://example.org/not-an-invitation');
  const page = await h.open({ query: 'sp_locale=en' });
  await page.getByRole('button', { name: 'Scan QR' }).click();
  await page.getByText('That code is not an invitation. Try an invitation QR code or paste the link.').waitFor({ timeout: 10_000 });
  await expect.poll(() => page.getByTestId('qr-scanner').getAttribute('data-phase')).toBe('scanning');
  await page.close();
});

it('a company link read from the camera switches to e-mail mode 700 ms after the read', async () => {
  writeQrCapture(capture, 'tovra://softphone?host=acme.vyn.test');
  const page = await h.open({ query: 'sp_locale=en' });
  // Notes, in page time, when the scanner locks and when it goes away (timers never fire early).
  await page.evaluate(() => {
    const seen: Record<string, number> = {};
    (window as unknown as { __phases: Record<string, number> }).__phases = seen;
    new MutationObserver(() => {
      const scanner = document.querySelector('[data-testid="qr-scanner"]');
      const phase = scanner ? scanner.getAttribute('data-phase') ?? '' : seen.locked !== undefined ? 'gone' : 'before';
      if (!(phase in seen)) seen[phase] = performance.now();
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  await page.getByRole('button', { name: 'Scan QR' }).click();
  await page.getByText('Signing in to acme.vyn.test').waitFor({ timeout: 10_000 });
  expect(await page.getByLabel('Email').count()).toBe(1);
  const phases = await page.evaluate(() => (window as unknown as { __phases: Record<string, number> }).__phases);
  expect(Object.keys(phases)).toContain('locked');
  // The 700 ms run from the read; the locked view is drawn a few tens of milliseconds after it.
  expect((phases.gone as number) - (phases.locked as number)).toBeGreaterThanOrEqual(600);
  await page.close();
});

it('an invitation QR code enrols the device', async () => {
  const link = h.service.invite('ana@acme.test').replace(h.service.url, 'https://acme.vyn.test');
  writeQrCapture(capture, link);
  const page = await h.open({ query: 'sp_locale=en' });
  await page.getByRole('button', { name: 'Scan QR' }).click();
  await expect.poll(() => page.getByTestId('onboarding-ready').count(), { timeout: 15_000 }).toBe(1);
  expect(h.service.requests('POST', '/api/softphone/enroll/*')).toHaveLength(1);
  await page.close();
});
