import { defineConfig } from 'vitest/config';

// Browser tests drive Debian's chromium through playwright-core. The page is built once
// against a fake-service port; test files run one after another, each with its own service.
export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['tests/browser/support/global-setup.ts'],
    fileParallelism: false,
    testTimeout: 30_000,
    // A loaded two-core machine draws slowly; polls wait up to 10 s unless a test says otherwise.
    expect: { poll: { timeout: 10_000 } },
    hookTimeout: 60_000,
  },
});
