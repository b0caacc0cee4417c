// The account sheet opened from the profile chip: who and where the user is, their presence with
// the way to change it, and the account menu with each entry behind its capability.
import { useEffect, useState } from 'preact/hooks';
import { Icon } from '../app/icons';
import { Sheet } from '../app/sheet';
import type { Capabilities } from '../app/capabilities';
import type { DisplayPresence } from '../people/presence';
import { Avatar } from '../people/avatar';
import { PRESENCE_LABEL, PresenceIcon } from '../people/presence-icon';
import { useLocale } from '../app/locale-context';
import { fetchAccountDetails } from './account-details';
import type { SeatState } from './registration-rules';

export type AccountMenuId = 'accounts' | 'schedule' | 'meetings' | 'queue' | 'settings' | 'quality' | 'scanQr' | 'help' | 'about';

interface MenuItem {
  id: AccountMenuId;
  glyph: string;
  key: string;
}

const MENU: MenuItem[] = [
  { id: 'accounts', glyph: 'user', key: 'sp.profile.accounts' },
  { id: 'schedule', glyph: 'calendar', key: 'sp.profile.schedule' },
  { id: 'meetings', glyph: 'task', key: 'sp.profile.meetings' },
  { id: 'queue', glyph: 'users', key: 'softphone.queue.title' },
  { id: 'settings', glyph: 'sliders', key: 'sp.profile.settings' },
  { id: 'quality', glyph: 'bars', key: 'sp.profile.quality' },
  { id: 'scanQr', glyph: 'qr', key: 'sp.profile.scanQr' },
  { id: 'help', glyph: 'help', key: 'sp.profile.help' },
  { id: 'about', glyph: 'info', key: 'sp.profile.about' },
];

/** The menu entries that pass their gates, in the menu's order. */
export function accountMenu(caps: Pick<Capabilities, 'accountInfo' | 'meetings'>, queueMemberships: number): AccountMenuId[] {
  return MENU.filter((item) => {
    if (item.id === 'accounts') return caps.accountInfo;
    if (item.id === 'schedule' || item.id === 'meetings') return caps.meetings;
    if (item.id === 'queue') return queueMemberships > 0;
    return true;
  }).map((item) => item.id);
}

/** A lit dot: the seat is registered with the service in one of its states. */
export function seatConnected(seat: SeatState): boolean {
  return seat === 'registered' || seat === 'on-call' || seat === 'ringing' || seat === 'dnd';
}

export function AccountSheet(props: {
  name: string;
  extension: string;
  host: string;
  seat: SeatState;
  presence: DisplayPresence;
  capabilities: Pick<Capabilities, 'accountInfo' | 'meetings'>;
  queueMemberships: number;
  onOpen: (id: Exclude<AccountMenuId, 'help'>) => void;
  onOwnStatus: () => void;
  onClose: () => void;
}) {
  const { t } = useLocale();
  const lit = seatConnected(props.seat);
  const items = accountMenu(props.capabilities, props.queueMemberships);
  return (
    <Sheet title={t('sp.account.title')} hideTitle tall testId="account-sheet" onClose={props.onClose}>
      <div class="pm-account-head" data-testid="account-head">
        <Avatar name={props.name} size={56} presence={props.presence} number={props.extension} />
        <strong class="pm-account-name">{props.name}</strong>
        <span class="mono" data-testid="account-extension">{props.extension}</span>
        <span class="pm-account-host" data-testid="account-host">
          <span class={lit ? 'pm-ready pm-ready--on' : 'pm-ready'} data-lit={lit ? '1' : undefined} aria-hidden="true" />
          {props.host}
        </span>
      </div>
      <button type="button" class="pm-status-chip" data-testid="softphone-status-chip" data-presence={props.presence} onClick={props.onOwnStatus}>
        <PresenceIcon word={props.presence} decorative />
        {t(PRESENCE_LABEL[props.presence])}
        <Icon name="chevronLeft" class="sp-icon--flip" size={16} />
      </button>
      <ul class="pm-menu">
        {items.map((id) => {
          const item = MENU.find((m) => m.id === id) as MenuItem;
          const inner = (
            <>
              <span class="pm-tile pm-tile--accent">
                <Icon name={item.glyph} size={18} />
              </span>
              <span class="pm-menu-label">{t(item.key)}</span>
              <Icon name="chevronLeft" class="sp-icon--flip" size={16} />
            </>
          );
          return (
            <li key={id}>
              {id === 'help' ? (
                <a class="pm-menu-row" href={t('sp.help.url')} target="_blank" rel="noreferrer noopener" data-testid="softphone-menu-help" onClick={props.onClose}>
                  {inner}
                </a>
              ) : (
                <button type="button" class="pm-menu-row" data-testid={`softphone-menu-${id}`} onClick={() => props.onOpen(id)}>
                  {inner}
                </button>
              )}
            </li>
          );
        })}
      </ul>
    </Sheet>
  );
}

/** The account's server host from the service, asked once per token while `accountInfo` is on. */
export function useAccountServerHost(token: string | null, accountInfo: boolean): string | null {
  const [host, setHost] = useState<string | null>(null);
  useEffect(() => {
    setHost(null);
    if (!token || !accountInfo) return;
    let alive = true;
    void fetchAccountDetails(token).then((result) => {
      if (alive && result.ok) setHost(result.data.serverHost);
    });
    return () => {
      alive = false;
    };
  }, [token, accountInfo]);
  return host;
}
