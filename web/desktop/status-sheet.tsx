// The own-status sheet: five statuses with an end time where the service offers own statuses,
// else do-not-disturb on or off with what callers get meanwhile.
import { useState } from 'preact/hooks';
import { Icon } from '../app/icons';
import { Sheet } from '../app/sheet';
import { useToasts } from '../app/toasts';
import { sounds } from '../app/sounds';
import { useLocale } from '../app/locale-context';
import { displayNumber } from '../people/format';
import { OWN_STATUSES, type OwnStatus } from './own-status';
import type { SeatController } from './seat-controller';
import { chipPressed, chipTime, UNTIL_CHIPS, untilText, type UntilChip } from './status-times';
import { useSeat } from './use-seat';

const STATUS_LOOK: Record<OwnStatus, { icon: string; tone: 'ok' | 'warn' | 'bad' }> = {
  available: { icon: 'check', tone: 'ok' },
  away: { icon: 'clock', tone: 'warn' },
  dnd: { icon: 'moon', tone: 'bad' },
  lunch: { icon: 'utensils', tone: 'warn' },
  business_trip: { icon: 'plane', tone: 'warn' },
};

const CHIP_KEYS: Record<UntilChip, string> = { '30': 'sp.status.until30', '1h': 'sp.status.until1h', '3h': 'sp.status.until3h', eod: 'sp.status.untilEod' };

/** What callers get while do-not-disturb is on. */
function CallersHint({ seat }: { seat: SeatController }) {
  const { t } = useLocale();
  const settings = useSeat(seat).callSettings;
  const mode = settings?.dndMode ?? 'busy';
  const text =
    mode === 'voicemail'
      ? t('softphone.status.dnd.voicemail')
      : mode === 'forward'
        ? t('softphone.status.dnd.forward', { to: displayNumber(settings?.dndDestination ?? '') })
        : t('softphone.status.dnd.busy');
  return (
    <span class="sp-status-hint" data-testid="softphone-status-callers">
      {text}
    </span>
  );
}

export function StatusSheet(props: { seat: SeatController; offline: boolean; onClose: () => void; onMore: () => void }) {
  const { t, locale } = useLocale();
  const toasts = useToasts();
  const state = useSeat(props.seat);
  const [busy, setBusy] = useState(false);
  const seat = props.seat;
  const run = async (work: () => Promise<boolean>, closeOnSuccess: boolean, failureKey: string | null) => {
    sounds.haptic('light');
    setBusy(true);
    const ok = await work();
    setBusy(false);
    if (ok && closeOnSuccess) props.onClose();
    else if (!ok && failureKey) toasts.error(t(failureKey));
  };

  if (seat.ownStatusOffered) {
    const current: OwnStatus = seat.dnd ? 'dnd' : (state.ownStatus?.status ?? 'available');
    const until = state.ownStatus?.until ?? null;
    const now = new Date();
    const disabled = busy || props.offline;
    const setUntil = (value: string | null) => {
      if (current === 'available') return;
      void run(() => seat.setOwnStatus(current, value), false, 'sp.status.failed');
    };
    return (
      <Sheet title={t('sp.status.title')} testId="softphone-sheet-status" onClose={props.onClose}>
        <div role="radiogroup" aria-label={t('sp.status.title')} class="sp-status-list">
          {OWN_STATUSES.map((status) => (
            <button
              key={status}
              type="button"
              role="radio"
              aria-checked={status === current}
              class="pm-menu-row"
              disabled={disabled}
              data-testid={`softphone-status-${status}`}
              onClick={() => void run(() => seat.setOwnStatus(status, null), true, 'sp.status.failed')}
            >
              <span class={`pm-tile pm-tile--${STATUS_LOOK[status].tone}`}>
                <Icon name={STATUS_LOOK[status].icon} size={18} />
              </span>
              <span class="sp-status-label">{t(`sp.team.presence.${status}`)}</span>
              {status === current ? <Icon name="check" size={18} /> : null}
            </button>
          ))}
        </div>
        {current === 'dnd' ? <CallersHint seat={seat} /> : null}
        {current !== 'available' ? (
          <div class="sp-status-until">
            <span>{t('sp.status.untilLabel')}</span>
            <div class="sp-chips">
              {UNTIL_CHIPS.map((chip) => (
                <button
                  key={chip}
                  type="button"
                  class="pm-chip"
                  aria-pressed={chipPressed(chip, until, now)}
                  disabled={disabled}
                  data-testid={`softphone-status-until-${chip}`}
                  onClick={() => setUntil(chipTime(chip, new Date()).toISOString())}
                >
                  {t(CHIP_KEYS[chip])}
                </button>
              ))}
              {until ? (
                <button type="button" class="pm-chip" disabled={disabled} data-testid="softphone-status-until-clear" onClick={() => setUntil(null)}>
                  {t('sp.status.untilClear')}
                </button>
              ) : null}
            </div>
            {until ? (
              <span class="sp-status-hint" data-testid="softphone-status-until-hint">
                {t('sp.status.until', { time: untilText(until, locale) })}
              </span>
            ) : null}
          </div>
        ) : null}
      </Sheet>
    );
  }

  const dnd = seat.dnd;
  const enabled = state.status === 'ready' && !props.offline && !busy;
  const line = props.offline ? t('softphone.status.offline') : state.status === 'loading' ? t('softphone.status.loading') : t('softphone.status.unavailable');
  const choose = (on: boolean) => {
    if (on === dnd) return;
    void run(() => seat.setDnd(on), true, null);
  };
  return (
    <Sheet title={t('softphone.status.title')} testId="softphone-sheet-status" onClose={props.onClose}>
      <div role="radiogroup" aria-label={t('softphone.status.title')} class="sp-status-list">
        <button type="button" role="radio" aria-checked={!dnd} class="pm-menu-row" disabled={!enabled} data-testid="softphone-status-available" onClick={() => choose(false)}>
          <span class="pp-dot pp-dot--registered" aria-hidden="true" />
          <span class="sp-status-label">{t('softphone.status.available')}</span>
          {!dnd ? <Icon name="check" size={18} /> : null}
        </button>
        <button type="button" role="radio" aria-checked={dnd} class="pm-menu-row" disabled={!enabled} data-testid="softphone-status-dnd" onClick={() => choose(true)}>
          <span class="pp-dot pp-dot--dnd" aria-hidden="true" />
          <span class="sp-status-label">
            {t('presence.dnd')}
            <CallersHint seat={seat} />
          </span>
          {dnd ? <Icon name="check" size={18} /> : null}
        </button>
      </div>
      {!enabled && !busy ? (
        <p class="sp-status-line" data-testid="softphone-status-line">
          {line}
        </p>
      ) : null}
      {state.status === 'error' && !props.offline ? (
        <button type="button" class="pm-btn pm-btn--tonal" data-testid="softphone-status-retry" onClick={() => void seat.reload()}>
          {t('common.retry')}
        </button>
      ) : null}
      <button
        type="button"
        class="pm-menu-row"
        data-testid="softphone-status-more"
        onClick={() => {
          props.onClose();
          props.onMore();
        }}
      >
        {t('softphone.status.more')}
      </button>
    </Sheet>
  );
}
