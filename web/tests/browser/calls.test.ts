import type { Page } from 'playwright-core';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installAudioRecorder, recordedTones, type RecordedTone } from './support/audio-recorder';
import { enrolledRecord, signedIn as openSignedIn, storedDocument, useCallHarness } from './support/harness';

const h = useCallHarness();

const signedIn = (options: { clock?: boolean; recorder?: boolean } = {}): Promise<Page> =>
  openSignedIn(h, { clock: options.clock, before: options.recorder ? installAudioRecorder : undefined });

const field = (page: Page) => page.getByTestId('softphone-number');
const RING_HZ = [523.25, 659.25, 783.99];
/** The notes of these pitches (to 0.01 Hz: the audio graph keeps single precision), with start times from the first one (audio clock, to 10 ms). */
const ringNotes = (tones: RecordedTone[], hz: number[]) => {
  const notes = tones.map((t) => ({ ...t, hz: Math.round(t.hz * 100) / 100 })).filter((t) => hz.includes(t.hz));
  const first = notes[0]?.start ?? 0;
  return notes.map((t) => ({ hz: t.hz, type: t.type, at: Math.round((t.start - first) * 100) / 100, stop: t.stop }));
};
const historyOutcomes = () => h.host.engine.history.map((e) => e.outcome);
const toastTexts = (page: Page) => page.locator('[data-testid^="toast-"], .sp-toasts [role="status"], .sp-toasts [role="alert"]').allInnerTexts();

describe('keypad', () => {
  it('keeps 32 characters, long-press zero gives "+", paste keeps the digits, Escape clears', async () => {
    const page = await signedIn();
    await page.keyboard.type('123456789012345678901234567890123');
    await expect.poll(() => field(page).inputValue()).toBe('12345678901234567890123456789012');
    await page.keyboard.press('Escape');
    await expect.poll(() => field(page).inputValue()).toBe('');
    const zero = page.locator('[data-key="0"]');
    await zero.hover();
    await page.mouse.down();
    await page.waitForTimeout(600);
    await page.mouse.up();
    await expect.poll(() => field(page).inputValue()).toBe('+');
    await field(page).focus();
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData('text', '55 (11) 98765-4321');
      document.querySelector('[data-testid="softphone-number"]')?.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => field(page).inputValue()).toBe('+55 11 98765-4321');
    await page.close();
  });

  it('a dial link fills the field and never dials; redial fills first and dials on the second press', async () => {
    h.host.engine.history = [{ id: 'x-completed', remote: '2077', displayName: null, direction: 'outbound', outcome: 'completed', startedAt: 1, durationSecs: 3, sipCallId: 'x' }];
    const page = await signedIn();
    const call = page.getByTestId('softphone-call');
    await expect.poll(() => call.getAttribute('aria-label')).toBe('Redial 2077');
    await call.click();
    await expect.poll(() => field(page).inputValue()).toBe('2077');
    expect(h.host.invokes('softphone_dial')).toHaveLength(0);
    await call.click();
    await expect.poll(() => h.host.invokes('softphone_dial').map((c) => c.args.target)).toEqual(['2077']);
    await expect.poll(() => page.getByTestId('softphone-incall').count()).toBe(1);
    await page.getByTestId('softphone-hangup').click();
    await expect.poll(() => page.getByTestId('softphone-keypad-tab').count()).toBe(1);

    await h.host.emit('softphone://dial-link', '+5511912345678', 'main');
    await expect.poll(() => field(page).inputValue()).toBe('+55 11 91234-5678');
    await page.waitForTimeout(300);
    expect(h.host.invokes('softphone_dial')).toHaveLength(1);
    expect(h.host.invokes('take_dial_link').length).toBeGreaterThanOrEqual(2);
    await page.close();
  });
});

describe('keypad people', () => {
  const pb = (id: string, name: string, number: string, presence?: string) => ({ id, name, number, ...(presence ? { presence } : {}) });
  beforeEach(() => {
    h.service.people.phoneBook = [pb('p1', 'Ana Lima', '2101', 'available'), pb('p2', 'Bruno Costa', '2102', 'on_call'), pb('p3', 'Caio', '3100')];
  });
  const tiles = (page: Page, group: string) => page.getByTestId(group).getByTestId('softphone-tile');

  it('matches fill and pick; an edit lets go; the exact number shows its name; a quick tile dials at once', async () => {
    const page = await signedIn();
    await expect.poll(() => tiles(page, 'softphone-quick-tiles').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))).toEqual(['Call Ana Lima', 'Call Bruno Costa']);
    expect(await page.getByTestId('softphone-quick-tiles').getAttribute('aria-label')).toBe('Favourites');
    await page.keyboard.type('21');
    await expect.poll(() => tiles(page, 'softphone-matches').locator('.sp-tile-name').allInnerTexts()).toEqual(['Ana Lima', 'Bruno Costa']);
    expect(await page.getByTestId('softphone-matches').getAttribute('aria-label')).toBe('Matching contacts');
    await tiles(page, 'softphone-matches').nth(1).click();
    await expect.poll(() => field(page).inputValue()).toBe('2102');
    await expect.poll(() => page.getByTestId('softphone-match-line').locator('.sp-match-name').allInnerTexts()).toEqual(['Bruno Costa']);
    expect(await page.getByTestId('softphone-call').getAttribute('aria-label')).toBe('Call Bruno Costa');
    await page.keyboard.type('9');
    await expect.poll(() => page.getByTestId('softphone-match-line').count()).toBe(0);
    expect(await page.getByTestId('softphone-call').getAttribute('aria-label')).toBe('Call');
    await page.keyboard.press('Backspace');
    await expect.poll(() => page.getByTestId('softphone-match-line').locator('.sp-match-name').allInnerTexts()).toEqual(['Bruno Costa']);
    await page.keyboard.press('Escape');
    await tiles(page, 'softphone-quick-tiles').first().click();
    await expect.poll(() => h.host.invokes('softphone_dial').map((c) => c.args.target)).toEqual(['2101']);
    await expect.poll(() => page.getByTestId('softphone-call-title').innerText()).toBe('Ana Lima');
  });

  it('side button: "Add to contacts" for an unknown number when contacts can be written, else "Search directory"', async () => {
    h.service.override({ method: 'GET', path: '/api/me/capabilities', status: 200, body: { features: { phonebookWrite: true } } });
    const page = await signedIn();
    expect(await page.getByTestId('softphone-search-directory').getAttribute('aria-label')).toBe('Search directory');
    await page.keyboard.type('555');
    await expect.poll(() => page.getByTestId('softphone-add-contact').count()).toBe(1);
    await page.keyboard.press('Escape');
    await page.keyboard.type('3100');
    await expect.poll(() => page.getByTestId('softphone-search-directory').count()).toBe(1);
    await page.keyboard.press('Escape');
    await page.keyboard.type('555');
    await page.getByTestId('softphone-add-contact').click();
    await expect.poll(() => page.getByTestId('softphone-sheet-new-contact').count()).toBe(1);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await page.getByTestId('softphone-search-directory').click();
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('softphone-contacts-search');
  });

  it('a token refresh keeps "Add to contacts" while the offers are asked again', async () => {
    const offers = { method: 'GET', path: '/api/me/capabilities', status: 200, body: { features: { phonebookWrite: true } } };
    h.service.override({ ...offers, times: 1 });
    h.service.override({ ...offers, hold: 'offers' });
    const page = await openSignedIn(h, { record: await enrolledRecord(h, 'ana@acme.test', { accessExpiresInMs: 75_000 }), clock: true });
    await page.keyboard.type('555');
    await expect.poll(() => page.getByTestId('softphone-add-contact').count()).toBe(1);
    await page.clock.runFor(20_000);
    await expect.poll(() => h.service.requests('GET', '/api/me/capabilities').length).toBe(2);
    expect(await page.getByTestId('softphone-add-contact').count()).toBe(1);
    await page.getByTestId('softphone-add-contact').click();
    await expect.poll(() => page.getByTestId('softphone-sheet-new-contact').count()).toBe(1);
    h.service.release('offers');
  });
});

