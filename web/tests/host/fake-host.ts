// The fake desktop host of the browser tests: one per browser context, shared by its pages.
// Pages get the real bridge shim over a `webkit.messageHandlers.vyn` stand-in that calls back
// into this object through a Playwright binding.
import { readFileSync } from 'node:fs';
import type { BrowserContext, Page } from 'playwright-core';
import { readSipStatus } from '../../app/command-errors';
import type { InvokeArgs, InvokeName } from '../../app/host-bridge-contract';
import { FakeEngine, handlerOf, type CommandHandlers } from './fake-engine';

export interface RecordedInvoke {
  name: InvokeName;
  args: Record<string, unknown>;
  label: string;
}

/** A scripted answer to the command N: a function gets the arguments as the host's table has them. */
export type Reply<N extends InvokeName = InvokeName> =
  | { value: unknown }
  | { error: unknown }
  | { hold: true; id: string }
  | ((args: InvokeArgs<N>, label: string) => unknown);

const SHIM = readFileSync(new URL('../../app/host-bridge-shim.js', import.meta.url), 'utf8');

export const REGISTERED = JSON.stringify({ state: 'registered', lastStatusCode: 200, terminal: false, stale: false, hasLiveUa: true, consecutiveFailures: 0, secsUntilRefresh: 300 });

/** The core's status after a REGISTER that ended in `error`, as the engine reports it. */
function failedStatus(error: unknown): string {
  return JSON.stringify({ state: 'failed', lastStatusCode: readSipStatus(error).status ?? 0, terminal: true, stale: false, hasLiveUa: true, consecutiveFailures: 1, secsUntilRefresh: 0 });
}

interface Held {
  resolve: (reply: { ok: boolean; value?: unknown; error?: unknown }) => void;
}

export class FakeHost {
  readonly calls: RecordedInvoke[] = [];
  /** The protected session document as the host keeps it. */
  document: string | null = null;
  private scripted = new Map<string, Reply[]>();
  /** What the last `softphone_register` failed with; null after one that succeeded (or none). */
  private registerError: unknown = null;
  private held = new Map<string, Held[]>();
  private heldWaiters: (() => void)[] = [];
  private pages: { page: Page; label: string }[] = [];
  /**
   * A blank document on the app's origin where a closed page waits for the next test (set by the
   * harness; null: pages close for real). A new page costs a renderer process, which on a small
   * machine is most of a browser test's CPU; navigating a parked page costs a fraction of it.
   */
  parking: string | null = null;
  private parked: { page: Page; context: BrowserContext; label: string; version: string; close: () => Promise<void> }[] = [];
  /** What `softphone_http` does; tests point it at the fake service. */
  httpBridge: ((request: Record<string, unknown>) => Promise<unknown>) | null = null;
  /** The tray record as the host keeps it (null: the host's defaults). */
  trayRecord: unknown = null;
  /** The engine's call table and call commands. */
  engine = new FakeEngine();
  /** The engine's call history, newest first (the engine's own list). */
  get history(): Record<string, unknown>[] {
    return this.engine.history;
  }
  set history(entries: Record<string, unknown>[]) {
    this.engine.history = entries;
  }
  /** The engine's voicemail box; null until something is loaded into it. */
  voicemailBox: Record<string, unknown>[] | null = null;

