import { defineConfig } from 'vitest/config';

// Measured runs in Debian's chromium (not tests): they print figures for bench/README.md.
// `npx vitest run -c vitest.bench.config.ts` after `npm run build:service`.
export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  test: {
    include: ['tests/bench/**/*.bench-run.ts'],
    environment: 'node',
    globalSetup: ['tests/bench/global-setup.ts'],
    fileParallelism: false,
    testTimeout: 300_000,
    hookTimeout: 60_000,
  },
});
