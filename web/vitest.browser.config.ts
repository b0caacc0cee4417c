import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

// Most of a browser test is waiting on the page and the fake service, so files run side by
// side even on two cores; a few at most, so that no poll starves on a small machine.
const workers = Math.min(3, Math.max(2, Math.floor(availableParallelism() / 2)));

// Browser tests drive Debian's chromium through playwright-core. The page is built once;
// each test file has its own fake service and shares one chromium.
export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['tests/browser/support/global-setup.ts'],
    fileParallelism: true,
    minWorkers: 1,
    maxWorkers: workers,
    testTimeout: 30_000,
    // A loaded two-core machine draws slowly; polls wait up to 10 s unless a test says otherwise.
    expect: { poll: { timeout: 10_000 } },
    hookTimeout: 60_000,
  },
});