  private defaults: CommandHandlers = {
    secure_session_available: () => true,
    session_store_read: () => this.document,
    session_store_write: (args) => {
      this.document = String(args.json);
      return null;
    },
    session_store_clear: () => {
      this.document = null;
      return null;
    },
    desktop_info: () => ({ platform: 'linux', updater: true, flavour: 'direct', chrome: 'native' }),
    get_text_scale: () => 1,
    get_display_scale: () => 1,
    take_launch_link: () => null,
    take_dial_link: () => null,
    take_meeting_link: () => null,
    softphone_configure: () => null,
    softphone_register: () => null,
    // The status follows the last REGISTER, as the engine's does: a page that polls after a failed
    // one must not read "registered" while the failure is on screen.
    softphone_registration_status: () => (this.registerError === null ? REGISTERED : failedStatus(this.registerError)),
    softphone_unregister: () => null,
    softphone_logout: () => null,
    softphone_network_change: () => null,
    open_incoming_toast: () => ({ overFullScreen: false }),
    resize_incoming_toast: () => null,
    close_incoming_toast: () => null,
    set_notification_labels: () => null,
    restore_main_window: () => null,
    softphone_voicemail: () =>
      JSON.stringify({
        id: this.voicemailBox ? 'default' : '',
        extension: this.voicemailBox ? 'unknown' : '',
        unread: (this.voicemailBox ?? []).filter((m) => m.state === 'new').length,
        messages: this.voicemailBox ?? [],
      }),
    set_tray_status: (args) => {
      this.trayRecord = args.labels ?? null;
      return null;
    },
    get_tray_menu_state: () => this.trayRecord,
    tray_menu_ready: () => null,
    tray_menu_action: () => null,
    tray_menu_close: () => null,
    update_check: () => null,
    update_download: () => null,
    update_install: () => null,
    update_settings: () => ({ version: '0.2.57', channel: 'stable', channels: ['stable', 'beta'] }),
    update_set_channel: () => null,
    update_take_receipt: () => null,
  };

  /** Scripts the next replies of a command (each used once; the last one stays). */
  reply<N extends InvokeName>(name: N, ...replies: Reply<N>[]): void {
    this.scripted.set(name, replies as Reply[]);
  }

  /** Forgets the last REGISTER's outcome: the status reads registered again. */
  resetRegistration(): void {
    this.registerError = null;
  }

  /** Drops the scripted replies of a command, so its default answers again. */
  forget(name: InvokeName): void {
    this.scripted.delete(name);
  }

  /** A reply held open until `release`. */
  hold(name: InvokeName, id: string = name): void {
    this.reply(name, { hold: true, id });
  }

  async release(id: string, reply: { value?: unknown; error?: unknown }): Promise<void> {
    while (!this.held.get(id)?.length) await new Promise<void>((r) => this.heldWaiters.push(r));
    const next = this.held.get(id)?.shift();
    next?.resolve('error' in reply ? { ok: false, error: reply.error } : { ok: true, value: reply.value ?? null });
  }

  invokes(name: InvokeName): RecordedInvoke[] {
    return this.calls.filter((c) => c.name === name);
  }

  private async answer(label: string, name: string, args: Record<string, unknown>): Promise<{ ok: boolean; value?: unknown; error?: unknown }> {
    const result = await this.scriptedOrDefault(label, name, args);
    if (name === 'softphone_register') this.registerError = result.ok ? null : result.error;
    return result;
  }

  private async scriptedOrDefault(label: string, name: string, args: Record<string, unknown>): Promise<{ ok: boolean; value?: unknown; error?: unknown }> {
    this.calls.push({ name: name as InvokeName, args, label });
    const queue = this.scripted.get(name);
    const reply = queue && queue.length > 1 ? queue.shift() : queue?.[0];
    if (reply) {
      if (typeof reply === 'function') {
        try {
          return { ok: true, value: (await reply(args, label)) ?? null };
        } catch (error) {
          return { ok: false, error };
        }
      }
      if ('hold' in reply) {
        return new Promise((resolve) => {
          const list = this.held.get(reply.id) ?? [];
          list.push({ resolve });
          this.held.set(reply.id, list);
          for (const w of this.heldWaiters.splice(0)) w();
        });
      }
      if ('error' in reply) return { ok: false, error: reply.error };
      return { ok: true, value: reply.value ?? null };
    }
    if (name === 'softphone_http' && this.httpBridge) {
      try {
        return { ok: true, value: await this.httpBridge(args.request as Record<string, unknown>) };
      } catch (error) {
        return { ok: false, error: String(error) };
      }
    }
    const engineCommand = handlerOf(this.engine.handlers, name);
    if (engineCommand) {
      try {
        return { ok: true, value: (await engineCommand(args)) ?? null };
      } catch (error) {
        return { ok: false, error };
      }
    }
    const fallback = handlerOf(this.defaults, name);
    if (fallback) return { ok: true, value: fallback(args) ?? null };
    return { ok: false, error: `unknown command ${name}` };
  }

