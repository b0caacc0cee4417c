import { describe, expect, it } from 'vitest';
import { CORE_LOG_HEADING, overallStatus, platformStatus, qualitySummary, readReportId, reportText, withCoreLog, type Check, type CheckStatus } from './diagnostics-report';

const c = (status: CheckStatus, id: string = status): Check => ({ id, title: `T${id}`, status, detail: `d${id}` });

describe('diagnostics report', () => {
  it.each<[CheckStatus[], CheckStatus]>([
    [['pass', 'warn', 'fail', 'info'], 'fail'],
    [['pass', 'warn', 'info'], 'warn'],
    [['info', 'pass'], 'pass'],
    [['info'], 'info'],
    [[], 'info'],
  ])('overall of %j is %s', (list, out) => expect(overallStatus(list.map((s) => c(s)))).toBe(out));

  it('report text: heading, UTC time, tagged checks of four characters, facts', () => {
    const text = reportText('VYN Softphone', new Date(Date.UTC(2026, 11, 13, 22, 5, 0)), [c('pass', 'network'), c('warn'), c('fail'), c('info')], [{ label: 'Extension', value: '201' }]);
    expect(text).toBe(['VYN Softphone diagnostics', '2026-12-13T22:05:00.000Z', '', '[OK  ] Tnetwork: dnetwork', '[WARN] Twarn: dwarn', '[FAIL] Tfail: dfail', '[INFO] Tinfo: dinfo', '', 'Extension: 201'].join('\n'));
  });

  it.each([
    ['', 'R'],
    ['  []  ', 'R'],
    [' line 1\nline 2 ', `R\n\n${CORE_LOG_HEADING}\nline 1\nline 2\n`],
  ])('core log %j', (log, out) => expect(withCoreLog('R', log)).toBe(out));

  it.each([
    [{ report: { id: ' r-1 ' }, id: 'x' }, 'r-1'],
    [{ report: { id: '' }, id: 'x2' }, 'x2'],
    [{ id: 5 }, null],
    [null, null],
  ])('report id of %j', (body, id) => expect(readReportId(body)).toBe(id));

  it.each([
    [999, 'pass'],
    [1200, 'warn'],
    [2999, 'warn'],
    [3000, 'fail'],
  ])('platform answer in %i ms: %s', (ms, status) => expect(platformStatus(ms)).toBe(status));
});

describe('probe summary', () => {
  const many = (n: number, ms: number | null) => Array.from({ length: n }, () => ms);
  it.each([
    ['no samples', [], { samples: 0, failurePercent: null, responseMs: null, variationMs: null, verdict: null }],
    ['twenty at 400 ms', many(20, 400), { samples: 20, failurePercent: 0, responseMs: 400, variationMs: 0, verdict: 'good' }],
    ['one failure in twenty', [...many(19, 400), null], { samples: 20, failurePercent: 5, responseMs: 400, variationMs: 0, verdict: 'fair' }],
    ['five failures in twenty', [...many(15, 400), ...many(5, null)], { samples: 20, failurePercent: 25, responseMs: 400, variationMs: 0, verdict: 'poor' }],
    ['all failed', many(3, null), { samples: 3, failurePercent: 100, responseMs: null, variationMs: null, verdict: 'poor' }],
    ['one sample', [1500], { samples: 1, failurePercent: 0, responseMs: 1500, variationMs: 0, verdict: 'fair' }],
    ['variation over successes only', [100, null, 300, 200, 3], { samples: 5, failurePercent: 20, responseMs: 151, variationMs: 166, verdict: 'fair' }],
    ['slow', [3000, 3200], { samples: 2, failurePercent: 0, responseMs: 3100, variationMs: 200, verdict: 'poor' }],
  ])('%s', (_n, samples, out) => expect(qualitySummary(samples)).toEqual(out));
});
