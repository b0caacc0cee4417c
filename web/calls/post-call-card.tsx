// The card that closes a call: who, how long, the last measured quality, a transfer, call again.
import { useEffect } from 'preact/hooks';
import { useLocale } from '../app/locale-context';
import { Avatar } from '../people/avatar';
import { people } from '../people/people-directory';
import { CallIcon } from '../app/call-icons';
import type { PostCallCard } from './post-call';

export function PostCallView(props: { card: PostCallCard; canCall: boolean; onClose: () => void; onCall: () => void }) {
  const { t } = useLocale();
  const { card } = props;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      props.onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [props.onClose]);
  const quality = card.qualityKey ? t(card.qualityKey) : '';
  // One row above the keypad, which stays whole and usable beneath it.
  return (
    <section class="sp-postcall" role="dialog" aria-label={card.name} data-testid="softphone-postcall">
      <Avatar name={card.name} size="md" number={card.number} presence={people.byNumber(card.number)?.presence ?? null} />
      <div class="sp-postcall-text">
        <h1 class="sp-postcall-name">{card.name}</h1>
        <p class="sp-postcall-status">
          <span>{t('softphone.postcall.ended')}</span>
          <span class="sp-postcall-meta mono" data-testid="softphone-postcall-meta">
            {quality !== '' ? `${card.duration} · ${quality}` : card.duration}
          </span>
        </p>
        {card.transferred ? (
          <p class="sp-postcall-transfer" data-testid="softphone-postcall-transferred">
            <CallIcon name="check" size={16} />
            {card.transferred.target !== '' ? t('softphone.postcall.transferredTo', { target: card.transferred.target }) : t('softphone.postcall.transferred')}
          </p>
        ) : null}
      </div>
      <button
        type="button"
        class="sp-round sp-round--answer sp-postcall-call"
        aria-label={t('softphone.history.callBack', { name: card.name })}
        title={t('softphone.history.callBack', { name: card.name })}
        disabled={!props.canCall}
        data-testid="softphone-postcall-call"
        onClick={props.onCall}
      >
        <CallIcon name="phone" size={22} />
      </button>
      <button type="button" class="pm-btn pm-btn--ghost sp-postcall-close" data-testid="softphone-postcall-close" onClick={props.onClose}>
        {t('sp.common.close')}
      </button>
    </section>
  );
}
