// Builds the page once for the browser tests, against a service address that nothing listens
// on; each test file starts its own fake service and serves the page rebased onto it, so files
// can run side by side.
import { createServer } from 'node:net';
import { resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import type { TestProject } from 'vitest/node';
import { CHROMIUM, FLAGS } from './browser-flags';

export const TEST_DIST = resolve(new URL('../../../dist-test', import.meta.url).pathname);

async function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => ok(port));
    });
  });
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  process.env.VYN_API_BASE = base;
  process.env.VYN_DISCOVERY_BASE = base;
  process.env.VYN_LAB_EMAIL = 'ana@acme.test';
  process.env.VYN_LAB_PASSWORD = 'lab-pass';
  await build({
    configFile: resolve(new URL('../../../vite.config.ts', import.meta.url).pathname),
    logLevel: 'warn',
    // The page as it ships: built here, inside vitest (NODE_ENV=test), the JSX would otherwise be
    // compiled for development, every element carrying its source position.
    esbuild: { jsxDev: false },
    build: {
      // VYN_PAGE_UNMINIFIED=1 keeps the names, for a JavaScript profile that says which function.
      ...(process.env.VYN_PAGE_UNMINIFIED ? { minify: false } : {}),
      outDir: TEST_DIST,
      emptyOutDir: true,
      rollupOptions: {
        input: {
          index: resolve(new URL('../../../index.html', import.meta.url).pathname),
          toasts: resolve(new URL('../pages/toasts.html', import.meta.url).pathname),
        },
      },
    },
  });
  project.provide('builtServiceBase', base);
  const server = await chromium.launchServer({ executablePath: CHROMIUM, headless: true, args: FLAGS });
  project.provide('chromiumEndpoint', server.wsEndpoint());
  return () => server.close();
}

declare module 'vitest' {
  export interface ProvidedContext {
    builtServiceBase: string;
    chromiumEndpoint: string;
  }
}