describe('connection screen', () => {
  it.each([
    ['REGISTER failed: 404 Not Found', '404 Not Found', 'Extension 201 is not known to the registrar at'],
    ['REGISTER failed: 400 Bad Request', '400 Bad Request', 'did not accept the registration'],
  ])('%s shows its title and body; Try again registers', async (error, title, body) => {
    h.host.reply('softphone_register', { error });
    const record = await enrolledRecord(h, 'ana@acme.test');
    h.host.document = storedDocument(record);
    const page = await h.open({ query: 'sp_locale=en' });
    const panel = page.getByTestId('softphone-conn-panel');
    await expect.poll(() => panel.locator('.sp-state-title').count(), { timeout: 10_000 }).toBe(1);
    await expect.poll(() => panel.locator('.sp-state-title').innerText()).toBe(title);
    expect(await panel.locator('.sp-state-body').innerText()).toContain(body);
    h.host.reply('softphone_register', { value: null });
    await page.getByTestId('softphone-conn-retry').click();
    await expect.poll(() => page.getByTestId('softphone-connection').getAttribute('data-conn'), { timeout: 10_000 }).toBe('registered');
    await page.close();
  });

  it('an unreachable registrar retries with a countdown; Cancel stops it', async () => {
    // The first attempt waits for the test, the next ones fail at once.
    h.host.reply('softphone_register', { hold: true, id: 'first-register' }, { error: 'connect failed: EHOSTUNREACH' });
    const record = await enrolledRecord(h, 'ana@acme.test');
    h.host.document = storedDocument(record);
    const page = await h.host.openPage(h.context, 'main');
    // The page's time moves only when the test runs it, so a loaded machine cannot carry the
    // countdown past its first second before the test reads it.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1_000);
    await page.goto(`${h.origin}/index.html?sp_locale=en`);
    await expect
      .poll(async () => {
        if (h.host.invokes('softphone_register').length === 0) await page.clock.runFor(50);
        return h.host.invokes('softphone_register').length;
      })
      .toBe(1);
    // The first attempt fails 100 ms past a whole second: the countdown moves on the whole seconds.
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now - (now % 1_000) + 1_100);
    await h.host.release('first-register', { error: 'connect failed: EHOSTUNREACH' });
    const panel = page.getByTestId('softphone-conn-panel');
    await expect.poll(() => page.getByTestId('softphone-connection').getAttribute('data-conn'), { timeout: 10_000 }).toBe('retrying');
    expect(await panel.locator('.sp-state-title').innerText()).toBe('Registration did not complete');
    expect(await panel.locator('.sp-state-body').innerText()).toContain('This device cannot reach');
    await expect.poll(() => panel.locator('.sp-state-meta').innerText()).toMatch(/^Retrying in 2s · attempt 2 of \d+$/);
    // The next whole second leaves under a second to the retry.
    await page.clock.runFor(900);
    await expect.poll(() => panel.locator('.sp-state-meta').innerText()).toMatch(/^Retrying in 1s · attempt 2 of \d+$/);
    await page.getByTestId('softphone-conn-cancel').click();
    await expect.poll(() => panel.locator('.sp-state-title').innerText()).toBe('Registration cancelled');
    await page.close();
  });
});

/** The controls the shown tooltip's box intersects. */
function tipCovers(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const tip = document.querySelector('[data-testid="control-tip"]')?.getBoundingClientRect();
    if (!tip) return ['no tooltip'];
    return [...document.querySelectorAll<HTMLElement>('button, a[href], input, [role="button"]')]
      .filter((el) => {
        const r = el.getBoundingClientRect();
        return r.width > 0 && r.left < tip.right && tip.left < r.right && r.top < tip.bottom && tip.top < r.bottom;
      })
      .map((el) => el.getAttribute('data-testid') ?? el.className);
  });
}

