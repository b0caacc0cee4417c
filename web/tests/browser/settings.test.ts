import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { seedStorage, signedIn, startHarness, type Harness } from './support/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => h?.close());

const ENDPOINTS = {
  inputs: [
    { id: 'mic-usb', name: 'USB Headset', role: 'communications', isDefault: false },
    { id: 'mic-int', name: 'default-input', role: 'console', isDefault: true },
  ],
  outputs: [{ id: 'spk', name: 'Speakers', role: 'multimedia', isDefault: true }],
};

beforeEach(async () => {
  await seedStorage(h);
  h.service.reset();
  h.host.document = null;
  for (const name of ['softphone_registration_status', 'softphone_may_show_encrypted', 'softphone_media_security_label', 'softphone_register', 'open_system_settings', 'softphone_audio_endpoints', 'softphone_list_devices', 'softphone_set_audio_endpoints', 'softphone_set_audio_devices', 'softphone_set_verbose_logging', 'softphone_configure', 'softphone_microphone_access', 'softphone_verbose_log'] as const) h.host.forget(name);
  h.host.reply('softphone_list_devices', { value: JSON.stringify({ inputs: ['default-input'], outputs: ['default-output', 'HDMI'] }) });
  h.host.reply('softphone_microphone_access', { value: 'granted' });
  h.host.reply('softphone_audio_endpoints', { value: JSON.stringify(ENDPOINTS) });
  h.host.reply('softphone_set_audio_endpoints', { value: null });
  h.host.reply('softphone_set_verbose_logging', { value: null });
});

async function openSettings(storage: Record<string, string> = {}, options: { registered?: boolean } = {}): Promise<Page> {
  await seedStorage(h, storage);
  const page = await signedIn(h, options);
  await page.getByTestId('softphone-profile').click();
  await page.getByTestId('softphone-menu-settings').click();
  await page.getByTestId('softphone-settings').waitFor();
  return page;
}

const view = (page: Page) => page.getByTestId('softphone-settings').getAttribute('data-view');

describe('settings root and views', () => {
  it('root lists the six groups with their summaries; a view goes back to root; Close goes to the keypad', async () => {
    const page = await openSettings();
    expect(await page.getByTestId('softphone-settings').locator('.sp-navrow').allInnerTexts()).toEqual([
      'Calls\nRingtones, forwarding and availability',
      'Notifications\nSystem alerts and updates',
      'Network and quality\nCodec and connection',
      'Accounts and provisioning\nProvisioning and sign-out',
      'Appearance and language\nTheme, language and shortcuts',
      'Diagnostics\nChecks, logs and reports',
    ]);
    expect(await page.locator('[aria-current="page"]').count()).toBe(0);
    await page.getByTestId('softphone-settings-network').click();
    await page.getByTestId('softphone-settings-connection').click();
    expect(await page.getByTestId('softphone-settings-registrar').textContent()).toBe('sip.acme.vyn.test:5060');
    await page.getByRole('button', { name: 'Settings' }).click();
    expect(await view(page)).toBe('root');
    await page.locator('.sp-content').getByRole('button', { name: 'Close' }).click();
    await expect.poll(() => page.locator('[data-nav="home"]').getAttribute('aria-current')).toBe('page');
    await page.close();
  });

  it('calls view switches are stored; the show-unregistered switch reaches the Team tab', async () => {
    const page = await openSettings();
    await page.getByTestId('softphone-settings-calls').click();
    const busy = page.getByTestId('softphone-settings-busy-tone');
    expect(await busy.isChecked()).toBe(true);
    await busy.click();
    await page.getByTestId('softphone-settings-show-unregistered').click();
    expect(await page.evaluate(() => [localStorage.getItem('tovra-softphone-busy-tone'), localStorage.getItem('tovra-softphone-show-unregistered')])).toEqual(['off', 'on']);
    expect(await page.getByTestId('softphone-settings-copilot').count()).toBe(0);
    expect(await page.getByTestId('softphone-settings-agents').count()).toBe(0);
    await page.close();
  });

  it('with the assistant features on: the Copilot switch is stored, the Agents view says the assistant is unavailable', async () => {
    h.service.override({ method: 'GET', path: '/api/me/capabilities', status: 200, body: { features: { 'ai.copilot': true, 'ai.agents': true } } });
    const page = await openSettings();
    await page.getByTestId('softphone-settings-calls').click();
    const copilot = page.getByTestId('softphone-settings-copilot');
    expect(await copilot.isChecked()).toBe(true);
    await copilot.click();
    expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-copilot'))).toBe('0');
    await page.getByTestId('softphone-settings-agents').click();
    expect(await page.getByTestId('softphone-agents-unavailable').textContent()).toBe('AI is unavailable. The call is not affected.');
    expect(await page.getByRole('heading', { name: 'Agents' }).count()).toBe(1);
    await page.close();
  });
});

