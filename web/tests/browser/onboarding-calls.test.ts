import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useCallHarness } from './support/harness';

const h = useCallHarness();

async function signInByPassword(): Promise<Page> {
  h.host.document = null;
  const page = await h.open({ query: 'sp_locale=en' });
  await page.getByLabel('Email').fill('ana@acme.test');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByLabel('Password', { exact: true }).fill('lab-pass');
  await page.getByRole('button', { name: 'Sign in' }).click();
  return page;
}

describe('an incoming call during onboarding', () => {
  it('on the ready card: it rings, shows its card and is answered; the card returns after', async () => {
    const page = await signInByPassword();
    await page.getByTestId('onboarding-ready').waitFor({ timeout: 10_000 });
    h.host.engine.ring('r-1', '3001', 'Dora');
    await expect.poll(() => page.getByTestId('softphone-incoming-name').innerText()).toBe('Dora');
    expect(await page.getByTestId('onboarding-ready').count()).toBe(0);
    await expect.poll(() => h.host.invokes('open_incoming_toast').length).toBeGreaterThan(0);
    expect(await page.title()).toBe('Incoming call · VYN Softphone');
    await page.getByTestId('softphone-answer').click();
    await expect.poll(() => page.getByTestId('softphone-incall').count()).toBe(1);
    expect(h.host.invokes('softphone_answer').map((c) => c.args)).toEqual([{ callId: 'r-1' }]);
    await page.getByTestId('softphone-hangup').click();
    await page.getByTestId('onboarding-ready').waitFor();
    expect(h.host.engine.history.map((e) => e.outcome)).not.toContain('missed');
    expect(await page.getByRole('navigation', { name: 'Main navigation' }).count()).toBe(0);
    await page.close();
  });

  it('on the setting-up card: the call that is waiting at registration rings over it; declining brings the card back', async () => {
    h.host.hold('softphone_register');
    const page = await signInByPassword();
    await page.getByTestId('onboarding-progress').waitFor({ timeout: 10_000 });
    h.host.engine.ring('r-2', '3002', 'Eli');
    await h.host.release('softphone_register', { value: null });
    // The first poll after registration finds the call within the 1.1 s the setting-up card stays.
    await expect.poll(() => page.getByTestId('softphone-incoming-name').innerText()).toBe('Eli');
    await page.keyboard.press('d');
    await expect.poll(() => h.host.invokes('softphone_reject').map((c) => c.args)).toEqual([{ callId: 'r-2', status: 603, reason: 'user_declined' }]);
    // Registered 1.1 s ago by now: the card comes back in its phase, ready.
    await page.getByTestId('onboarding-ready').waitFor();
    await page.close();
  });
});