describe('outgoing calls', () => {
  it('dialling shows "Calling" with the controls disabled; then timer, hold, mute, keypad, hang-up', async () => {
    h.host.engine.dialOutcomes = ['hold'];
    const page = await signedIn();
    await page.keyboard.type('2001');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-state-word').innerText()).toBe('Calling');
    expect(await page.getByTestId('softphone-timer').count()).toBe(0);
    expect(await page.getByTestId('softphone-mute').isDisabled()).toBe(true);
    expect(await page.getByTestId('softphone-hold').isDisabled()).toBe(true);
    expect(await page.getByTestId('softphone-dtmf').isDisabled()).toBe(true);
    expect(await page.getByTestId('softphone-hangup').getAttribute('aria-label')).toBe('Cancel');
    // The leg shows before the dial reaches the host.
    await expect.poll(() => h.host.invokes('softphone_dial')[0]?.args).toMatchObject({ target: '2001', pendingId: expect.stringMatching(/^pending-\d+$/) });

    await expect.poll(() => h.host.engine.finishDial({ answer: true })).toBe(true);
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    await expect.poll(() => page.getByTestId('softphone-state-word').innerText()).toBe('Good connection');
    expect(await page.getByTestId('softphone-quality').getAttribute('data-lit')).toBe('3');
    expect(await page.getByTestId('softphone-hangup').getAttribute('aria-label')).toBe('End call');
    // The quality is written once: the state word says it, the bars only show it.
    expect((await page.getByTestId('softphone-call-state').innerText()).match(/Good/g)).toEqual(['Good']);

    // The pointer rests on Hold and clicks it: its tooltip then names the action it now has,
    // and covers no other control.
    await page.getByTestId('softphone-hold').hover();
    await expect.poll(() => page.getByTestId('control-tip').innerText()).toBe('Hold (Alt+H)');
    await page.getByTestId('softphone-hold').click();
    await expect.poll(() => page.getByTestId('softphone-hold').getAttribute('aria-label')).toBe('Resume');
    await expect.poll(() => page.getByTestId('control-tip').innerText()).toBe('Resume (Alt+H)');
    expect(await tipCovers(page)).toEqual([]);
    await expect.poll(() => page.getByTestId('softphone-state-word').innerText()).toBe('On hold');
    expect(await page.getByTestId('softphone-dtmf').isDisabled()).toBe(true);
    await page.getByTestId('softphone-hold').click();
    await expect.poll(() => page.getByTestId('softphone-hold').getAttribute('aria-label')).toBe('Hold');

    await page.getByTestId('softphone-mute').click();
    await expect.poll(() => page.getByTestId('softphone-mute').getAttribute('aria-pressed')).toBe('true');
    expect(h.host.invokes('softphone_mute').map((c) => c.args)).toEqual([{ callId: 'call-1', muted: true }]);

    await page.getByTestId('softphone-dtmf').click();
    await page.getByTestId('softphone-dtmf-sheet').locator('[data-key="5"]').click();
    await page.getByTestId('softphone-dtmf-sheet').locator('[data-key="#"]').click();
    await expect.poll(() => page.getByTestId('softphone-dtmf-echo').innerText()).toBe('5#');
    await expect.poll(() => h.host.engine.dtmf).toEqual([
      { callId: 'call-1', digit: '5' },
      { callId: 'call-1', digit: '#' },
    ]);
    await page.keyboard.press('Escape');

    await page.getByTestId('softphone-hangup').hover();
    await expect.poll(() => page.getByTestId('control-tip').innerText()).toBe('End call (Alt+E)');
    await page.getByTestId('softphone-hangup').click();
    await expect.poll(() => page.getByTestId('softphone-keypad-tab').count()).toBe(1);
    // Its tooltip went with the button.
    expect(await page.getByTestId('control-tip').count()).toBe(0);
    await expect.poll(() => historyOutcomes()).toEqual(['completed']);
    // The card says the call ended; no toast covers the keypad's call button.
    await expect.poll(() => page.getByTestId('softphone-postcall-meta').innerText()).toMatch(/^00:0\d/);
    expect(await page.getByText(/ended ·/).count()).toBe(0);
    await page.close();
  });

  it('cancelling a dial records cancelled once, without a toast or "Call ended"', async () => {
    h.host.engine.dialOutcomes = ['hold'];
    const page = await signedIn();
    await page.keyboard.type('2002');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-hangup').getAttribute('aria-label')).toBe('Cancel');
    await page.getByTestId('softphone-hangup').click();
    await expect.poll(() => page.getByTestId('softphone-keypad-tab').count()).toBe(1);
    await expect.poll(() => historyOutcomes()).toEqual(['cancelled']);
    expect(h.host.engine.dialsWaiting).toBe(0);
    await page.waitForTimeout(300);
    expect(historyOutcomes()).toEqual(['cancelled']);
    expect(await page.getByText(/Couldn't place the call/).count()).toBe(0);
    expect(await page.getByText(/ended ·/).count()).toBe(0);
    await page.close();
  });

  it.each([
    ['INVITE failed: 486 Busy Here', '2003 is busy', 'busy'],
    ['INVITE failed: 480 Temporarily Unavailable', '2003 did not answer', 'failed'],
    ['INVITE failed: 404 Not Found', '2003 is unavailable', 'failed'],
    ['INVITE failed: 603 Decline', "Couldn't place the call to 2003. INVITE failed: 603 Decline", 'failed'],
  ])('a dial rejected with %s shows "%s" and records %s', async (error, text, outcome) => {
    h.host.engine.dialOutcomes = [{ error }];
    const page = await signedIn({ recorder: true });
    await page.keyboard.type('2003');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByText(text, { exact: true }).count()).toBe(1);
    await expect.poll(() => historyOutcomes()).toEqual([outcome]);
    // The busy tone: 480 and 620 Hz together, two notes 0.9 s apart; nothing else sounds.
    const tones = (await recordedTones(page)).filter((x) => x.hz === 480 || x.hz === 620);
    if (outcome === 'busy') {
      expect(tones.map((x) => [x.hz, x.type])).toEqual([[480, 'sine'], [620, 'sine'], [480, 'sine'], [620, 'sine']]);
      const starts = tones.map((x) => x.start);
      expect(starts[1]).toBe(starts[0]);
      expect((starts[2] as number) - (starts[0] as number)).toBeCloseTo(0.9, 6);
      expect((tones[0]?.stop as number) - (starts[0] as number)).toBeCloseTo(0.5, 6);
    } else expect(tones).toEqual([]);
    expect(await page.getByTestId('softphone-keypad-tab').count()).toBe(1);
    await page.close();
  });
});

describe('keypad tones', () => {
  it('a digit the far end takes no telephone-event for is told once per call; a sent digit tells nothing', async () => {
    const page = await signedIn();
    await page.keyboard.type('2003');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    await page.getByTestId('softphone-dtmf').click();
    const key = (digit: string) => page.getByTestId('softphone-dtmf-sheet').locator(`[data-key="${digit}"]`).click();
    await key('5');
    await expect.poll(() => h.host.engine.dtmf.map((d) => d.digit)).toEqual(['5']);

    h.host.engine.dtmfError = 'the far end takes no DTMF (no telephone-event) on call call-1';
    await key('6');
    const told = "2003 can't receive keypad tones on this call, so none were sent.";
    await expect.poll(() => toastTexts(page)).toContain(told);
    // Further digits, from the window's keys too, add no second toast.
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByTestId('softphone-dtmf-sheet').count()).toBe(0);
    await page.keyboard.press('7');
    await page.keyboard.press('8');
    await expect.poll(() => h.host.invokes('softphone_dtmf').length).toBe(4);
    await page.waitForTimeout(300);
    expect((await toastTexts(page)).filter((text) => text !== '')).toEqual([told]);
    expect(h.host.engine.dtmf.map((d) => d.digit)).toEqual(['5']);
    await page.close();
  });
});

