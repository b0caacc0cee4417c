// The diagnostics panel: the checks of this phone (newest run wins), the facts, the copyable
// report; and the log report that sends the report, with the core's log when verbose logging is on.
import { Fragment } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { apiBase } from '../app/api-base';
import { readJson } from '../app/api-request';
import { Icon } from '../app/icons';
import { useToasts } from '../app/toasts';
import { useLocale } from '../app/locale-context';
import { overallStatus, platformStatus, readReportId, reportText, withCoreLog, type Check, type CheckStatus, type Fact } from './diagnostics-report';
import type { HostInvoke } from '../app/host-bridge-contract';


export interface DiagnosticsInputs {
  invoke: HostInvoke | null;
  online: boolean;
  conn: { kind: string; status?: number | null };
  account: { username: string; registrarHost: string; registrarPort: string; transport: string; codecs: string[] };
  people: { status: string; stale: boolean; count: number };
  /** The call settings' load state (the seat controller's status). */
  seatStatus: string;
  media: { encrypted: boolean; label: string };
  product: string;
  version: string | null;
}

async function timedFetch(url: string, ms: number, init: RequestInit = {}): Promise<{ response: Response | null; elapsed: number }> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), ms);
  const start = performance.now();
  try {
    const response = await globalThis.fetch(url, { ...init, signal: abort.signal });
    return { response, elapsed: Math.round(performance.now() - start) };
  } catch {
    return { response: null, elapsed: Math.round(performance.now() - start) };
  } finally {
    clearTimeout(timer);
  }
}

async function runChecks(i: DiagnosticsInputs, t: (key: string, values?: Record<string, string | number>) => string): Promise<Check[]> {
  const check = (id: string, titleKey: string, status: CheckStatus, detail: string): Check => ({ id, title: t(titleKey), status, detail });
  const platform = (async () => {
    const { response, elapsed } = await timedFetch(`${apiBase()}/api/public/branding`, 5000, { cache: 'no-store' });
    if (!response) return check('platform', 'softphone.diag.platform', 'fail', t('softphone.diag.platform.down'));
    if (response.status < 200 || response.status > 299) return check('platform', 'softphone.diag.platform', 'fail', t('softphone.diag.platform.http', { status: response.status }));
    return check('platform', 'softphone.diag.platform', platformStatus(elapsed), t('softphone.diag.platform.ok', { ms: elapsed }));
  })();
  const microphone = (async () => {
    let answer: unknown = null;
    try {
      answer = await i.invoke?.('softphone_microphone_access', { prompt: false });
    } catch {
      answer = null;
    }
    if (answer === 'granted') return check('microphone', 'softphone.diag.microphone', 'pass', t('softphone.diag.microphone.ok'));
    if (answer === 'denied') return check('microphone', 'softphone.diag.microphone', 'fail', t('softphone.diag.microphone.denied'));
    return check('microphone', 'softphone.diag.microphone', 'info', t('softphone.diag.microphone.unknown'));
  })();
  const audio = (async () => {
    try {
      if (!i.invoke) throw new Error('no host');
      const raw = await i.invoke('softphone_list_devices');
      const o = (typeof raw === 'string' ? JSON.parse(raw) : raw) as { inputs?: unknown; outputs?: unknown };
      const inputs = Array.isArray(o?.inputs) ? o.inputs.length : 0;
      const outputs = Array.isArray(o?.outputs) ? o.outputs.length : 0;
      if (inputs === 0 && outputs === 0) return check('audio', 'softphone.diag.audio', 'fail', t('softphone.diag.audio.none'));
      return check('audio', 'softphone.diag.audio', 'pass', t('softphone.diag.audio.ok', { inputs, outputs }));
    } catch {
      return check('audio', 'softphone.diag.audio', 'fail', t('softphone.diag.audio.error'));
    }
  })();
  const registration =
    i.conn.kind === 'registered'
      ? check('registration', 'softphone.diag.registration', 'pass', t('softphone.diag.registration.ok', { host: i.account.registrarHost, port: i.account.registrarPort }))
      : i.conn.kind === 'failed'
        ? check('registration', 'softphone.diag.registration', 'fail', t('softphone.diag.registration.failed', { status: i.conn.status ?? '' }))
        : check('registration', 'softphone.diag.registration', 'warn', t('softphone.diag.registration.pending'));
  const people =
    i.people.status === 'ready'
      ? check('people', 'softphone.diag.people', i.people.stale ? 'warn' : 'pass', t('softphone.diag.people.ok', { n: i.people.count }))
      : i.people.status === 'error'
        ? check('people', 'softphone.diag.people', 'fail', t('softphone.diag.people.error'))
        : check('people', 'softphone.diag.people', 'info', t('softphone.diag.people.loading'));
  const settings =
    i.seatStatus === 'ready'
      ? check('settings', 'softphone.diag.settings', 'pass', t('softphone.diag.settings.ok'))
      : i.seatStatus === 'error'
        ? check('settings', 'softphone.diag.settings', 'fail', t('softphone.diag.settings.error'))
        : check('settings', 'softphone.diag.settings', 'info', t('softphone.diag.people.loading'));
  return [
    check('network', 'softphone.diag.network', i.online ? 'pass' : 'fail', t(i.online ? 'softphone.diag.network.ok' : 'softphone.diag.network.down')),
    await platform,
    registration,
    await microphone,
    await audio,
    ...(i.media.encrypted ? [check('media', 'softphone.diag.media', 'pass', t('softphone.diag.media.ok'))] : []),
    people,
    settings,
  ];
}

