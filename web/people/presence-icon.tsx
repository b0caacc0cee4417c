// The presence mark (six shapes on a 12-unit grid) and the pill that pairs it with its label.
import { useLocale } from '../app/locale-context';
import type { DisplayPresence } from './presence';

export const PRESENCE_LABEL: Record<DisplayPresence, string> = {
  registered: 'sp.presence.available',
  'on-call': 'presence.onCall',
  ringing: 'presence.ringing',
  away: 'presence.away',
  dnd: 'presence.dnd',
  offline: 'presence.offline',
};

function Shapes({ word }: { word: DisplayPresence }) {
  switch (word) {
    case 'registered':
      return <circle cx="6" cy="6" r="4" fill="currentColor" />;
    case 'on-call':
      return <rect x="2.25" y="2.25" width="7.5" height="7.5" rx="1.6" fill="currentColor" />;
    case 'ringing':
      return (
        <>
          <circle cx="6" cy="6" r="2.2" fill="currentColor" />
          <circle cx="6" cy="6" r="4.2" fill="none" stroke="currentColor" stroke-width="1.2" />
        </>
      );
    case 'away':
      return (
        <>
          <circle cx="6" cy="6" r="4.2" fill="none" stroke="currentColor" stroke-width="1.2" />
          <path d="M6 1.8a4.2 4.2 0 0 0 0 8.4z" fill="currentColor" />
        </>
      );
    case 'dnd':
      return (
        <>
          <circle cx="6" cy="6" r="4.4" fill="currentColor" />
          <path d="M3.6 6h4.8" stroke="var(--bg-elevated)" stroke-width="1.4" stroke-linecap="round" />
        </>
      );
    default:
      return <circle cx="6" cy="6" r="3.9" fill="none" stroke="currentColor" stroke-width="1.2" stroke-dasharray="2 1.6" />;
  }
}

export function PresenceIcon({ word, decorative = false }: { word: DisplayPresence; decorative?: boolean }) {
  const { t } = useLocale();
  const label = t(PRESENCE_LABEL[word]);
  return (
    <svg class={`oui-presence oui-presence--${word}`} data-presence={word} viewBox="0 0 12 12" width="12" height="12" aria-hidden={decorative ? 'true' : undefined} role={decorative ? undefined : 'img'} aria-label={decorative ? undefined : label}>
      {decorative ? null : <title>{label}</title>}
      <Shapes word={word} />
    </svg>
  );
}

export function PresencePill({ word }: { word: DisplayPresence }) {
  const { t } = useLocale();
  return (
    <span class={`sp-presence sp-presence--${word}`} data-testid="softphone-presence-pill">
      <PresenceIcon word={word} decorative />
      {t(PRESENCE_LABEL[word])}
    </span>
  );
}