describe('voice strip', () => {
  it('draws under the call head and reads the levels of the current call', async () => {
    const page = await signedIn();
    await page.keyboard.type('2001');
    await page.keyboard.press('Enter');
    const strip = page.getByTestId('softphone-voices');
    await expect.poll(() => strip.getAttribute('aria-label')).toBe('Voices: you and 2001');
    await expect.poll(() => h.host.invokes('softphone_call_audio_levels').length).toBeGreaterThan(1);
    expect(new Set(h.host.invokes('softphone_call_audio_levels').map((c) => c.args.callId))).toEqual(new Set(['call-1']));
    expect(await strip.evaluate((c: HTMLCanvasElement) => c.width > 0 && c.height > 0)).toBe(true);

    // A hidden window reads nothing (each read and drawing costs the web view a frame) and takes up
    // the reads again when it shows.
    const setVisibility = (state: string) =>
      page.evaluate((s) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
        document.dispatchEvent(new Event('visibilitychange'));
      }, state);
    await setVisibility('hidden');
    await page.waitForTimeout(300);
    const whileHidden = h.host.invokes('softphone_call_audio_levels').length;
    await page.waitForTimeout(1_000);
    expect(h.host.invokes('softphone_call_audio_levels').length).toBe(whileHidden);
    await setVisibility('visible');
    await expect.poll(() => h.host.invokes('softphone_call_audio_levels').length).toBeGreaterThan(whileHidden);
  });

  it('asks for the levels once a second, four readings to an answer, and draws them once a second; the call screen asks for no animation frame and runs no animation', async () => {
    const page = await signedIn();
    await page.evaluate(() => {
      const draws: number[] = [];
      const frames: number[] = [];
      Object.assign(window, { stripDraws: draws, frameAsks: frames });
      const ask = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback: FrameRequestCallback) => {
        frames.push(Date.now());
        return ask(callback);
      };
      const clear = CanvasRenderingContext2D.prototype.clearRect;
      CanvasRenderingContext2D.prototype.clearRect = function (this: CanvasRenderingContext2D, ...box: [number, number, number, number]) {
        draws.push(Date.now());
        clear.apply(this, box);
      };
    });
    await page.keyboard.type('2001');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    const readsBefore = h.host.invokes('softphone_call_audio_levels').length;
    const framesBefore = await page.evaluate(() => (window as unknown as { frameAsks: number[] }).frameAsks.length);
    await page.waitForTimeout(3_000);
    const reads = h.host.invokes('softphone_call_audio_levels').length - readsBefore;
    const draws = await page.evaluate(() => (window as unknown as { stripDraws: number[] }).stripDraws);
    // Each question costs the web view and the host a wake-up: the second's four levels come in
    // one answer, not four.
    expect(reads).toBeGreaterThanOrEqual(2);
    expect(reads).toBeLessThanOrEqual(4);
    expect(draws.length).toBeGreaterThanOrEqual(2);
    const seconds = draws.map((at) => Math.floor(at / 1_000));
    expect(new Set(seconds).size).toBe(seconds.length);
    // Each asked frame starts the web view's display link, which ticks on for a while after it and
    // wakes the host and the web process each time: the timer's and the statistics' renders run
    // their effects without one.
    const frames = await page.evaluate(() => (window as unknown as { frameAsks: number[] }).frameAsks.length);
    expect(frames - framesBefore).toBe(0);
    // Nor does a CSS animation or transition run on in the call: each would tick the display link
    // every frame for as long as it runs.
    const running = await page.evaluate(() =>
      document
        .getAnimations()
        .filter((a) => a.playState === 'running')
        .map((a) => (a as CSSAnimation).animationName ?? (a as CSSTransition).transitionProperty ?? 'script'),
    );
    expect(running).toEqual([]);
    await page.close();
  });
});

