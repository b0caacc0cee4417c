// The fake host in chromium, the page served from the test build, and a fake service.
import { resolve } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, expect, inject } from 'vitest';
import { FakeEngine } from '../../host/fake-engine';
import { FakeHost } from '../../host/fake-host';
import { loadFixture } from '../../service/fixture.js';
import { FakeService, startFakeService } from '../../service/fake-service.js';
import { launchChromium, openBrowser, type BrowserProcess } from './chromium';
import { BLANK_PATH, serveDist } from './static-server';

const FIXTURE = resolve(new URL('../../service/fixtures/default', import.meta.url).pathname);
const TEST_DIST = resolve(new URL('../../../dist-test', import.meta.url).pathname);

export interface Harness {
  context: BrowserContext;
  host: FakeHost;
  service: FakeService;
  origin: string;
  open(options?: { label?: 'main' | 'toast' | 'traymenu'; query?: string; native?: boolean }): Promise<Page>;
  close(): Promise<void>;
}

type BrowserOptions = { colorScheme?: 'light' | 'dark'; reducedMotion?: 'reduce' | 'no-preference'; args?: string[] };

/** The fixture's extensions, whose quick-start sheet a test sees only when it asks to. */
const FIXTURE_EXTENSIONS = ['201', '202'];
export const QUICKSTART_FRESH = 'vyn-test-quickstart-fresh';

/**
 * Marks the quick-start sheet seen for the fixture's extensions on every page of the context, so
 * that the sheet, which opens once per extension, covers no test's screen; a test that wants it
 * stores QUICKSTART_FRESH first.
 */
async function keepQuickStartClosed(context: BrowserContext): Promise<void> {
  await context.addInitScript(
    ({ extensions, fresh }: { extensions: string[]; fresh: string }) => {
      try {
        if (localStorage.getItem(fresh) === '1') return;
        for (const extension of extensions) localStorage.setItem(`tovra-softphone-quickstart-${extension}`, 'seen');
      } catch {
        // A page without storage shows the sheet as a user's would.
      }
    },
    { extensions: FIXTURE_EXTENSIONS, fresh: QUICKSTART_FRESH },
  );
}

/** The fake host answering through the fake service's http bridge, over the context it is given. */
function fakeHost(): FakeHost {
  const host = new FakeHost();
  host.httpBridge = async (request) => {
    const headers = Object.fromEntries((request.headers as [string, string][]) ?? []);
    const body = typeof request.body_b64 === 'string' ? Buffer.from(request.body_b64, 'base64') : undefined;
    const response = await fetch(String(request.url), { method: String(request.method), headers, body });
    const bytes = Buffer.from(await response.arrayBuffer());
    return { status: response.status, headers: [...response.headers.entries()], body_b64: bytes.toString('base64') };
  };
  return host;
}

function harnessOver(parts: { context: () => BrowserContext; host: FakeHost; service: FakeService; origin: string; close: () => Promise<void> }): Harness {
  return {
    get context() {
      return parts.context();
    },
    host: parts.host,
    service: parts.service,
    origin: parts.origin,
    async open({ label = 'main', query = '', native = true } = {}) {
      const context = parts.context();
      const page = native ? await parts.host.openPage(context, label) : await context.newPage();
      await page.goto(`${parts.origin}/index.html${query ? `?${query}` : ''}`);
      return page;
    },
    close: parts.close,
  };
}

/** A fake service and the page served rebased onto it, with a browser of the caller's. */
async function startServed<B extends { close(): Promise<void> }>(
  browserOf: () => Promise<B>,
): Promise<{ service: FakeService; origin: string; browser: B; close(): Promise<void> }> {
  const service = await startFakeService({ fixture: loadFixture(FIXTURE) });
  const site = await serveDist(TEST_DIST, { from: inject('builtServiceBase'), to: service.url });
  const browser = await browserOf();
  return {
    service,
    origin: site.origin,
    browser,
    async close() {
      await browser.close();
      await site.close();
      await service.close();
    },
  };
}

export async function startHarness(options: BrowserOptions = {}): Promise<Harness> {
  const served = await startServed(() => openBrowser(options));
  const host = fakeHost();
  host.parking = `${served.origin}${BLANK_PATH}`;
  await host.install(served.browser.context);
  await keepQuickStartClosed(served.browser.context);
  return harnessOver({ context: () => served.browser.context, host, service: served.service, origin: served.origin, close: served.close });
}

/**
 * Registers the hooks of a test file about calls and returns its harness, usable from beforeAll
 * on: one chromium connection, page server and fake service for the file; each test starts in a
 * browser context as fresh as a new one, with the company's origin routed to the service, a fresh
 * engine and service, and the registration answering; `prepare` adds the file's own replies.
 *
 * A context is kept from test to test while it can be made as good as new: its pages parked (see
 * FakeHost.parking), its local storage, cookies, permissions and network state cleared. One in which a test touched
 * the page clock is closed after it: the clock belongs to the context and stays installed in it,
 * and would leave every later page on a faked clock.
 */
