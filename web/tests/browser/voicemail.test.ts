import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { toneWav } from '../service/fake-service.js';
import { seedStorage, signedIn, startHarness, type Harness } from './support/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => h?.close());

const NOW = Date.now();
const iso = (secondsAgo: number) => new Date(NOW - secondsAgo * 1000).toISOString();

const message = (id: string, secondsAgo: number, over: Record<string, unknown> = {}) => ({
  id,
  caller: '1002',
  callerName: 'Bia',
  durationMs: 20_000,
  createdAt: iso(secondsAgo),
  boxId: 'box-1',
  folder: 'inbox',
  listened: false,
  ...over,
});

function capabilities(features: Record<string, boolean>): void {
  h.service.override({ method: 'GET', path: '/api/me/capabilities', status: 200, body: { features } });
}

beforeEach(async () => {
  await seedStorage(h);
  h.service.log.length = 0;
  h.service.reset();
  h.service.voicemail = [];
  h.service.calls = [];
  h.host.history = [];
  h.host.voicemailBox = null;
  h.host.document = null;
});

async function openVoicemail(features: Record<string, boolean> = { voicemail: true, voicemailTranscript: true }): Promise<Page> {
  capabilities(features);
  const page = await signedIn(h);
  await page.locator('[data-nav="history"]').click();
  await page.getByRole('radio', { name: /^Voicemail/ }).click();
  return page;
}

const rows = (page: Page) => page.getByTestId('softphone-voicemail-row').evaluateAll((els) => els.map((e) => e.getAttribute('data-message')));

describe('voicemail list states', () => {
  it.each([
    ['loaded', null, ['m2', 'm1', 'bad-time'], 2],
    ['empty', { status: 200, body: { messages: [] } }, [], 0],
    ['service error', { status: 500, body: { error: 'boom' } }, [], 0],
    ['refused', { status: 403, body: { error: 'forbidden' } }, [], 0],
    ['not offered', { status: 404, body: { error: 'not_found' } }, [], 0],
    ['no answer', { hold: 'vm', status: 200, body: { messages: [] } }, [], 0],
  ] as const)('%s', async (_name, answer, ids, unheard) => {
    h.service.voicemail = [message('m1', 600), message('m2', 60, { folder: 'old' }), message('bad-time', 0, { createdAt: 'nope' }), message('gone', 30, { folder: 'deleted' })];
    if (answer) h.service.override({ method: 'GET', path: '/api/me/voicemail', ...answer });
    const page = await openVoicemail();
    if (ids.length > 0) {
      await expect.poll(() => rows(page)).toEqual(ids);
      expect(await page.getByTestId('softphone-voicemail-new').count()).toBe(2);
      expect(await page.locator('[data-message="m2"]').getAttribute('aria-label')).toMatch(/^Bia, Today \d\d:\d\d( [AP]M)?, 00:20$/);
    } else {
      await page.getByTestId('softphone-voicemail-empty').getByText('No voicemail').waitFor();
    }
    const chip = page.getByRole('radio', { name: /^Voicemail/ }).locator('.pp-count');
    expect(await chip.count()).toBe(unheard > 0 ? 1 : 0);
    if (unheard > 0) expect(await chip.getAttribute('aria-label')).toBe(`${unheard} missed or new voicemail`);
    h.service.release('vm');
    await page.close();
  });

  it('without the capability the engine box is listed; a message without a state is never new', async () => {
    h.host.voicemailBox = [
      { id: 'v1', caller: '1003', displayName: null, durationSecs: 3, leftAt: Math.floor(NOW / 1000) - 100, state: 'new', playbackUrl: null, boxId: '' },
      { id: 'v2', caller: '1004', displayName: 'Caio', durationSecs: 4, leftAt: Math.floor(NOW / 1000) - 50, playbackUrl: null, boxId: 'b' },
      { id: 'v3', caller: '1005', displayName: null, durationSecs: 4, leftAt: 1, state: 'deleted', playbackUrl: null, boxId: 'b' },
    ];
    const page = await openVoicemail({});
    await expect.poll(() => rows(page)).toEqual(['v2', 'v1']);
    expect(await page.locator('[data-message="v1"] [data-testid="softphone-voicemail-new"]').count()).toBe(1);
    expect(await page.locator('[data-message="v2"] [data-testid="softphone-voicemail-new"]').count()).toBe(0);
    expect(h.service.requests('GET', '/api/me/voicemail')).toHaveLength(0);
    await page.locator('[data-message="v1"]').getByTestId('softphone-row-more').click();
    expect(await page.getByTestId('softphone-sheet-row-menu').locator('.pm-menu button').allTextContents()).toEqual(['Call back', 'Mark as heard', 'Copy number']);
    await page.close();
  });

  it('with no messages, calls that ended in voicemail stand in', async () => {
    h.service.calls = [{ id: 'c9', peer: '1009', startedAt: iso(90), direction: 'inbound', disposition: 'voicemail', durationSeconds: 7 }];
    const page = await openVoicemail();
    await expect.poll(() => rows(page)).toEqual(['p-c9']);
    expect(await page.locator('[data-message="p-c9"]').getByTestId('softphone-voicemail-play').isDisabled()).toBe(true);
    await page.close();
  });
});

