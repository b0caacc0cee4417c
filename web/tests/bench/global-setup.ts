// The measured runs build the page like the browser tests, or, with VYN_BENCH_PAGE=built, reuse
// the page an earlier run built: the build then runs beside other work and only the measurement
// needs the machine to itself.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import type { TestProject } from 'vitest/node';
import { CHROMIUM, FLAGS } from '../browser/support/browser-flags';
import buildAndLaunch, { TEST_DIST } from '../browser/support/global-setup';

// The service address the built page was made for; the harness rebases the page from it.
const BUILT_FOR = join(TEST_DIST, '.built-for');

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  if (process.env.VYN_BENCH_PAGE === 'built') {
    if (!existsSync(BUILT_FOR)) throw new Error(`VYN_BENCH_PAGE=built, but no page was built in ${TEST_DIST}`);
    project.provide('builtServiceBase', readFileSync(BUILT_FOR, 'utf8').trim());
    const server = await chromium.launchServer({ executablePath: CHROMIUM, headless: true, args: FLAGS });
    project.provide('chromiumEndpoint', server.wsEndpoint());
    return () => server.close();
  }
  const close = await buildAndLaunch(project);
  writeFileSync(BUILT_FOR, `${process.env.VYN_API_BASE ?? ''}\n`);
  return close;
}