describe('audio devices', () => {
  it.each<[string, Record<string, string>, () => void, string]>([
    ['listed: communications endpoint chosen', {}, () => undefined, 'softphone-audio-form'],
    ['stored device gone: note until saved', { 'tovra-softphone-audio-endpoints': '{"input":"gone","output":""}' }, () => undefined, 'softphone-audio-missing'],
    ['no endpoints command: device names', {}, () => {
      h.host.reply('softphone_audio_endpoints', { error: 'unknown command' });
      h.host.reply('softphone_list_devices', { value: JSON.stringify({ inputs: ['default-input'], outputs: ['default-output'] }) });
    }, 'softphone-audio-form'],
    ['both fail: error notice', {}, () => {
      h.host.reply('softphone_audio_endpoints', { error: 'x' });
      h.host.reply('softphone_list_devices', { error: 'x' });
    }, 'softphone-audio-error'],
    ['empty lists', {}, () => {
      h.host.reply('softphone_audio_endpoints', { value: JSON.stringify({ inputs: [], outputs: [] }) });
    }, 'softphone-audio-empty'],
  ])('%s', async (_name, storage, arrange, shown) => {
    arrange();
    const page = await openSettings(storage);
    await page.getByTestId('softphone-settings-calls').click();
    if (shown === 'softphone-audio-error' || shown === 'softphone-audio-empty') {
      expect(await page.getByTestId('softphone-settings-audio').count()).toBe(0);
      await page.close();
      return;
    }
    await page.getByTestId('softphone-settings-audio').click();
    await page.getByTestId(shown).waitFor();
    if (_name.startsWith('listed')) {
      expect(await page.getByTestId('softphone-audio-input').inputValue()).toBe('mic-usb');
      expect(await page.getByTestId('softphone-audio-input').locator('option').allTextContents()).toEqual(['USB Headset - call default', 'System default microphone - system default']);
    }
    if (_name.startsWith('stored')) {
      expect(await page.getByTestId('softphone-audio-missing').textContent()).toBe('The chosen device is not available; the system default will be used.');
      await page.getByTestId('softphone-audio-input').selectOption('mic-int');
      await page.getByTestId('softphone-audio-save').click();
      await page.getByText('Saved').waitFor();
      expect(await page.getByTestId('softphone-audio-missing').count()).toBe(0);
      expect(h.host.invokes('softphone_set_audio_endpoints').slice(-1)[0]?.args).toEqual({ input: 'mic-int', output: 'spk' });
      expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-audio-endpoints'))).toBe('{"input":"mic-int","output":"spk"}');
    }
    if (_name.startsWith('no endpoints')) {
      expect(await page.getByTestId('softphone-audio-input').locator('option').allTextContents()).toEqual(['System default microphone']);
      await page.getByTestId('softphone-audio-save').click();
      await expect.poll(() => h.host.invokes('softphone_set_audio_devices').slice(-1)[0]?.args).toEqual({ input: 'default-input', output: 'default-output' });
    }
    await page.close();
  });

  it('pending devices: the notice shows and the host is asked again until it answers', async () => {
    h.host.reply('softphone_audio_endpoints', { value: '{"pending":true}' }, { value: '{"pending":true}' }, { value: JSON.stringify(ENDPOINTS) });
    const page = await openSettings();
    await page.getByTestId('softphone-settings-calls').click();
    // The Audio devices row appears once the host answers with lists.
    await page.getByTestId('softphone-settings-audio').waitFor({ timeout: 15_000 });
    expect(h.host.invokes('softphone_audio_endpoints').length).toBeGreaterThanOrEqual(3);
    await page.close();
  });

  it('a failed save shows the error with Retry, which saves again; gain changes reach the host', async () => {
    h.host.reply('softphone_set_audio_endpoints', { error: 'busy' }, { value: null });
    const page = await openSettings();
    await page.getByTestId('softphone-settings-calls').click();
    await page.getByTestId('softphone-settings-audio').click();
    await page.getByTestId('softphone-audio-save').click();
    await page.getByText('Could not change the audio device').waitFor();
    await page.getByRole('button', { name: 'Retry' }).click();
    await page.getByText('Saved').waitFor();
    const gain = page.getByTestId('softphone-settings-mic-gain');
    const sent = h.host.invokes('softphone_set_mic_gain').length;
    await gain.focus();
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => h.host.invokes('softphone_set_mic_gain').slice(sent).map((c) => c.args.percent)).toEqual([105]);
    expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-mic-gain'))).toBe('105');
    await page.close();
  });
});