describe('the page\'s once-a-second work', () => {
  // Each question wakes the web view and the host; asked on the beat the call screen's updates use,
  // the registration status read shares their wake-up instead of costing one of its own.
  it('reads the registration status on the whole seconds, as the call screen asks for its updates', async () => {
    const page = await openSignedIn(h, {
      clock: true,
      before: (p) =>
        p.addInitScript(() => {
          const w = window as unknown as { webkit: { messageHandlers: { vyn: { postMessage: (m: { name?: string }) => unknown } } }; statusReads: number[] };
          const channel = w.webkit.messageHandlers.vyn;
          const post = channel.postMessage;
          w.statusReads = [];
          channel.postMessage = (m) => {
            if (m.name === 'softphone_registration_status') w.statusReads.push(Date.now());
            return post(m);
          };
        }),
    });
    await page.keyboard.type('2001');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    // Time stands still but for runFor: a flowing clock fires each timer when the page gets to it,
    // which on a loaded machine is some milliseconds after the second it was set for.
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now - (now % 1_000) + 1_500);
    const statusReads = () => page.evaluate(() => (window as unknown as { statusReads: number[] }).statusReads);
    const before = (await statusReads()).length;
    // A second at a time: a read still waiting for its answer skips the next one.
    for (let second = 1; second <= 3; second += 1) {
      await page.clock.runFor(1_000);
      await expect.poll(async () => (await statusReads()).length).toBeGreaterThanOrEqual(before + second);
    }
    const reads = (await statusReads()).slice(before);
    expect(reads.map((at) => at % 1_000)).toEqual(reads.map(() => 0));
    await page.close();
  });
});

describe('in-call assistant', () => {
  it('with the feature on, the only provider opens no session: the panel says so until the preference is turned off', async () => {
    h.service.override({ method: 'GET', path: '/api/me/capabilities', status: 200, body: { features: { 'ai.copilot': true } } });
    const page = await signedIn();
    await page.keyboard.type('2001');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    const panel = page.getByTestId('softphone-assistant-panel');
    await expect.poll(() => panel.innerText()).toBe('AI is unavailable. The call is not affected.');
    await page.evaluate(() => {
      localStorage.setItem('tovra-softphone-copilot', '0');
      window.dispatchEvent(new Event('tovra-softphone-copilot-pref'));
    });
    await expect.poll(() => panel.count()).toBe(0);
  });
});

describe('caller briefing', () => {
  it('streams into a card for the answered call, busy until done, and stops with the call', async () => {
    const page = await signedIn();
    const stream = '/api/me/briefing/stream';
    h.service.override({ method: 'GET', path: '/api/me/capabilities', status: 200, body: { routes: { briefingStream: stream } } });
    await page.keyboard.type('2001');
    await page.keyboard.press('Enter');
    // Keyed by the call's own id until its SIP Call-ID is known, then by that one alone.
    const keys = () => h.service.requests('GET', stream).map((r) => r.query);
    await expect.poll(() => keys().at(-1)).toBe('?callId=call-1%40sip.test');
    await expect.poll(() => h.service.openStreams(stream)).toBe(1);
    expect(keys().every((k) => k === '?callId=call-1' || k === '?callId=call-1%40sip.test')).toBe(true);
    const card = page.getByTestId('softphone-briefing');
    h.service.feed(stream, 'event: text\ndata: {"text":"Asked about <b>invoice</b> "}\n\nevent: text\ndata: {"text":"twice"}\n\n');
    await expect.poll(() => card.innerText()).toContain('Asked about <b>invoice</b> twice');
    expect(await card.getAttribute('aria-busy')).toBe('true');
    expect(await card.locator('b').count()).toBe(0);
    h.service.feed(stream, 'event: done\ndata: {}\n\n');
    await expect.poll(() => card.getAttribute('aria-busy')).toBe('false');
    await page.getByTestId('softphone-hangup').click();
    await expect.poll(() => h.service.openStreams(stream)).toBe(0);
  });
});

describe('provisioning during a call', () => {
  it('a codec list from a token refresh during a call reaches the core once the call has ended', async () => {
    const record = await enrolledRecord(h, 'ana@acme.test', { accessExpiresInMs: 75_000 });
    h.host.document = storedDocument(record);
    h.service.refreshCodecs = ['G722', 'PCMU'];
    const page = await h.host.openPage(h.context, 'main');
    await page.clock.install();
    await page.goto(`${h.origin}/index.html?sp_locale=en`);
    await expect.poll(() => page.getByTestId('softphone-connection').getAttribute('data-conn'), { timeout: 10_000 }).toBe('registered');
    await page.keyboard.type('2001');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    const configured = () => h.host.invokes('softphone_configure').map((c) => JSON.parse(String(c.args.provisionJson)).codecs as unknown);
    const before = configured().length;
    await page.clock.runFor(20_000);
    await expect.poll(() => h.service.requests('POST', '/api/softphone/session/refresh').length).toBe(1);
    // The new record is stored just before the window hears of it; give it time to act wrongly.
    await expect.poll(() => h.host.document ?? '').toContain('G722');
    await page.waitForTimeout(1_000);
    expect(configured()).toHaveLength(before);
    await page.getByTestId('softphone-hangup').click();
    await expect.poll(() => configured().slice(before)).toEqual([['G722', 'PCMU']]);
  });
});

