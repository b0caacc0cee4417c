// The platform connectivity page: probes the service's API once a second while it is open and
// shows the verdict with its bars and three tiles.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { apiBase, baseWithoutScheme } from '../app/api-base';
import { Icon } from '../app/icons';
import { SubPageHeader } from '../app/ui';
import { useLocale } from '../app/locale-context';
import { ConnectivityProbe, summariseProbes, type ProbeSample, type ProbeVerdict } from './connectivity-probe';

const LIT: Record<ProbeVerdict, number> = { good: 3, fair: 2, poor: 1 };
const TONE: Record<ProbeVerdict, string> = { good: 'ok', fair: 'warn', poor: 'bad' };

/** The host of the API base, or the whole base when it is not a URL. */
function probedHost(base: string): string {
  try {
    return new URL(base).host || base;
  } catch {
    return base;
  }
}

function Tile(props: { label: string; value: number | null; unit: string; testId: string }) {
  return (
    <div class="sp-quality-tile" data-testid={props.testId}>
      <span class="sp-quality-tile-label">{props.label}</span>
      <strong class="sp-quality-tile-value">
        {props.value === null ? '–' : `${props.value} ${props.unit}`}
      </strong>
    </div>
  );
}

export function ConnectivityPage({ onBack }: { onBack: () => void }) {
  const { t } = useLocale();
  const [samples, setSamples] = useState<readonly ProbeSample[]>([]);
  useEffect(() => {
    const probe = new ConnectivityProbe(
      {
        base: apiBase,
        fetch: (input, init) => globalThis.fetch(input, init),
        now: () => Date.now(),
        clock: () => performance.now(),
        setTimeout: (fn, ms) => setTimeout(fn, ms),
        clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      },
      setSamples,
    );
    probe.start();
    return () => probe.stop();
  }, []);
  const summary = useMemo(() => summariseProbes(samples), [samples]);
  const verdict = summary.verdict;
  const lit = verdict ? LIT[verdict] : 0;
  const base = apiBase();
  return (
    <section class="sp-quality-page" data-testid="softphone-quality-page">
      <SubPageHeader title={t('softphone.quality.apiTitle')} backLabel={t('softphone.close')} onBack={onBack} />
      <p class="sp-quality-scope">{t('softphone.quality.apiScope', { host: probedHost(base) || baseWithoutScheme(base) })}</p>
      <div class="sp-quality-live" aria-live="polite" data-testid="softphone-quality-summary" data-samples={summary.samples} data-verdict={verdict ?? ''}>
        <div class={verdict ? `sp-quality-verdict sp-quality-verdict--${TONE[verdict]}` : 'sp-quality-verdict'} data-testid="softphone-quality-verdict">
          <span class="sp-bars" aria-hidden="true" data-lit={lit}>
            {[18, 28, 38].map((h, i) => (
              <span key={h} class={i < lit ? 'sp-bar sp-bar--on sp-quality-bar' : 'sp-bar sp-quality-bar'} style={{ height: `${h}px` }} />
            ))}
          </span>
          {verdict ? <strong class="sp-quality-word">{t(`sp.quality.${verdict}`)}</strong> : <Icon name="refresh" size={20} />}
        </div>
        <div class="sp-quality-tiles">
          <Tile label={t('softphone.quality.response')} value={summary.responseMs} unit="ms" testId="softphone-quality-response" />
          <Tile label={t('softphone.quality.failures')} value={summary.failurePercent} unit="%" testId="softphone-quality-failures" />
          <Tile label={t('softphone.quality.variation')} value={summary.variationMs} unit="ms" testId="softphone-quality-variation" />
        </div>
      </div>
    </section>
  );
}