describe('playback', () => {
  it('plays with the bearer, marks a new message once, seeks with the keys and stops', async () => {
    h.service.voicemail = [message('m1', 60), message('m2', 120, { listened: true })];
    const page = await openVoicemail();
    const row = page.locator('[data-message="m1"]');
    await row.getByRole('button', { name: 'Play' }).click();
    await row.getByRole('button', { name: 'Pause' }).waitFor();
    const audio = h.service.requests('GET', '/api/me/voicemail/messages/m1/audio');
    expect(audio).toHaveLength(1);
    expect(audio[0]?.headers.authorization).toMatch(/^Bearer acc-/);
    await expect.poll(() => h.service.requests('POST', '/api/me/voicemail/messages/m1/listened').length).toBe(1);
    await expect.poll(() => row.getByTestId('softphone-voicemail-new').count()).toBe(0);
    expect(await row.getAttribute('class')).toContain('pm-vm--open');
    await page.locator('body').press('ArrowRight');
    await page.locator('body').press('ArrowRight');
    await expect.poll(async () => Number(await row.getByLabel('Playback position').inputValue())).toBeGreaterThanOrEqual(10);
    await page.locator('body').press('ArrowLeft');
    await expect.poll(async () => Number(await row.getByLabel('Playback position').inputValue())).toBeLessThan(10);
    await row.getByRole('button', { name: 'Pause' }).click();
    expect(await row.getByLabel('Playback position').count()).toBe(0);
    await page.locator('[data-message="m2"]').getByRole('button', { name: 'Play' }).click();
    await page.locator('[data-message="m2"]').getByRole('button', { name: 'Pause' }).waitFor();
    expect(h.service.requests('POST', '/api/me/voicemail/messages/m2/listened')).toHaveLength(0);
    await page.close();
  });

  it('a failed fetch shows No playback with Retry, which plays', async () => {
    h.service.voicemail = [message('m1', 60)];
    h.service.override({ method: 'GET', path: '/api/me/voicemail/messages/m1/audio', status: 500, body: { error: 'boom' }, times: 1 });
    const page = await openVoicemail();
    await page.getByRole('button', { name: 'Play' }).click();
    await page.getByText('No playback').waitFor();
    await page.getByTestId('toast-retry').click();
    await page.getByRole('button', { name: 'Pause' }).waitFor();
    expect(h.service.requests('GET', '/api/me/voicemail/messages/m1/audio').map((r) => r.status)).toEqual([500, 200]);
    await page.close();
  });

  it("the token goes only to the service's own origin", async () => {
    const seen: (string | undefined)[] = [];
    await h.context.route('http://other.example/**', async (route) => {
      seen.push(route.request().headers().authorization);
      await route.fulfill({ status: 200, contentType: 'audio/wav', body: toneWav(2) });
    });
    h.host.voicemailBox = [
      { id: 'v1', caller: '1003', displayName: null, durationSecs: 2, leftAt: Math.floor(NOW / 1000), state: 'heard', playbackUrl: 'http://other.example/a.wav', boxId: 'b' },
      { id: 'v2', caller: '1003', displayName: null, durationSecs: 2, leftAt: Math.floor(NOW / 1000) - 5, state: 'heard', playbackUrl: `${h.service.url}/api/me/voicemail/messages/x/audio`, boxId: 'b' },
    ];
    h.service.voicemail = [message('x', 10)];
    const page = await openVoicemail({});
    await page.locator('[data-message="v1"]').getByRole('button', { name: 'Play' }).click();
    await page.locator('[data-message="v1"]').getByRole('button', { name: 'Pause' }).waitFor();
    expect(seen).toEqual([undefined]);
    await page.locator('[data-message="v2"]').getByRole('button', { name: 'Play' }).click();
    await page.locator('[data-message="v2"]').getByRole('button', { name: 'Pause' }).waitFor();
    expect(h.service.requests('GET', '/api/me/voicemail/messages/x/audio')[0]?.headers.authorization).toMatch(/^Bearer /);
    await h.context.unroute('http://other.example/**');
    await page.close();
  });
});