  async install(context: BrowserContext): Promise<void> {
    type Message = { name: string; args?: Record<string, unknown> };
    await context.exposeBinding('__vynFakeHost', (_source, label: string, message: Message & { batch?: Message[] }) =>
      // A batch is answered as the host does: its commands start in order, one reply for all.
      Array.isArray(message.batch)
        ? Promise.all(message.batch.map((m) => this.answer(label, m.name, m.args ?? {})))
        : this.answer(label, message.name, message.args ?? {}),
    );
  }

  /**
   * Opens a page that the host treats as the window with this label: a parked one of the same
   * context and label when there is one, so the test gets a new document in a warm renderer.
   */
  async openPage(context: BrowserContext, label: 'main' | 'toast' | 'traymenu' = 'main', version = '0.2.57'): Promise<Page> {
    const at = this.parked.findIndex((p) => p.context === context && p.label === label && p.version === version && !p.page.isClosed());
    const page = at >= 0 ? this.parked.splice(at, 1)[0]!.page : await this.newPage(context, label, version);
    this.pages.push({ page, label });
    page.on('close', () => this.dropPage(page));
    return page;
  }

  /** Runs in a parked page of this context (on the parking origin); false when none waits. */
  async inParked(context: BrowserContext, script: (values: Record<string, string>) => void, values: Record<string, string> = {}): Promise<boolean> {
    const entry = this.parked.find((p) => p.context === context && !p.page.isClosed());
    if (!entry) return false;
    await entry.page.evaluate(script, values);
    return true;
  }

  /** Closes the parked pages for real (before their context closes, or when it is dropped). */
  async closeParked(context?: BrowserContext): Promise<void> {
    const leaving = this.parked.filter((p) => !context || p.context === context);
    this.parked = this.parked.filter((p) => !leaving.includes(p));
    for (const { close } of leaving) await close().catch(() => undefined);
  }

  private dropPage(page: Page): void {
    this.pages = this.pages.filter((p) => p.page !== page);
  }

  private async newPage(context: BrowserContext, label: string, version: string): Promise<Page> {
    const page = await context.newPage();
    await page.addInitScript(
      ({ label: l, version: v, shim }) => {
        const w = window as unknown as Record<string, unknown> & { __vynFakeHost: (l: string, m: unknown) => Promise<unknown> };
        w.webkit = { messageHandlers: { vyn: { postMessage: (message: unknown) => w.__vynFakeHost(l, message) } } };
        w.__VYN_HOST__ = { label: l, version: v };
        new Function(shim)();
      },
      { label, version, shim: SHIM },
    );
    // What a test sets on the page itself and a navigation keeps: such a page closes for real.
    let reusable = true;
    const patched = page as unknown as Record<string, (...args: unknown[]) => unknown>;
    for (const name of ['addInitScript', 'exposeBinding', 'exposeFunction', 'setViewportSize', 'emulateMedia', 'setExtraHTTPHeaders']) {
      const original = patched[name]!.bind(page);
      patched[name] = (...args: unknown[]) => {
        reusable = false;
        return original(...args);
      };
    }
    const close = page.close.bind(page);
    page.close = async (options) => {
      if (this.parked.some((p) => p.page === page)) return;
      if (!reusable || !this.parking || options?.runBeforeUnload || page.isClosed()) return close(options);
      try {
        await this.park(page);
        this.parked.push({ page, context, label, version, close: () => close() });
      } catch {
        await close().catch(() => undefined);
      }
    };
    return page;
  }

  /**
   * Ends the page's document as closing its window would, then leaves the page blank on the
   * parking origin with nothing of the test on it: listeners, routes and the tab's session storage.
   */
  private async park(page: Page): Promise<void> {
    this.dropPage(page);
    page.removeAllListeners();
    await page.unrouteAll({ behavior: 'ignoreErrors' });
    await page.goto(this.parking!);
    await page.evaluate(() => sessionStorage.clear());
  }

  /** Delivers an event to every page, or to the pages of one label. */
  async emit(event: string, payload: unknown, label?: string): Promise<void> {
    for (const { page, label: l } of this.pages) {
      if (label && l !== label) continue;
      await page.evaluate(([e, p]) => window.__vynHostEmit?.(e as string, p), [event, payload] as const);
    }
  }
}