describe('sound, appearance and diagnostics', () => {
  it('ringtone choice is stored with its toast; the silent preview only says so', async () => {
    const page = await openSettings();
    await page.getByTestId('softphone-settings-calls').click();
    await page.getByTestId('softphone-settings-sound').click();
    await page.getByRole('radio', { name: 'Chime' }).check();
    await page.getByText('Ringtone updated').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-ringtone'))).toBe('chime');
    await page.getByRole('button', { name: 'Play Silent (visual only)' }).click();
    await page.getByText('Ringer is silent').waitFor();
    await page.getByRole('button', { name: 'Play Chime' }).click();
    await page.getByRole('button', { name: 'Stop Chime' }).click();
    await page.getByRole('button', { name: 'Play Chime' }).waitFor();
    await page.getByTestId('softphone-settings-key-tones').click();
    expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-key-tones'))).toBe('off');
    await page.close();
  });

  it('theme by keyboard wraps around; the language switches the whole page without a reload', async () => {
    const page = await openSettings();
    await page.getByTestId('softphone-settings-appearance').click();
    const theme = page.getByTestId('softphone-settings-theme');
    await theme.getByRole('radio', { name: 'System' }).focus();
    await page.keyboard.press('ArrowLeft');
    expect(await page.evaluate(() => [document.documentElement.getAttribute('data-theme'), localStorage.getItem('vyn.theme')])).toEqual(['dark', 'dark']);
    await page.keyboard.press('ArrowRight');
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBeNull();
    await page.keyboard.press('End');
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark');
    await page.evaluate(() => ((window as unknown as { marker: number }).marker = 1));
    await page.getByTestId('softphone-settings-language').getByRole('radio', { name: 'Português (Brasil)' }).click();
    await expect.poll(() => page.locator('.pm-top-title').textContent()).toBe('Aparência e idioma');
    expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(1);
    await page.close();
  });

  it('codec preference: options from the provisioned codecs, arrows wrap, a refused configure puts the choice back', async () => {
    const page = await openSettings({ 'tovra-softphone-codec-preference': 'nonsense' });
    await page.getByTestId('softphone-settings-network').click();
    const codec = page.getByTestId('softphone-settings-codec');
    expect(await codec.getByRole('radio').allTextContents()).toEqual(['Automatic', 'Opus', 'G.711']);
    await codec.getByRole('radio', { name: 'Automatic' }).focus();
    const configured = h.host.invokes('softphone_configure').length;
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => h.host.invokes('softphone_configure').slice(configured).map((c) => JSON.parse(String(c.args.provisionJson)).codecPreference)).toEqual(['g711']);
    expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-codec-preference'))).toBe('g711');
    h.host.reply('softphone_configure', { error: 'core refused' });
    await page.keyboard.press('ArrowLeft');
    await page.getByText("Couldn't save. Try again.").waitFor();
    await expect.poll(() => codec.locator('[aria-checked="true"]').textContent()).toBe('G.711');
    expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-codec-preference'))).toBe('g711');
    await page.close();
  });

  it('verbose logging is stored and sent', async () => {
    const page = await openSettings();
    await page.getByTestId('softphone-settings-diagnostics').click();
    await page.getByTestId('softphone-settings-verbose-log').click();
    await expect.poll(() => h.host.invokes('softphone_set_verbose_logging').map((c) => c.args)).toEqual([{ enabled: true }]);
    expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-verbose-log'))).toBe('on');
    await page.close();
  });
});

