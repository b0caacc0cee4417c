// The call history in a person's detail: this device's calls with the number at once, replaced by
// the service's timeline when it answers.
import { useEffect, useState } from 'preact/hooks';
import { Icon } from '../app/icons';
import { useLocale } from '../app/locale-context';
import { clockTime, dayLabel, duration } from './format';
import { outcomeGlyph, outcomeIconClass, outcomeLabelKey, type HistoryEntry } from './history-entry';
import { localPersonRows, PERSON_HISTORY_SHOWN, servicePersonRows } from './person-history';

export function PersonHistory(props: { local: readonly HistoryEntry[]; number: string; name: string; token: string | null }) {
  const { t, locale } = useLocale();
  const [service, setService] = useState<{ number: string; rows: HistoryEntry[] } | null>(null);
  useEffect(() => {
    let current = true;
    setService(null);
    void servicePersonRows(props.token, props.number).then((rows) => {
      // An answer for a number no longer shown is dropped.
      if (current && rows) setService({ number: props.number, rows });
    });
    return () => {
      current = false;
    };
  }, [props.number, props.token]);
  const rows = (service?.number === props.number ? service.rows : localPersonRows(props.local, props.number)).slice(0, PERSON_HISTORY_SHOWN);
  const words = { today: t('softphone.history.today'), yesterday: t('softphone.history.yesterday') };
  const now = Date.now();
  return (
    <section class="pp-history" data-testid="softphone-person-history" aria-label={t('sp.person.history.title')}>
      <h3>{t('sp.person.history.title')}</h3>
      {rows.length === 0 ? (
        <p class="sp-note">{t('sp.person.history.empty', { name: props.name })}</p>
      ) : (
        <ul class="pp-history-rows">
          {rows.map((e) => {
            const icon = outcomeIconClass(e.outcome, e.direction);
            return (
              <li key={e.id} class="pp-history-row" data-outcome={e.outcome} data-glyph={outcomeGlyph(e.outcome, e.direction)}>
                <Icon name={icon === 'failed' ? 'alert' : icon === 'out' ? 'arrowUpRight' : 'arrowDownLeft'} size={14} class={`pp-ic pp-ic--${icon}`} />
                <span class={e.outcome === 'missed' ? 'pp-history-dir pm-bad' : 'pp-history-dir'}>{t(e.direction === 'outbound' ? 'softphone.direction.outbound' : 'softphone.direction.inbound')}</span>
                <span class="pp-history-when">{`${dayLabel(e.startedAt, locale, words, now)} ${clockTime(e.startedAt * 1000, locale)}`}</span>
                <span class="pp-history-end">{e.durationSecs > 0 ? duration(e.durationSecs) : t(outcomeLabelKey(e.outcome))}</span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