describe('audio route', () => {
  const ENDPOINTS = {
    inputs: [
      { id: 'mic-int', name: 'default-input', role: 'console', isDefault: true },
      { id: 'mic-usb', name: 'USB Headset', role: 'communications', isDefault: false },
    ],
    outputs: [
      { id: 'spk-int', name: 'default-output', role: '', isDefault: true },
      { id: 'spk-usb', name: 'USB Headset', role: 'communications', isDefault: false },
    ],
  };
  afterEach(() => {
    for (const name of ['softphone_audio_endpoints', 'softphone_list_devices', 'softphone_set_audio_endpoints'] as const) h.host.forget(name);
  });
  const items = (page: Page, side: string) => page.getByTestId(`softphone-route-${side}`).getByTestId('softphone-route-item');
  const chosen = (page: Page, side: string) => page.getByTestId(`softphone-route-${side}`).locator('[data-chosen="true"]').getAttribute('data-id');

  async function openRoute(page: Page): Promise<void> {
    await page.keyboard.type('2001');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    await page.getByTestId('softphone-audio').click();
  }

  it('lists outputs and microphones; a vanished stored choice falls to the call device; a switch is stored, a refusal undone', async () => {
    h.host.reply('softphone_audio_endpoints', { value: JSON.stringify(ENDPOINTS) });
    const page = await signedIn();
    await page.evaluate(() => localStorage.setItem('tovra-softphone-audio-endpoints', '{"input":"gone","output":"spk-int"}'));
    await openRoute(page);
    await expect.poll(() => items(page, 'output').locator('.sp-route-name').allInnerTexts()).toEqual(['System default speaker', 'USB Headset - call default']);
    expect(await items(page, 'input').locator('.sp-route-name').allInnerTexts()).toEqual(['System default microphone - system default', 'USB Headset - call default']);
    expect(await chosen(page, 'output')).toBe('spk-int');
    expect(await chosen(page, 'input')).toBe('mic-usb');
    await items(page, 'output').nth(1).click();
    await expect.poll(() => h.host.invokes('softphone_set_audio_endpoints').map((c) => c.args).slice(-1)).toEqual([{ input: 'mic-usb', output: 'spk-usb' }]);
    await expect.poll(() => page.evaluate(() => localStorage.getItem('tovra-softphone-audio-endpoints'))).toBe('{"input":"mic-usb","output":"spk-usb"}');
    h.host.reply('softphone_set_audio_endpoints', { error: JSON.stringify({ code: 'device_unavailable', detail: 'gone' }) });
    await items(page, 'input').nth(0).click();
    await expect.poll(() => page.getByTestId('softphone-route-failed').innerText()).toBe("Couldn't switch to that device");
    expect(await chosen(page, 'input')).toBe('mic-usb');
    expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-audio-endpoints'))).toBe('{"input":"mic-usb","output":"spk-usb"}');
  });

  it.each([
    ['the host cannot list devices: none found and the failure line', { error: 'x' }, { error: 'y' }, true],
    ['a list still being built: none found', { value: '{"pending":true}' }, undefined, false],
  ])('%s', async (_name, endpoints, devices, failed) => {
    h.host.reply('softphone_audio_endpoints', endpoints);
    if (devices) h.host.reply('softphone_list_devices', devices);
    const page = await signedIn();
    await openRoute(page);
    await expect.poll(() => page.getByTestId('softphone-route-none').innerText()).toBe('No audio devices found');
    expect(await page.getByTestId('softphone-route-failed').count()).toBe(failed ? 1 : 0);
  });
});

describe('post-call card', () => {
  it('closes an answered call with name, time and quality; Escape closes it; "Call 2001" dials again', async () => {
    const page = await signedIn({ clock: true });
    await page.keyboard.type('2001');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    await page.clock.runFor(65_000);
    await expect.poll(() => page.getByTestId('softphone-state-word').innerText()).toBe('Good connection');
    await page.getByTestId('softphone-hangup').click();
    const card = page.getByTestId('softphone-postcall');
    await expect.poll(() => card.getAttribute('aria-label')).toBe('2001');
    expect(await page.getByTestId('softphone-postcall-meta').innerText()).toMatch(/^01:0\d · Good connection$/);
    expect(await card.innerText()).toContain('Call ended');
    expect(await page.getByTestId('softphone-keypad-tab').count()).toBe(1);
    await page.keyboard.press('Escape');
    await expect.poll(() => card.count()).toBe(0);

    await page.keyboard.type('2001');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    await page.clock.runFor(2_000);
    await page.getByTestId('softphone-hangup').click();
    await expect.poll(() => page.getByTestId('softphone-postcall-call').getAttribute('aria-label')).toBe('Call 2001');
    await page.getByTestId('softphone-postcall-call').click();
    await expect.poll(() => h.host.invokes('softphone_dial').map((c) => c.args.target)).toEqual(['2001', '2001', '2001']);
    await expect.poll(() => card.count()).toBe(0);
    await page.close();
  });

  it('no card for a call ended within its first second or a cancelled dial; a blind transfer shows its target', async () => {
    const page = await signedIn({ clock: true });
    await page.keyboard.type('2002');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    await page.getByTestId('softphone-hangup').click();
    await expect.poll(() => historyOutcomes()).toEqual(['completed']);
    expect(await page.getByTestId('softphone-postcall').count()).toBe(0);

    h.host.engine.dialOutcomes = ['hold'];
    await page.keyboard.type('2003');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-hangup').getAttribute('aria-label')).toBe('Cancel');
    await page.getByTestId('softphone-hangup').click();
    await expect.poll(() => historyOutcomes()).toEqual(['cancelled', 'completed']);
    expect(await page.getByTestId('softphone-postcall').count()).toBe(0);

    h.host.engine.dialOutcomes = [];
    await page.keyboard.type('2004');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    await page.clock.runFor(3_000);
    await page.keyboard.press('t');
    await page.getByTestId('softphone-transfer-target').fill('300');
    await page.getByTestId('softphone-transfer-confirm').click();
    await expect.poll(() => h.host.invokes('softphone_transfer').length).toBe(1);
    h.host.engine.settleTransfer(String(h.host.invokes('softphone_transfer')[0]?.args.callId), 'succeeded');
    await page.clock.runFor(1_000);
    await expect.poll(() => page.getByTestId('softphone-postcall-transferred').innerText()).toBe('Call transferred to 300');
    await page.close();
  });
});