export function useCallHarness(prepare?: (h: Harness) => void): Harness {
  let started: { harness: Harness; browser: BrowserProcess } | null = null;
  let context: BrowserContext | null = null;
  let clocked = false;
  const current = (): Harness => {
    if (!started) throw new Error('the harness is started in beforeAll');
    return started.harness;
  };
  const dropContext = async () => {
    const closing = context;
    context = null;
    if (!closing) return;
    await current().host.closeParked(closing);
    await closing.close();
  };
  beforeAll(async () => {
    const served = await startServed(launchChromium);
    const host = fakeHost();
    host.parking = `${served.origin}${BLANK_PATH}`;
    const harness = harnessOver({
      context: () => {
        if (!context) throw new Error('a browser context exists only during a test');
        return context;
      },
      host,
      service: served.service,
      origin: served.origin,
      close: served.close,
    });
    started = { harness, browser: served.browser };
  });
  afterAll(async () => started?.harness.close());
  beforeEach(async () => {
    const h = current();
    if (!context) {
      context = await started!.browser.newContext();
      clocked = false;
      const clock = context.clock as unknown as Record<string, (...args: unknown[]) => unknown>;
      for (const name of ['install', 'pauseAt', 'setFixedTime', 'setSystemTime', 'runFor', 'fastForward', 'resume']) {
        const original = clock[name]!.bind(context.clock);
        clock[name] = (...args: unknown[]) => {
          clocked = true;
          return original(...args);
        };
      }
      await h.host.install(context);
      await keepQuickStartClosed(context);
      await routeCompany(h);
    }
    h.service.reset();
    h.host.engine = new FakeEngine();
    h.host.calls.length = 0;
    h.host.trayRecord = null;
    h.host.reply('softphone_register', { value: null });
    h.host.resetRegistration();
    prepare?.(h);
  });
  afterEach(async () => {
    if (!context) return;
    // Closing parks the host's pages; any other page closes for real.
    for (const page of context.pages()) await page.close().catch(() => undefined);
    const reset =
      !clocked &&
      (await Promise.all([context.setOffline(false), context.clearCookies(), context.clearPermissions()])
        .then(() =>
          current().host.inParked(context!, () => localStorage.clear()),
        )
        .catch(() => false));
    if (!reset) await dropContext();
  });
  return new Proxy({} as Harness, { get: (_target, key) => Reflect.get(current(), key) });
}

/** A stored device session as the host keeps it, for tests that start signed in. */
export function storedDocument(record: Record<string, unknown>): string {
  return JSON.stringify({ version: 1, values: { 'tovra-softphone-device-session-v1': JSON.stringify(record) } });
}

/**
 * Sends the discovered company's https origin to the fake service, as DNS and TLS would.
 * route.fetch buffers the whole body, so an event stream that never ends is still pending
 * when its test closes the context: that request fails quietly, as a dropped stream would.
 */
export async function routeCompany(h: Harness, origin = 'https://acme.vyn.test'): Promise<void> {
  await h.context.route(`${origin}/**`, async (route) => {
    const url = route.request().url().replace(origin, h.service.url);
    try {
      const response = await route.fetch({ url });
      await route.fulfill({ response });
    } catch {
      await route.abort().catch(() => undefined);
    }
  });
}

/** Enrols a fixture user straight with the fake service; returns the record the app would store. */
export async function enrolledRecord(
  h: Harness,
  email: string,
  options: { accessExpiresInMs?: number; enrolledByThisInstall?: boolean } = {},
): Promise<Record<string, unknown>> {
  const link = h.service.invite(email);
  const token = link.slice(link.lastIndexOf('/') + 1);
  const response = await fetch(`${h.service.url}/api/softphone/enroll/${token}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ platform: 'linux', deviceLabel: 'VYN Softphone on Linux', appVersion: '0.2.57' }),
  });
  const answer = (await response.json()) as Record<string, unknown>;
  const device = answer.deviceSession as Record<string, string>;
  const prov = { ...answer };
  delete prov.deviceSession;
  const record: Record<string, unknown> = {
    session: {
      accessToken: device.accessToken,
      accessExpiresAt: Date.now() + (options.accessExpiresInMs ?? 3_600_000),
      refreshToken: device.refreshToken,
      refreshExpiresAt: Date.parse(String(device.refreshTokenExpiresAt)),
    },
    prov,
    base: h.service.url,
  };
  if (options.enrolledByThisInstall) record.enrolledByThisInstall = true;
  h.service.log.length = 0;
  return record;
}

/** Starts a test with the app's local storage holding only these values. */
export async function seedStorage(h: Harness, values: Record<string, string> = {}): Promise<void> {
  const seed = (v: Record<string, string>) => {
    localStorage.clear();
    for (const [k, value] of Object.entries(v)) localStorage.setItem(k, value);
  };
  if (await h.host.inParked(h.context, seed, values)) return;
  const page = await h.context.newPage();
  await page.goto(`${h.origin}${BLANK_PATH}`);
  await page.evaluate(seed, values);
  await page.close();
}

/**
 * Opens the main window in English with a stored session (a fresh enrolment of the fixture user
 * unless a record is given) and waits for the registration, as a returning user starts the app.
 * `before` prepares the page before it loads (init scripts, recorders).
 */
export async function signedIn(
  h: Harness,
  options: { record?: Record<string, unknown>; clock?: boolean; registered?: boolean; before?: (page: Page) => Promise<unknown> } = {},
): Promise<Page> {
  const record = options.record ?? (await enrolledRecord(h, 'ana@acme.test'));
  h.host.document = storedDocument(record);
  const page = await h.host.openPage(h.context, 'main');
  if (options.clock) await page.clock.install();
  if (options.before) await options.before(page);
  await page.goto(`${h.origin}/index.html?sp_locale=en`);
  if (options.registered !== false) {
    await expect.poll(() => page.getByTestId('softphone-connection').getAttribute('data-conn'), { timeout: 10_000 }).toBe('registered');
  }
  return page;
}
