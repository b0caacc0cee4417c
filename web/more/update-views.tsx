// What the page shows of the update state: the panel in the settings (and the About sheet), and
// the banner under the title bar, which covers the window when the update is required.
import { useEffect, useState } from 'preact/hooks';
import { Spinner } from '../app/ui';
import { useStore } from '../app/use-store';
import { useLocale } from '../app/locale-context';
import { isStale, noteItems, type UpdateChannel, type UpdateSnapshot, type UpdateState } from './update-state';
import './settings.css';

const busy = (s: UpdateSnapshot) => s.phase === 'checking' || s.phase === 'downloading' || s.phase === 'installing';

function statusText(s: UpdateSnapshot, t: (key: string, vars?: Record<string, string | number>) => string): string | null {
  switch (s.phase) {
    case 'checking':
      return t('softphone.settings.updates.checking');
    case 'uptodate':
      return t('softphone.settings.updates.upToDate');
    case 'error':
      return t(s.errorKind === 'verify' ? 'softphone.update.errorVerify' : s.errorKind === 'network' ? 'softphone.update.errorNetwork' : 'softphone.settings.updates.error');
    case 'waiting':
      return t('softphone.update.waiting');
    case 'downloading':
      return t('softphone.settings.updates.downloading', { pct: s.percent ?? 0 });
    default:
      return null;
  }
}

export function UpdatePanel({ state, versionLine }: { state: UpdateState; versionLine: boolean }) {
  const { t } = useLocale();
  const s = useStore(state, (x) => x.snapshot);
  if (!s.supported) return null;
  const text = statusText(s, t);
  return (
    <div class="sp-update-panel" data-testid="softphone-update-panel" data-phase={s.phase}>
      {versionLine && s.version ? (
        <dl class="sp-facts">
          <dt>{t('about.version')}</dt>
          <dd>{s.version}</dd>
        </dl>
      ) : null}
      {s.phase === 'ready' || s.phase === 'installing' ? (
        <div class="sp-update-ready">
          <strong>{t('softphone.update.ready')}</strong>
          <span>{s.info?.version}</span>
          <ul class="sp-update-notes">
            {noteItems(s.info?.notes ?? null).map((line, i) => (
              <li key={i}>{line}</li>
            ))}
          </ul>
          {s.blockedByCall ? <p class="sp-note">{t('softphone.update.busy')}</p> : null}
          <button type="button" class="pm-btn pm-btn--primary pm-btn--block" disabled={s.phase === 'installing'} onClick={() => void state.install()}>
            {t('softphone.update.restart')}
          </button>
        </div>
      ) : (
        <div class="sp-update-row">
          <span class={s.phase === 'error' ? 'sp-update-status sp-field-error' : 'sp-update-status'} role="status">
            {text}
          </span>
          <button type="button" class="pm-btn pm-btn--tonal" disabled={busy(s)} onClick={() => void state.check(true)}>
            {s.phase === 'checking' ? <Spinner /> : null}
            {t('softphone.settings.updates.check')}
          </button>
        </div>
      )}
      {s.phase === 'downloading' ? (
        <progress class="sp-update-progress" max={100} value={s.percent ?? undefined} data-testid="softphone-update-progress" />
      ) : null}
      <label class="sp-field">
        {t('softphone.update.channel')}
        <select
          value={s.channel}
          disabled={busy(s)}
          data-testid="softphone-update-channel"
          onChange={(e) => void state.changeChannel((e.currentTarget as HTMLSelectElement).value as UpdateChannel)}
        >
          <option value="stable">{t('softphone.update.channel.stable')}</option>
          <option value="beta">{t('softphone.update.channel.beta')}</option>
        </select>
      </label>
    </div>
  );
}

/** Redraws once a minute, so "Update now" replaces "Restart to update" when an update grows stale. */
function useMinute(now: () => number): number {
  const [at, setAt] = useState(now);
  useEffect(() => {
    const timer = setInterval(() => setAt(now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return at;
}

export function UpdateBanner({ state, callUp, now = Date.now }: { state: UpdateState; callUp: boolean; now?: () => number }) {
  const { t } = useLocale();
  const s = useStore(state, (x) => x.snapshot);
  useMinute(now);
  if (callUp || (s.phase !== 'ready' && s.phase !== 'installing') || !s.info || (s.dismissed && !s.required)) return null;
  const version = s.info.version;
  const text = s.blockedByCall
    ? t('softphone.update.busy')
    : s.required
      ? t('softphone.update.requiredText', { version })
      : t('softphone.update.restartTo', { version });
  const banner = (
    <div
      class="sp-update-banner"
      data-testid="softphone-update-banner"
      role={s.required ? 'alertdialog' : 'status'}
      aria-labelledby="sp-update-banner-title"
      aria-describedby="sp-update-banner-text"
    >
      <div class="sp-update-banner-body">
        <strong id="sp-update-banner-title">{t(s.required ? 'softphone.update.requiredTitle' : 'softphone.update.ready')}</strong>
        <span id="sp-update-banner-text">{text}</span>
      </div>
      <div class="sp-update-banner-actions">
        {s.required ? null : (
          <button type="button" class="pm-btn pm-btn--ghost" onClick={() => state.dismiss()}>
            {t('softphone.update.later')}
          </button>
        )}
        <button type="button" class="pm-btn pm-btn--primary" disabled={s.phase === 'installing'} onClick={() => void state.install()}>
          {s.phase === 'installing' ? <Spinner /> : null}
          {t(s.required || isStale(s, now()) ? 'softphone.update.now' : 'softphone.update.restart')}
        </button>
      </div>
    </div>
  );
  return s.required ? (
    <div class="sp-update-required" data-testid="softphone-update-required">
      {banner}
    </div>
  ) : (
    banner
  );
}