function facts(i: DiagnosticsInputs, t: (key: string) => string, locale: string, now: Date): Fact[] {
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const list: Fact[] = [
    { label: t('softphone.diag.fact.extension'), value: i.account.username },
    { label: t('softphone.diag.fact.registrar'), value: i.account.registrarHost ? `${i.account.registrarHost}:${i.account.registrarPort} (${i.account.transport.toUpperCase()})` : '' },
    { label: t('softphone.diag.fact.codecs'), value: i.account.codecs.join(', ') },
    { label: t('softphone.diag.fact.media'), value: i.media.label },
    { label: t('softphone.diag.fact.language'), value: locale },
    { label: t('softphone.diag.fact.time'), value: `${new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'medium' }).format(now)} (${zone})` },
  ];
  return list.filter((f) => f.value !== '');
}

const ICON: Record<CheckStatus, string> = { pass: 'check', warn: 'alert', fail: 'alert', info: 'info' };
const SUMMARY: Record<CheckStatus, string> = { pass: 'softphone.diag.allGood', warn: 'softphone.diag.someWarn', fail: 'softphone.diag.someFail', info: 'softphone.diag.none' };

export function DiagnosticsPanel(props: DiagnosticsInputs) {
  const { t, locale } = useLocale();
  const toasts = useToasts();
  const [checks, setChecks] = useState<Check[] | null>(null);
  const [running, setRunning] = useState(false);
  const runNumber = useRef(0);
  const run = async () => {
    const mine = ++runNumber.current;
    setRunning(true);
    const result = await runChecks(props, t);
    if (mine !== runNumber.current) return;
    setChecks(result);
    setRunning(false);
  };
  useEffect(() => {
    void run();
  }, [locale, props.people.status, props.people.stale, props.people.count, props.seatStatus]);

  const copy = async (): Promise<void> => {
    const now = new Date();
    const all = [...facts(props, t, locale, now), ...(props.version ? [{ label: t('about.version'), value: props.version }] : [])];
    try {
      await navigator.clipboard.writeText(reportText(props.product, now, checks ?? [], all));
      toasts.success(t('softphone.diag.copied'));
    } catch {
      toasts.error(t('softphone.diag.copyFailed'), { retry: () => copy() });
    }
  };

  const overall = running || !checks ? 'info' : overallStatus(checks);
  const shownFacts = facts(props, t, locale, new Date());
  return (
    <section class="sp-diag" data-testid="softphone-diagnostics">
      <div class={`sp-diag-summary sp-diag-summary--${overall}`} role="status" data-testid="softphone-diag-summary" data-status={running ? 'running' : overall}>
        {running ? <span class="sp-spinner" aria-hidden="true" /> : <Icon name={ICON[overall]} size={18} />}
        {running ? t('softphone.diag.running') : t(SUMMARY[overall])}
      </div>
      <ul class="sp-diag-checks" aria-busy={running}>
        {(checks ?? []).map((c) => (
          <li key={c.id} class={`sp-diag-check sp-diag-check--${c.status}`} data-check={c.id} data-status={c.status}>
            <Icon name={ICON[c.status]} size={16} />
            <span class="sp-diag-title">{c.title}</span>
            <span class="sp-diag-detail">{c.detail}</span>
            <span class="sp-diag-word">{t(`softphone.diag.status.${c.status}`)}</span>
          </li>
        ))}
        {!checks ? Array.from({ length: 6 }, (_, i) => <li key={i} class="sp-diag-check pp-skeleton" aria-hidden="true" />) : null}
      </ul>
      {shownFacts.length > 0 ? (
        <div class="sp-diag-facts">
          <h3>{t('softphone.diag.facts')}</h3>
          <dl class="sp-facts">
            {shownFacts.map((f) => (
              <Fragment key={f.label}>
                <dt>{f.label}</dt>
                <dd>{f.value}</dd>
              </Fragment>
            ))}
          </dl>
        </div>
      ) : null}
      <div class="sp-sheet-actions">
        <button type="button" class="pm-btn pm-btn--tonal" disabled={running} onClick={() => void run()}>
          {t('softphone.diag.run')}
        </button>
        <button type="button" class="pm-btn pm-btn--primary" data-testid="softphone-diag-copy" disabled={checks === null} onClick={() => void copy()}>
          {t('softphone.diag.copyReport')}
        </button>
      </div>
    </section>
  );
}