describe('diagnostics and log reports', () => {
  const checks = (page: Page) =>
    page.locator('.sp-diag-check[data-check]').evaluateAll((rows) => rows.map((r) => [r.getAttribute('data-check'), r.getAttribute('data-status'), r.querySelector('.sp-diag-detail')?.textContent]));
  const summary = (page: Page) => page.getByTestId('softphone-diag-summary').textContent();

  it.each<[string, () => void, string, [string, string, string | RegExp][]]>([
    ['all pass', () => undefined, 'Everything is working', [
      ['network', 'pass', 'Connected'],
      ['platform', 'pass', /^HTTP response in \d+ ms$/],
      ['registration', 'pass', 'Registered with sip.acme.vyn.test:5060'],
      ['microphone', 'pass', 'Allowed'],
      ['audio', 'pass', '1 input, 2 output'],
      ['people', 'pass', '0 contacts loaded'],
      ['settings', 'pass', 'Loaded from the server'],
    ]],
    ['a slow service', () => h.service.override({ method: 'GET', path: '/api/public/branding', delayMs: 1300 }), 'Working, with something to look at', [
      ['platform', 'warn', /^HTTP response in [12]\d{3} ms$/],
    ]],
    ['failures', () => {
      h.service.override({ method: 'GET', path: '/api/public/branding', status: 500 });
      h.host.reply('softphone_microphone_access', { value: 'denied' });
      h.host.reply('softphone_list_devices', { error: 'no pulse' });
      for (const path of ['/api/me/call-settings', '/api/me/status']) h.service.override({ method: 'GET', path, status: 500 });
    }, 'Something needs attention', [
      ['platform', 'fail', 'Answered with status 500'],
      ['microphone', 'fail', 'Blocked. Allow the microphone in the system settings.'],
      ['audio', 'fail', 'Audio devices could not be listed'],
      ['settings', 'fail', 'Could not be read'],
    ]],
    ['encrypted media', () => {
      h.host.reply('softphone_may_show_encrypted', { value: true });
      h.host.reply('softphone_media_security_label', { value: 'SRTP' });
    }, 'Everything is working', [
      ['media', 'pass', 'Calls are encrypted'],
    ]],
  ])('checks: %s', async (name, arrange, words, expected) => {
    arrange();
    const page = await openSettings();
    await page.getByTestId('softphone-settings-diagnostics').click();
    await expect.poll(() => summary(page), { timeout: 10_000 }).toBe(words);
    const rows = await checks(page);
    for (const [id, status, detail] of expected) {
      const row = rows.find((r) => r[0] === id);
      expect(row?.[1]).toBe(status);
      if (typeof detail === 'string') expect(row?.[2]).toBe(detail);
      else expect(row?.[2]).toMatch(detail);
    }
    const media = name === 'encrypted media' ? ['media'] : [];
    expect(rows.map((r) => r[0])).toEqual(['network', 'platform', 'registration', 'microphone', 'audio', ...media, 'people', 'settings']);
    await page.close();
  });

  it('times a request of its own, not one of the page\'s still under way', async () => {
    const page = await openSettings();
    h.service.override({ method: 'GET', path: '/api/public/branding', hold: 'earlier', times: 1 });
    await page.evaluate((url) => void fetch(url), `${h.service.url}/api/public/branding`);
    await expect.poll(() => h.service.requests('GET', '/api/public/branding').length).toBe(2);
    await page.getByTestId('softphone-settings-diagnostics').click();
    await expect.poll(() => summary(page), { timeout: 10_000 }).toBe('Everything is working');
    const platform = (await checks(page)).find((r) => r[0] === 'platform');
    expect(platform?.[2]).toMatch(/^HTTP response in \d{1,3} ms$/);
    h.service.release('earlier');
    await page.close();
  });

  it('copy report puts the tagged checks and the facts on the clipboard', async () => {
    await h.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: h.origin });
    const page = await openSettings();
    await page.getByTestId('softphone-settings-diagnostics').click();
    await expect.poll(() => summary(page), { timeout: 10_000 }).toBe('Everything is working');
    await page.getByTestId('softphone-diag-copy').click();
    await page.getByText('Report copied').waitFor();
    const text = await page.evaluate(() => navigator.clipboard.readText());
    const lines = text.split('\n');
    expect(lines[0]).toMatch(/ diagnostics$/);
    expect(lines).toContain('[OK  ] Network: Connected');
    expect(lines).toContain('Extension: 201');
    expect(lines).toContain('Registrar: sip.acme.vyn.test:5060 (UDP)');
    expect(lines).toContain('Audio codecs: OPUS, PCMA');
    expect(lines.some((l) => l.startsWith('Version: '))).toBe(true);
    await page.close();
  });

  it('log report: sent with the English facts, the core log only with verbose logging, Retry after a failure', async () => {
    h.service.override({ method: 'GET', path: '/api/me/capabilities', status: 200, body: { features: { logReports: true } } });
    h.host.reply('softphone_verbose_log', { value: '  core line 1\ncore line 2 ' });
    const page = await openSettings();
    await page.getByTestId('softphone-settings-diagnostics').click();
    await page.getByTestId('softphone-settings-send-log').click();
    await page.getByText('Report lr-1 sent').waitFor();
    const first = String(h.service.requests('POST', '/api/me/log-reports')[0]?.body);
    expect(first).toContain('filename="softphone-log.txt"');
    expect(first).toContain('Content-Type: text/plain');
    for (const line of ['Extension: 201', 'Server: sip.acme.vyn.test:5060 udp', 'Registration: registered', 'Online: true', 'Locale: en']) expect(first).toContain(line);
    expect(first).not.toContain('core verbose log');
    expect(h.service.requests('POST', '/api/me/log-reports')[0]?.headers.authorization).toMatch(/^Bearer /);
    await page.getByTestId('softphone-settings-verbose-log').click();
    h.service.override({ method: 'POST', path: '/api/me/log-reports', status: 500, times: 1 });
    await page.getByTestId('softphone-settings-send-log').click();
    await page.getByText('Could not send the report').waitFor();
    await page.getByRole('button', { name: 'Retry' }).click();
    await page.getByText('Report lr-3 sent').waitFor();
    const last = String(h.service.requests('POST', '/api/me/log-reports')[2]?.body);
    expect(last).toContain('--- core verbose log (redacted, bounded ring) ---\ncore line 1\ncore line 2\n');
    await page.close();
  });
});

