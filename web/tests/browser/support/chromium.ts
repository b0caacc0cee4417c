import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext } from 'playwright-core';

// Debian's chromium, never a downloaded browser; a fresh profile for every context.
const CHROMIUM = process.env.VYN_CHROMIUM ?? '/usr/bin/chromium';
const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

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
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...FLAGS, ...(options.args ?? [])] });
  return {
    newContext: () => browser.newContext(contextOptions(options)),
    close: () => browser.close(),
  };
}

export async function openBrowser(options: ContextOptions = {}): Promise<Browser> {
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