describe('microphone gate', () => {
  it('an answer that never comes blocks the dial after 4 s; "Try again" dials', async () => {
    h.host.engine.microphone = 'hold';
    const page = await signedIn({ clock: true });
    // From here the page's time moves only when the test runs it, so a slow machine cannot
    // carry the wait past its 4 s before the test looks.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    await page.keyboard.type('2004');
    await page.keyboard.press('Enter');
    await expect.poll(() => h.host.invokes('softphone_microphone_access').length).toBe(1);
    await page.clock.runFor(3_900);
    expect(await page.getByTestId('softphone-mic-blocked').count()).toBe(0);
    await page.clock.runFor(200);
    await expect.poll(() => page.getByTestId('softphone-mic-blocked').innerText()).toContain('Allow VYN Softphone to use the microphone in your system settings, then try again.');
    expect(h.host.invokes('softphone_dial')).toHaveLength(0);
    h.host.engine.microphone = 'granted';
    await page.getByTestId('softphone-mic-retry').click();
    await expect.poll(() => h.host.invokes('softphone_dial').map((c) => c.args.target)).toEqual(['2004']);
    await expect.poll(() => page.getByTestId('softphone-incall').count()).toBe(1);
    await page.close();
  });
});

describe('media state', () => {
  it('"Connecting audio…" before packets flow, "No audio from them" after 4 s of sending alone, a missing speaker as a banner', async () => {
    h.host.engine.mediaStats = { packets_sent: 0, packets_received: 0, audio_active: true };
    h.host.engine.qos = { codec: 'PCMU', packetsReceived: 0, jitterMs: 0 };
    const page = await signedIn({ clock: true });
    await page.keyboard.type('2001');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    const word = () => page.getByTestId('softphone-state-word').innerText();
    await expect.poll(word).toBe('Connecting audio…');
    h.host.engine.mediaStats = { packets_sent: 80, packets_received: 0, audio_active: true };
    await page.clock.runFor(1_000);
    expect(await word()).toBe('Connecting audio…');
    await page.clock.runFor(4_000);
    await expect.poll(word).toBe('No audio from them');
    expect(await page.getByTestId('softphone-quality').getAttribute('data-lit')).toBe('1');
    expect(await page.getByTestId('softphone-no-output').count()).toBe(0);
    h.host.engine.mediaStats = {
      packets_sent: 90,
      packets_received: 90,
      audio_active: true,
      audio_error: JSON.stringify({ code: 'no_output_device', detail: 'no sink' }),
    };
    await page.clock.runFor(1_000);
    await expect.poll(() => page.getByTestId('softphone-no-output').innerText()).toContain('No speaker or headset detected');
    expect(await word()).not.toBe('No audio from them');
  });
});