describe('ring checks and the about sheet', () => {
  const card = (page: Page) => page.getByTestId('softphone-ring-card');
  const rows = (page: Page) =>
    page.locator('.sp-ring-row').evaluateAll((items) => items.map((r) => [r.getAttribute('data-check'), r.querySelector('.sp-navrow-value')?.textContent, r.querySelector('button')?.textContent ?? null]));

  it('a failed registration blocks calls; its Fix connects again and the card turns to all set', async () => {
    h.host.reply('softphone_register', { error: 'REGISTER failed: 404 Not Found' });
    h.host.reply('softphone_registration_status', { value: JSON.stringify({ state: 'failed', lastStatusCode: 404, terminal: true, stale: false, hasLiveUa: true, consecutiveFailures: 1, secsUntilRefresh: 0 }) });
    const page = await openSettings({}, { registered: false });
    await page.getByTestId('softphone-settings-calls').click();
    await expect.poll(() => card(page).getAttribute('aria-label'), { timeout: 10_000 }).toBe('Calls can ring. 3/4 · 1 to fix');
    expect(await card(page).innerText()).toContain('One thing blocks calls.');
    await card(page).click();
    expect(await rows(page)).toEqual([
      ['registration', 'Off', 'Fix'],
      ['network', 'On', null],
      ['notifications', 'On', null],
      ['microphone', 'On', null],
    ]);
    h.host.reply('softphone_register', { value: null });
    h.host.forget('softphone_registration_status');
    await page.locator('.sp-ring-row[data-check="registration"]').getByRole('button', { name: 'Fix' }).click();
    await expect.poll(() => page.getByTestId('softphone-ring-summary').textContent(), { timeout: 10_000 }).toBe('4/4 · All checks passing');
    expect(await page.getByTestId('softphone-ring-view').innerText()).toContain('All set to ring.');
    expect(await page.locator('.sp-ring-glyph--ok').count()).toBe(1);
    await page.close();
  });

  it('offline: the network and the registration block calls, and only the registration has a fix', async () => {
    const page = await openSettings();
    await page.getByTestId('softphone-settings-calls').click();
    await card(page).click();
    try {
      await h.context.setOffline(true);
      await expect.poll(() => page.getByTestId('softphone-ring-summary').textContent()).toBe('2/4 · 2 to fix');
      expect(await page.getByTestId('softphone-ring-view').innerText()).toContain('2 things block calls.');
      expect((await rows(page)).slice(0, 2)).toEqual([
        ['registration', 'Off', 'Fix'],
        ['network', 'Off', null],
      ]);
    } finally {
      await h.context.setOffline(false);
    }
    await page.close();
  });

  it('About from the account sheet and from the settings footer: version, suite, copy; Help links to the support page', async () => {
    await h.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: h.origin });
    const page = await openSettings();
    const help = page.getByTestId('softphone-settings-help');
    expect([await help.getAttribute('href'), await help.getAttribute('target'), await help.getAttribute('rel')]).toEqual(['https://help.vyn.example/en/softphones/support', '_blank', 'noreferrer noopener']);
    await page.getByTestId('softphone-settings-about').click();
    const about = page.getByRole('dialog', { name: 'Support and about' });
    await about.waitFor();
    const version = await about.getByTestId('softphone-about-version').locator('dd').textContent();
    expect(version).toMatch(/^\d+\.\d+\.\d+/);
    expect(await about.locator('.sp-about-chip').allInnerTexts()).toEqual(['Console', 'Cloud PBX', 'Softphone']);
    expect(await about.locator('.sp-about-chip[aria-current="true"]').innerText()).toBe('Softphone');
    expect(await about.getByTestId('softphone-about-owner').count()).toBe(0);
    await about.getByTestId('softphone-about-copy').click();
    await page.getByText('Copied', { exact: true }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(`VYN Softphone ${version}`);
    await page.keyboard.press('Escape');
    await page.locator('.sp-content').getByRole('button', { name: 'Close' }).click();
    await page.getByTestId('softphone-profile').click();
    expect(await page.getByTestId('softphone-menu-help').getAttribute('href')).toBe('https://help.vyn.example/en/softphones/support');
    await page.getByTestId('softphone-menu-about').click();
    await page.getByRole('dialog', { name: 'Support and about' }).waitFor();
    expect(await page.getByTestId('account-sheet').count()).toBe(0);
    await page.close();
  });
});

