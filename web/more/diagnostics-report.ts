// Support texts and figures: the overall status of the checks, the plain-text report (copied or
// sent as a log report), the log report's extra core log, its answer, and the probe summary.

export type CheckStatus = 'pass' | 'warn' | 'fail' | 'info';

export interface Check {
  id: string;
  title: string;
  status: CheckStatus;
  detail: string;
}

export interface Fact {
  label: string;
  value: string;
}

export function overallStatus(checks: readonly Check[]): CheckStatus {
  if (checks.some((c) => c.status === 'fail')) return 'fail';
  if (checks.some((c) => c.status === 'warn')) return 'warn';
  if (checks.some((c) => c.status === 'pass')) return 'pass';
  return 'info';
}

const TAGS: Record<CheckStatus, string> = { pass: 'OK  ', warn: 'WARN', fail: 'FAIL', info: 'INFO' };

export function reportText(product: string, at: Date, checks: readonly Check[], facts: readonly Fact[]): string {
  return [`${product} diagnostics`, at.toISOString(), '', ...checks.map((c) => `[${TAGS[c.status]}] ${c.title}: ${c.detail}`), '', ...facts.map((f) => `${f.label}: ${f.value}`)].join('\n');
}

export const CORE_LOG_HEADING = '--- core verbose log (redacted, bounded ring) ---';

/** The report with the core's log appended when there is one worth sending. */
export function withCoreLog(report: string, coreLog: string): string {
  const log = coreLog.trim();
  if (log === '' || log === '[]') return report;
  return `${report}\n\n${CORE_LOG_HEADING}\n${log}\n`;
}

/** The report id of the service's answer: `report.id`, else `id`, else null. */
export function readReportId(body: unknown): string | null {
  const o = body && typeof body === 'object' ? (body as Record<string, unknown>) : null;
  const nested = o?.report && typeof o.report === 'object' ? (o.report as Record<string, unknown>).id : undefined;
  for (const v of [nested, o?.id]) if (typeof v === 'string' && v.trim() !== '') return v.trim();
  return null;
}

/** Timing of the platform check. */
export function platformStatus(ms: number): CheckStatus {
  return ms < 1000 ? 'pass' : ms < 3000 ? 'warn' : 'fail';
}

export type Verdict = 'good' | 'fair' | 'poor';

export interface QualitySummary {
  samples: number;
  failurePercent: number | null;
  responseMs: number | null;
  variationMs: number | null;
  verdict: Verdict | null;
}

/** Samples are response times in milliseconds, null for a failed probe. */
export function qualitySummary(samples: readonly (number | null)[]): QualitySummary {
  const ok = samples.filter((s): s is number => s !== null);
  const n = samples.length;
  const failurePercent = n === 0 ? null : Math.round(((n - ok.length) / n) * 1000) / 10;
  const responseMs = ok.length === 0 ? null : Math.round(ok.reduce((a, b) => a + b, 0) / ok.length);
  let variationMs: number | null = null;
  if (ok.length > 0) {
    let sum = 0;
    for (let i = 1; i < ok.length; i++) sum += Math.abs((ok[i] as number) - (ok[i - 1] as number));
    variationMs = ok.length < 2 ? 0 : Math.round(sum / (ok.length - 1));
  }
  let verdict: Verdict | null = null;
  if (n > 0) {
    if (responseMs === null) verdict = 'poor';
    else if (responseMs < 1000 && failurePercent === 0) verdict = 'good';
    else if (responseMs < 3000 && (failurePercent ?? 0) <= 20) verdict = 'fair';
    else verdict = 'poor';
  }
  return { samples: n, failurePercent, responseMs, variationMs, verdict };
}