describe('incoming calls', () => {
  async function withToast(options: { recorder?: boolean } = {}): Promise<{ main: Page; toast: Page }> {
    const main = await signedIn(options);
    const toast = await h.open({ label: 'toast', query: 'window=toast&sp_locale=en' });
    await expect.poll(() => toast.getByTestId('toast-waiting').count()).toBe(1);
    return { main, toast };
  }

  it('the card shows in both windows; Answer in the toast window connects the call', async () => {
    const { main, toast } = await withToast({ recorder: true });
    h.host.engine.ring('r-1', 'sip:3001@pbx.test', 'Dora <b>Lima</b>');
    await expect.poll(() => main.getByTestId('softphone-incoming-name').innerText()).toBe('Dora <b>Lima</b>');
    await expect.poll(() => toast.getByTestId('softphone-incoming-name').innerText()).toBe('Dora <b>Lima</b>');
    expect(await main.locator('b').count()).toBe(0);
    await expect.poll(() => h.host.invokes('open_incoming_toast').map((c) => c.args)).toEqual([{ height: null }]);
    await expect.poll(() => main.title()).toBe('Incoming call · VYN Softphone');
    await expect.poll(() => main.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('softphone-answer');
    // The stored ringtone (none stored: the default), one cycle of six sine notes.
    await expect.poll(async () => ringNotes(await recordedTones(main), RING_HZ).length).toBeGreaterThanOrEqual(6);
    const cycle = ringNotes(await recordedTones(main), RING_HZ).slice(0, 6);
    expect(cycle.map((n) => [n.hz, n.type, n.at])).toEqual([
      [523.25, 'sine', 0],
      [659.25, 'sine', 0.22],
      [783.99, 'sine', 0.44],
      [523.25, 'sine', 1],
      [659.25, 'sine', 1.22],
      [783.99, 'sine', 1.44],
    ]);
    await toast.getByTestId('softphone-answer').click();
    await expect.poll(() => main.getByTestId('softphone-incall').count()).toBe(1);
    // Answering stops the ring at once.
    await expect.poll(async () => ringNotes(await recordedTones(main), RING_HZ).every((n) => n.stop === 0)).toBe(true);
    expect(h.host.invokes('softphone_answer').map((c) => c.args)).toEqual([{ callId: 'r-1' }]);
    await expect.poll(() => toast.getByTestId('toast-waiting').count()).toBe(1);
    await expect.poll(() => h.host.invokes('close_incoming_toast').length).toBeGreaterThan(0);
    await main.close();
    await toast.close();
  });

  it('Decline sends 603 user_declined and records rejected; Silence marks the card; a give-up is missed', async () => {
    const { main, toast } = await withToast();
    h.host.engine.ring('r-2', '3002');
    await expect.poll(() => toast.getByTestId('softphone-incoming').count()).toBe(1);
    await toast.getByTestId('softphone-silence').click();
    await expect.poll(() => main.getByTestId('softphone-silence').getAttribute('aria-pressed')).toBe('true');
    await expect.poll(() => toast.getByTestId('softphone-silence').isDisabled()).toBe(true);
    await toast.getByTestId('softphone-decline').click();
    await expect.poll(() => h.host.invokes('softphone_reject').map((c) => c.args)).toEqual([{ callId: 'r-2', status: 603, reason: 'user_declined' }]);
    await expect.poll(() => historyOutcomes()).toEqual(['rejected']);
    await expect.poll(() => main.getByTestId('softphone-keypad-tab').count()).toBe(1);

    h.host.engine.ring('r-3', '3003');
    await expect.poll(() => main.getByTestId('softphone-incoming').count()).toBe(1);
    h.host.engine.giveUp('r-3');
    await expect.poll(() => historyOutcomes()).toEqual(['missed', 'rejected']);
    await expect.poll(() => main.getByTestId('softphone-incoming').count()).toBe(0);
    await main.close();
    await toast.close();
  });

  it('the caller context names an unknown caller and gives the briefing line in both windows; a directory caller shows the department chip, colour and presence', async () => {
    h.service.people.phoneBook = [{ id: 'p9', name: 'Hana Sato', number: '3011', presence: 'available' }];
    h.service.people.directory = {
      people: [{ userId: 'u-9', displayName: 'Hana Sato', extensions: [{ number: '3011' }], department: 'd-1' }],
      departments: [{ id: 'd-1', name: 'Sales <b>EU</b>', color: 'teal', icon: 'chart' }],
    };
    h.service.people.callerContexts['3007'] = {
      number: '3007',
      contact: { id: 'k-1', displayName: 'Gil <i>Acme</i>', source: 'phonebook' },
      lastInteraction: { kind: 'voicemail', at: new Date(Date.now() - 2 * 3_600_000 - 60_000).toISOString(), direction: 'inbound' },
    };
    const { main, toast } = await withToast();
    h.host.engine.ring('r-7', 'sip:3007@pbx.test');
    for (const page of [main, toast]) {
      await expect.poll(() => page.getByTestId('softphone-incoming-name').innerText()).toBe('Gil <i>Acme</i>');
      await expect.poll(() => page.getByTestId('softphone-incoming-briefing').innerText()).toBe('Last voicemail 2 hours ago');
      expect(await page.locator('.sp-incoming i').count()).toBe(0);
    }
    expect(h.service.requests('GET', '/api/me/caller-context').map((r) => r.query)).toEqual(['?number=3007']);
    expect(await main.getByTestId('softphone-dept-chip').count()).toBe(0);
    await main.getByTestId('softphone-decline').click();
    await expect.poll(() => main.getByTestId('softphone-incoming').count()).toBe(0);

    h.host.engine.ring('r-9', 'sip:3011@pbx.test');
    for (const page of [main, toast]) {
      const chip = page.getByTestId('softphone-dept-chip');
      await expect.poll(() => chip.innerText()).toBe('Sales <b>EU</b>');
      expect(await chip.getAttribute('data-colour')).toBe('teal');
      const face = page.getByTestId('softphone-incoming-face');
      expect(await face.locator('.pp-avatar').getAttribute('data-colour')).toBe('teal');
      expect(await face.locator('[data-presence]').getAttribute('title')).toBe('Available');
    }
    await main.getByTestId('softphone-decline').click();
    await expect.poll(() => main.getByTestId('softphone-incoming').count()).toBe(0);

    // A caller without a dialable number is not asked about.
    h.host.engine.ring('r-8', 'sip:alice@pbx.test');
    await expect.poll(() => main.getByTestId('softphone-incoming-name').innerText()).toBe('alice');
    expect(h.service.requests('GET', '/api/me/caller-context')).toHaveLength(2);
    expect(await main.getByTestId('softphone-incoming-briefing').count()).toBe(0);
  });

  it('a toast action naming another call is dropped', async () => {
    const { main, toast } = await withToast();
    h.host.engine.ring('r-4', '3004');
    await expect.poll(() => toast.getByTestId('softphone-incoming').count()).toBe(1);
    await toast.evaluate(() => {
      const ch = new BroadcastChannel('tovra-softphone-toast');
      ch.postMessage({ kind: 'action', action: { type: 'answer', id: 'r-other' } });
      ch.close();
    });
    await main.waitForTimeout(500);
    expect(h.host.invokes('softphone_answer')).toHaveLength(0);
    expect(await main.getByTestId('softphone-incoming').count()).toBe(1);
    await main.close();
    await toast.close();
  });

  it('a second call during a call waits in the in-call screen, without the toast window; the waiting tone plays two cycles', async () => {
    const page = await signedIn({ clock: true, recorder: true });
    await page.keyboard.type('2005');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    h.host.engine.ring('r-5', '3005', 'Eli');
    await page.clock.runFor(500);
    await expect.poll(() => page.getByTestId('softphone-waiting').count()).toBe(1);
    expect(h.host.invokes('open_incoming_toast')).toHaveLength(0);
    const waiting = async () => ringNotes(await recordedTones(page), [440]);
    await expect.poll(async () => (await waiting()).map((n) => [n.hz, n.type, n.at])).toEqual([
      [440, 'sine', 0],
      [440, 'sine', 0.3],
    ]);
    await page.clock.runFor(5_000);
    await expect.poll(async () => (await waiting()).length).toBe(4);
    await page.clock.runFor(10_000);
    await page.waitForTimeout(200);
    expect(await waiting()).toHaveLength(4);
    await page.getByTestId('softphone-hold-answer').click();
    await expect.poll(() => page.getByTestId('softphone-call-title').innerText()).toBe('Eli');
    await expect.poll(() => page.getByTestId('softphone-other-leg').innerText()).toContain('On hold');
    expect(h.host.invokes('softphone_hold').map((c) => c.args)).toEqual([{ callId: 'call-1' }]);
    // A number without a name has no number line; a named leg shows its number under the name.
    expect(await page.getByTestId('softphone-other-number').count()).toBe(0);
    await page.getByTestId('softphone-swap').click();
    await expect.poll(() => page.getByTestId('softphone-other-number').innerText()).toBe('3005');
    await page.close();
  });

  it('a notification answer that arrives before the poll found the call answers it', async () => {
    const page = await signedIn();
    await h.host.emit('softphone://notification-action', { action: 'answer', callId: 'r-6' }, 'main');
    h.host.engine.ring('r-6', '3006');
    await expect.poll(() => h.host.invokes('softphone_answer').map((c) => c.args)).toEqual([{ callId: 'r-6' }]);
    await expect.poll(() => page.getByTestId('softphone-incall').count()).toBe(1);
    await page.close();
  });
});