export interface LogReportInputs {
  token: string | null;
  invoke: HostInvoke | null;
  verbose: boolean;
  product: string;
  version: string | null;
  account: { username: string; registrarHost: string; registrarPort: string; transport: string };
  registration: string;
  online: boolean;
  locale: string;
}

/** Builds and sends one log report; the result carries the report id. */
export async function sendLogReport(i: LogReportInputs): Promise<{ ok: true; id: string | null } | { ok: false; status: number | null }> {
  const server = i.account.registrarHost ? `${i.account.registrarHost}:${i.account.registrarPort} ${i.account.transport}` : '';
  let text = reportText(i.product, new Date(), [], [
    { label: 'Version', value: i.version ?? '' },
    { label: 'Extension', value: i.account.username },
    { label: 'Server', value: server },
    { label: 'Registration', value: i.registration },
    { label: 'Online', value: String(i.online) },
    { label: 'Locale', value: i.locale },
    { label: 'Client', value: navigator.userAgent },
  ]);
  if (i.verbose && i.invoke) {
    let log = '';
    try {
      const answer = await i.invoke('softphone_verbose_log');
      log = typeof answer === 'string' ? answer : '';
    } catch {
      log = '';
    }
    text = withCoreLog(text, log);
  }
  const form = new FormData();
  form.append('file', new Blob([text], { type: 'text/plain' }), 'softphone-log.txt');
  try {
    const response = await globalThis.fetch(`${apiBase()}/api/me/log-reports`, { method: 'POST', headers: { authorization: `Bearer ${i.token}` }, body: form });
    if (response.status < 200 || response.status > 299) return { ok: false, status: response.status };
    return { ok: true, id: readReportId(await readJson(response)) };
  } catch {
    return { ok: false, status: null };
  }
}