describe('transcripts, sheet and deletion', () => {
  it('asks once for a transcript being made and shows its text as text', async () => {
    h.service.voicemail = [message('m1', 60, { transcript: { status: 'queued' } }), message('m2', 90, { transcript: { status: 'done', text: ' <b>Hi</b> ' } }), message('m3', 95, { transcript: { status: 'running' } })];
    h.service.override({ method: 'GET', path: '/api/me/voicemail/messages/m1/transcript', status: 200, body: { status: 'done', text: 'Call me back' } });
    const page = await openVoicemail();
    await page.locator('[data-message="m1"]').getByText('Call me back').waitFor();
    expect(await page.locator('[data-message="m2"] [data-testid="softphone-voicemail-transcript"]').textContent()).toBe('Transcript <b>Hi</b>');
    expect(await page.locator('[data-message="m3"] [data-testid="softphone-voicemail-transcript"]').textContent()).toBe('Transcribing…');
    expect(h.service.requests('GET', '/api/me/voicemail/messages/*').filter((r) => r.path.endsWith('/transcript')).map((r) => r.path).sort()).toEqual([
      '/api/me/voicemail/messages/m1/transcript',
      '/api/me/voicemail/messages/m3/transcript',
    ]);
    await page.close();
  });

  it.each([
    ['deleted', 204, "Voicemail deleted", []],
    ['refused', 500, "Couldn't delete. Try again.", ['m1']],
  ] as const)('delete: %s', async (_name, status, text, after) => {
    h.service.voicemail = [message('m1', 60)];
    if (status !== 204) h.service.override({ method: 'DELETE', path: '/api/me/voicemail/messages/m1', status, body: { error: 'no' } });
    const page = await openVoicemail();
    await page.getByRole('button', { name: 'More actions for Bia' }).click();
    await page.getByTestId('softphone-sheet-row-menu').getByRole('button', { name: 'Delete' }).click();
    await page.getByTestId('softphone-sheet-vm-delete').getByText('Delete this message?').waitFor();
    await page.getByTestId('softphone-voicemail-delete-confirm').click();
    await page.getByText(text).waitFor();
    expect(h.service.requests('DELETE', '/api/me/voicemail/messages/m1')[0]?.headers.authorization).toMatch(/^Bearer /);
    await expect.poll(() => rows(page)).toEqual(after.length ? after : []);
    await page.close();
  });

  it('mark as heard posts listened; its failure offers Retry; an empty box id has no Delete', async () => {
    h.service.voicemail = [message('m1', 60, { boxId: '' })];
    h.service.override({ method: 'POST', path: '/api/me/voicemail/messages/m1/listened', status: 500, body: {}, times: 1 });
    const page = await openVoicemail();
    await page.getByRole('button', { name: 'More actions for Bia' }).click();
    const sheet = page.getByTestId('softphone-sheet-row-menu');
    expect(await sheet.locator('.pm-menu button').allTextContents()).toEqual(['Call back', 'Mark as heard', 'Copy number']);
    await sheet.getByRole('button', { name: 'Mark as heard' }).click();
    await page.getByText('The message could not be marked as heard').waitFor();
    await page.getByTestId('toast-retry').click();
    await expect.poll(() => h.service.requests('POST', '/api/me/voicemail/messages/m1/listened').map((r) => r.status)).toEqual([500, 200]);
    await expect.poll(() => page.getByRole('radio', { name: /^Voicemail/ }).locator('.pp-count').count()).toBe(0);
    await page.close();
  });
});
