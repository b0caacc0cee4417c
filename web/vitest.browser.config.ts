import { defineConfig } from 'vitest/config';

// Browser tests drive Debian's chromium through playwright-core; each file starts its own
// browser, fake service and static server, so two run side by side at most.
export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    pool: 'forks',
    poolOptions: { forks: { maxForks: 2, minForks: 1 } },
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
