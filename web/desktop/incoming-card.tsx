// The incoming-call card: caller, silence, Decline and Answer. Drawn in the main window while
// ringing and in the toast window; Answer takes the focus whenever a new call rings.
import { useEffect, useRef } from 'preact/hooks';
import { CallIcon } from '../app/call-icons';
import { useLocale } from '../app/locale-context';
import { Avatar } from '../people/avatar';
import { DepartmentChip } from './department-chip';
import type { ToastRinging } from './toast-record';

export function IncomingCard(props: {
  ringing: ToastRinging;
  extension: string;
  onAnswer: () => void;
  onDecline: () => void;
  onSilence: () => void;
  inToast?: boolean;
}) {
  const { t } = useLocale();
  const answer = useRef<HTMLButtonElement>(null);
  const { ringing } = props;
  useEffect(() => {
    answer.current?.focus({ preventScroll: true });
  }, [ringing.id]);
  return (
    <section
      class={props.inToast ? 'sp-incoming sp-incoming--toast' : 'sp-incoming'}
      role="alertdialog"
      aria-label={t('sp.incoming.a11y', { name: ringing.name })}
      data-testid="softphone-incoming"
    >
      <div class="sp-incoming-top">
        <span class="sp-visually-hidden" title={props.extension ? t('softphone.callerid.extension', { ext: props.extension }) : undefined}>
          {t('sp.incoming.title')}
        </span>
        <button
          type="button"
          class="pm-btn pm-btn--glass pm-btn--round"
          data-testid="softphone-silence"
          aria-label={ringing.silenced ? t('softphone.incoming.silenced') : t('softphone.incoming.silence')}
          aria-pressed={ringing.silenced}
          disabled={ringing.silenced}
          onClick={props.onSilence}
        >
          <CallIcon name={ringing.silenced ? 'bellOff' : 'bell'} />
        </button>
      </div>
      <div class="sp-incoming-caller">
        <span class="sp-incoming-face" data-testid="softphone-incoming-face">
          <Avatar
            name={ringing.name}
            size={props.inToast ? 64 : 'jumbo'}
            ring={!props.inToast}
            photo={ringing.photo}
            department={ringing.dept}
            presence={ringing.presence ?? null}
          />
        </span>
        <h2 class="sp-incoming-name" data-testid="softphone-incoming-name">
          {ringing.name}
        </h2>
        {ringing.dept ? (
          <DepartmentChip dept={ringing.dept} size="md" />
        ) : ringing.company ? (
          <span class="sp-incoming-company">{ringing.company}</span>
        ) : null}
        {ringing.number ? <span class="sp-incoming-number mono">{ringing.number}</span> : null}
      </div>
      {ringing.briefing || ringing.lastLine ? (
        <p class="sp-incoming-briefing" aria-label={t('sp.incoming.briefing')} data-testid="softphone-incoming-briefing">
          {ringing.briefing ?? ringing.lastLine}
        </p>
      ) : null}
      <div class="sp-incoming-actions">
        <button
          type="button"
          class="sp-round sp-round--end"
          data-testid="softphone-decline"
          aria-label={t('softphone.decline')}
          aria-keyshortcuts="Escape"
          title={`${t('softphone.decline')} (Esc)`}
          onClick={props.onDecline}
        >
          <CallIcon name="hangup" size={28} />
        </button>
        <button
          ref={answer}
          type="button"
          class="sp-round sp-round--answer"
          data-testid="softphone-answer"
          aria-label={t('softphone.answer')}
          aria-keyshortcuts="Enter"
          title={`${t('softphone.answer')} (Enter)`}
          onClick={props.onAnswer}
        >
          <CallIcon name="phone" size={28} />
        </button>
      </div>
    </section>
  );
}