describe('re-provision, ring device and keyboard shortcuts', () => {
  it('re-provision: offered with the capability, confirmed, and a failure offers Retry', async () => {
    h.service.override({ method: 'GET', path: '/api/me/capabilities', status: 200, body: { features: { reprovision: true } } });
    const page = await openSettings();
    await page.getByTestId('softphone-settings-accounts').click();
    const configured = h.host.invokes('softphone_configure').length;
    await page.getByTestId('softphone-settings-reprovision').click();
    const sheet = page.getByTestId('softphone-sheet-reprovision');
    expect(await sheet.innerText()).toContain('Fetch a fresh configuration from the server?');
    await sheet.getByRole('button', { name: 'Cancel' }).click();
    expect(h.host.invokes('softphone_configure')).toHaveLength(configured);
    await page.getByTestId('softphone-settings-reprovision').click();
    await page.getByTestId('softphone-reprovision-confirm').click();
    await expect.poll(() => page.getByTestId('toast-ok').innerText()).toContain('Re-provision');
    expect(h.host.invokes('softphone_configure')).toHaveLength(configured + 1);
    expect(await sheet.count()).toBe(0);
    h.host.reply('softphone_configure', { error: 'configure refused' });
    await page.getByTestId('softphone-settings-reprovision').click();
    await page.getByTestId('softphone-reprovision-confirm').click();
    await expect.poll(() => page.getByTestId('toast-bad').innerText()).toContain("Couldn't save. Try again.");
    h.host.forget('softphone_configure');
    await page.getByTestId('toast-bad').getByRole('button', { name: 'Retry' }).click();
    await expect.poll(() => h.host.invokes('softphone_configure').length).toBe(configured + 3);
    await page.close();
  });

  it('re-provision is not offered without the capability', async () => {
    const page = await openSettings();
    await page.getByTestId('softphone-settings-accounts').click();
    await page.getByTestId('softphone-settings-sign-out').waitFor();
    expect(await page.getByTestId('softphone-settings-reprovision').count()).toBe(0);
    await page.close();
  });

  it('the ring device lists the host outputs after "Same as speaker" and stores the choice', async () => {
    const page = await openSettings();
    await page.getByTestId('softphone-settings-calls').click();
    await page.getByTestId('softphone-settings-sound').click();
    const select = page.getByTestId('softphone-settings-ring-device').locator('select');
    await expect.poll(() => select.locator('option').allInnerTexts()).toEqual(['Same as speaker', 'System default speaker', 'HDMI']);
    await select.selectOption('HDMI');
    await page.getByText('Ring device updated', { exact: true }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-ring-device'))).toBe('HDMI');
    await select.selectOption('');
    await expect.poll(() => page.evaluate(() => localStorage.getItem('tovra-softphone-ring-device'))).toBeNull();
    await page.close();
  });

  it('Appearance holds the keyboard shortcuts row, which opens the shortcuts sheet, and the global shortcuts', async () => {
    const page = await openSettings();
    await page.getByTestId('softphone-settings-appearance').click();
    expect(await page.getByTestId('softphone-settings').locator('.sp-navrow').allInnerTexts()).toEqual(['Keyboard shortcuts', 'Global shortcuts']);
    await page.getByTestId('softphone-settings-keyboard-shortcuts').click();
    await page.getByTestId('softphone-sheet-shortcuts').waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByTestId('softphone-sheet-shortcuts').count()).toBe(0);
    await page.close();
  });
});
