import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext } from 'playwright-core';
import { inject } from 'vitest';
import { CHROMIUM, FLAGS } from './browser-flags';

// A fresh profile for every context. Starting chromium costs seconds of CPU on a small machine,
// so files without flags of their own share the one that the global set-up started.
const sharedChromium = () => chromium.connect(inject('chromiumEndpoint'));

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

type ContextOptions = { colorScheme?: 'light' | 'dark'; reducedMotion?: 'reduce' | 'no-preference'; locale?: string; args?: string[] };

const contextOptions = (options: ContextOptions) => ({
  colorScheme: options.colorScheme ?? 'light',
  reducedMotion: options.reducedMotion ?? 'no-preference',
  locale: options.locale ?? 'en-US',
  viewport: { width: 420, height: 760 },
});

export interface BrowserProcess {
  /** A context of its own: nothing one test leaves in it (a page clock, storage) reaches the next. */
  newContext(): Promise<BrowserContext>;
  close(): Promise<void>;
}

export async function launchChromium(options: ContextOptions = {}): Promise<BrowserProcess> {
  const browser = options.args?.length
    ? await chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...FLAGS, ...options.args] })
    : await sharedChromium();
  return {
    newContext: () => browser.newContext(contextOptions(options)),
    close: () => browser.close(),
  };
}

export async function openBrowser(options: ContextOptions = {}): Promise<Browser> {
  if (!options.args?.length) {
    const browser = await sharedChromium();
    const context = await browser.newContext(contextOptions(options));
    return { context, close: () => browser.close() };
  }
  const profile = mkdtempSync(join(tmpdir(), 'vyn-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...FLAGS, ...(options.args ?? [])],
    ...contextOptions(options),
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
