// The conference card of the in-call screen: who is in the room, muted or connected.
import { useLocale } from '../app/locale-context';
import { Avatar } from '../people/avatar';
import { people } from '../people/people-directory';
import { displayNumber, duration } from '../people/format';
import type { Conference } from './conference';

export function ConferenceCard(props: { conference: Conference; now: number }) {
  const { t } = useLocale();
  const { conference } = props;
  const seconds = Math.max(0, Math.floor((props.now - conference.startedAt) / 1000));
  return (
    <section class="sp-conference" aria-label={t('softphone.conf.title')} data-testid="softphone-conference">
      <header class="sp-conference-head">
        <h2>{t('softphone.conf.title')}</h2>
        <span data-testid="softphone-conference-count">{t('softphone.conf.count', { n: conference.participants.length })}</span>
        <span class="mono">{duration(seconds)}</span>
      </header>
      <ul class="sp-conference-list">
        {conference.participants.map((p) => {
          const label = p.isSelf ? t('softphone.conf.you') : p.label;
          const number = p.number !== '' ? displayNumber(p.number) : '';
          return (
            <li key={p.id} class="sp-conference-row" data-testid="softphone-conference-row">
              <Avatar name={label} size="sm" number={p.isSelf ? null : p.number} presence={p.isSelf ? null : (people.byNumber(p.number)?.presence ?? null)} />
              <span class="sp-conference-name">
                <strong>{label}</strong>
                {number !== '' && number !== label ? <span class="mono">{number}</span> : null}
              </span>
              <span class={p.muted ? 'sp-badge sp-badge--muted' : 'sp-badge'}>{p.muted ? t('softphone.conf.muted') : t('softphone.conf.connected')}</span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
