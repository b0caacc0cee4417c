// What the settings show of the ring checks: the glyph (one arc per check), the card on the Calls
// view and the view that lists each check with its fix.
import { Icon } from '../app/icons';
import { checksSummary, type CheckFix, type ReadinessCheck } from '../desktop/readiness';
import { useLocale } from '../app/locale-context';

const GAP_DEGREES = 7;
const RADIUS = 11;

function point(degrees: number): string {
  const a = (degrees * Math.PI) / 180;
  return `${(12 + RADIUS * Math.sin(a)).toFixed(3)} ${(12 - RADIUS * Math.cos(a)).toFixed(3)}`;
}

/** One arc per check, clockwise from the top, each shortened at both ends to leave a gap. */
export function ringArcs(count: number): { start: number; end: number; path: string }[] {
  if (count <= 0) return [];
  const share = 360 / count;
  return Array.from({ length: count }, (_, i) => {
    const start = i * share + GAP_DEGREES;
    const end = (i + 1) * share - GAP_DEGREES;
    return { start, end, path: `M ${point(start)} A ${RADIUS} ${RADIUS} 0 ${end - start > 180 ? 1 : 0} 1 ${point(end)}` };
  });
}

export function RingGlyph({ checks, size }: { checks: readonly ReadinessCheck[]; size: number }) {
  const allOk = checks.every((c) => c.ok);
  const handle = 24 * 0.46;
  return (
    <svg class={allOk ? 'sp-ring-glyph sp-ring-glyph--ok' : 'sp-ring-glyph'} width={size} height={size} viewBox="0 0 24 24" fill="none" aria-hidden="true" data-testid="softphone-ring-glyph">
      {ringArcs(checks.length).map((arc, i) => (
        <path key={i} d={arc.path} class={checks[i]?.ok ? 'sp-ring-arc' : 'sp-ring-arc sp-ring-arc--fail'} stroke-width="2" stroke-linecap="round" />
      ))}
      <g transform={`translate(${(24 - handle) / 2} ${(24 - handle) / 2}) scale(${handle / 24})`}>
        <path d="M5 4h4l2 5-2.5 1.5a11 11 0 0 0 5 5L15 13l5 2v4a2 2 0 0 1-2 2A16 16 0 0 1 3 6a2 2 0 0 1 2-2" stroke="currentColor" stroke-width="2" stroke-linejoin="round" />
      </g>
    </svg>
  );
}

function useRingWords(checks: readonly ReadinessCheck[]) {
  const { t } = useLocale();
  const s = checksSummary(checks);
  const title = s.allOk ? t('sp.ring.title.ok') : s.failing === 1 ? t('sp.ring.title.one') : t('sp.ring.title.many', { count: s.failing });
  const summary = s.allOk ? t('sp.ring.summary.ok', { passing: s.passing, total: s.total }) : t('sp.ring.summary.fail', { passing: s.passing, total: s.total, failing: s.failing });
  return { title, summary, allOk: s.allOk };
}

export function RingCard({ checks, onOpen }: { checks: readonly ReadinessCheck[]; onOpen(): void }) {
  const { t } = useLocale();
  const words = useRingWords(checks);
  return (
    <button
      type="button"
      class={words.allOk ? 'sp-ring-card' : 'sp-ring-card sp-ring-card--warn'}
      data-testid="softphone-ring-card"
      aria-label={`${t('sp.ring.section')}. ${words.summary}`}
      onClick={onOpen}
    >
      <RingGlyph checks={checks} size={40} />
      <span class="sp-ring-card-title">{words.title}</span>
      <Icon name="phone" size={18} />
    </button>
  );
}

const CHECK_NAME: Record<ReadinessCheck['id'], string> = {
  registration: 'sp.ring.registration',
  network: 'sp.ring.network',
  notifications: 'sp.ring.notifications',
  microphone: 'sp.ring.microphone',
};

export function RingView({ checks, onFix }: { checks: readonly ReadinessCheck[]; onFix(fix: Exclude<CheckFix, null>): void }) {
  const { t } = useLocale();
  const words = useRingWords(checks);
  return (
    <div class="sp-settings-body sp-ring-view" data-testid="softphone-ring-view">
      <div class="sp-ring-head">
        <RingGlyph checks={checks} size={34} />
        <div>
          <strong>{words.title}</strong>
          <p class="sp-note" data-testid="softphone-ring-summary">
            {words.summary}
          </p>
        </div>
      </div>
      <ul class="pm-menu">
        {checks.map((c) => (
          <li key={c.id} class="sp-ring-row" data-check={c.id} data-ok={c.ok ? 'true' : 'false'}>
            <Icon name={c.ok ? 'check' : 'alert'} size={16} />
            <span class="sp-navrow-label">{t(CHECK_NAME[c.id])}</span>
            <span class="sp-navrow-value">{t(c.ok ? 'sp.ring.on' : 'sp.ring.off')}</span>
            {c.fix ? (
              <button type="button" class="pm-btn pm-btn--tonal" onClick={() => c.fix && onFix(c.fix)}>
                {t('sp.ring.fix')}
              </button>
            ) : null}
          </li>
        ))}
      </ul>
    </div>
  );
}
