// The Recents tab: filters, reminders, the merged call list, the row action sheet and clearing.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { onRadioKey } from '../app/radio-keys';
import type { Capabilities } from '../app/capabilities';
import { Icon } from '../app/icons';
import { Sheet } from '../app/sheet';
import { PersonHistory } from './person-history-view';
import { useToasts } from '../app/toasts';
import { TopBar } from '../app/ui';
import { useStore } from '../app/use-store';
import { useLocale } from '../app/locale-context';
import { Avatar } from './avatar';
import { clockTime, displayNumber, duration, recentsTimeLabel } from './format';
import { outcomeIconClass, outcomeLabelKey, withoutScheme, type HistoryEntry } from './history-entry';
import type { RecentsStore } from './recents-store';
import { reminders } from './reminders';
import { VoicemailList } from './voicemail-list';
import type { VoicemailStore } from './voicemail-store';
import { useListWindow } from './windowed-list';
import './people.css';

export type RecentsFilter = 'all' | 'missed' | 'voicemail';

export interface RecentsScreenProps {
  store: RecentsStore;
  voicemail: VoicemailStore;
  token: string;
  canCall: boolean;
  capabilities: Capabilities;
  initialFilter: 'all' | 'voicemail';
  voicemailShown: boolean;
  unheard: number;
  profile: ComponentChildren;
  dial(number: string, name: string | null): void;
  /** The directory's name for a number, when the people list knows one. */
  personName?(number: string): string | null;
  /** Whether a person or the user's own contacts already hold the number. */
  isKnownNumber?(number: string): boolean;
  addContact?(number: string): void;
  now?(): number;
  /** The window is wide enough for the list and the chosen call's detail side by side. */
  wide?: boolean;
}

export function RecentsScreen(props: RecentsScreenProps) {
  const { t, locale } = useLocale();
  const toasts = useToasts();
  const state = useStore(props.store, (s) => s.state);
  const [chosen, setFilter] = useState<RecentsFilter>(props.initialFilter);
  const [menu, setMenu] = useState<HistoryEntry | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  const now = props.now ?? Date.now;
  const filter: RecentsFilter = chosen === 'voicemail' && !props.voicemailShown ? 'all' : chosen;
  void state;
  const entries = props.store.entries;
  const calls = entries.filter((e) => e.outcome !== 'voicemail');
  const shown = filter === 'missed' ? calls.filter((e) => e.outcome === 'missed') : filter === 'voicemail' ? entries.filter((e) => e.outcome === 'voicemail') : calls;

  const nameOf = (e: { displayName: string | null; remote: string }) => e.displayName ?? props.personName?.(e.remote) ?? displayNumber(e.remote);

  const summaryOf = (e: HistoryEntry) => {
    const parts = [
      e.outcome === 'missed' ? directionWords.missed : e.direction === 'inbound' ? directionWords.in : directionWords.out,
      duration(e.durationSecs),
    ];
    if (e.outcome !== 'completed' && e.outcome !== 'missed') parts.push(t(outcomeLabelKey(e.outcome)));
    if (e.via) parts.push(t('sp.row.via', { name: e.via }));
    return parts.join(' · ');
  };

  const yesterday = t('softphone.history.yesterday');
  const filters: { id: RecentsFilter; key: string }[] = [
    { id: 'all', key: 'sp.recents.filter.all' },
    { id: 'missed', key: 'sp.recents.filter.missed' },
  ];
  if (props.voicemailShown) filters.push({ id: 'voicemail', key: 'sp.recents.filter.voicemail' });

  const onFilterKey = (event: KeyboardEvent) =>
    onRadioKey(
      event,
      filters.map((f) => f.id),
      filter,
      'data-filter',
      setFilter,
    );

  const clear = async () => {
    setConfirmClear(false);
    if (!(await props.store.clear(props.token, now))) toasts.error(t('sp.recents.error'));
  };

  const remove = async (entry: HistoryEntry) => {
    if (!(await props.store.remove(props.token, entry))) toasts.error(t('sp.recents.error'));
  };

  const copy = async (entry: HistoryEntry) => {
    try {
      await navigator.clipboard.writeText(withoutScheme(entry.remote));
      toasts.success(t('sp.row.copied'));
    } catch {
      toasts.error(t('softphone.contact.copyFailed'));
    }
  };

  const canClear = props.capabilities.recentsDelete && calls.length > 0;
  const win = useListWindow(filter === 'voicemail' ? 0 : shown.length);
  const directionWords = {
    missed: t('softphone.history.direction.missed'),
    in: t('softphone.history.direction.in'),
    out: t('softphone.history.direction.out'),
  };
  const nowMs = now();
  const reminderList = useStore(reminders, (r) => r.list);
  const shownReminders = filter === 'all' ? reminderList : [];

  return (
    <section class={props.wide ? 'pp-recents dk-split' : 'pp-recents'} data-testid="softphone-recents" data-filter={filter}>
      <div class={props.wide ? 'pp-recents-main dk-list' : 'pp-recents-main'}>
      <TopBar
        title={t('softphone.tab.recents')}
        profile={props.profile}
        trailing={
          canClear ? (
            <button type="button" class="pm-btn pm-btn--ghost" data-testid="softphone-recents-clear" onClick={() => setConfirmClear(true)}>
              {t('sp.recents.clear')}
            </button>
          ) : undefined
        }
      />
      <div class="pp-filters" role="radiogroup" aria-label={t('softphone.history')} onKeyDown={onFilterKey}>
        {filters.map((f) => (
          <button
            key={f.id}
            type="button"
            role="radio"
            class="pp-filter"
            data-filter={f.id}
            aria-checked={filter === f.id}
            tabIndex={filter === f.id ? 0 : -1}
            onClick={() => setFilter(f.id)}
          >
            {t(f.key)}
            {f.id === 'voicemail' && props.unheard > 0 ? (
              <span class="pp-count" aria-label={t('sp.recents.badge.a11y', { count: Math.min(props.unheard, 99) })}>
                {Math.min(props.unheard, 99)}
              </span>
            ) : null}
          </button>
        ))}
      </div>
      {shownReminders.length > 0 ? (
        <section class="pp-reminders" aria-label={t('softphone.reminders.title')} data-testid="softphone-reminders">
          <h2 class="pp-section-title">{t('softphone.reminders.title')}</h2>
          <ul class="pp-list">
            {shownReminders.map((r) => {
              const name = props.personName?.(r.number) ?? r.name ?? displayNumber(r.number);
              return (
                <li key={r.number} class="pp-row">
                  <button type="button" class="pp-row-main" disabled={!props.canCall} onClick={() => props.dial(r.number, name)}>
                    <Avatar name={name} />
                    <span class="pp-row-text">
                      <span class="pp-row-name">{name}</span>
                    </span>
                    <span class="pp-row-time">
                      <Icon name="alarm" size={14} /> {clockTime(r.at, locale)}
                    </span>
                  </button>
                  <button type="button" class="sp-iconbtn" aria-label={t('softphone.reminders.dismiss', { name })} onClick={() => reminders.dismiss(r.number)}>
                    <Icon name="close" size={16} />
                  </button>
                </li>
              );
            })}
          </ul>
        </section>
      ) : null}
      {filter === 'voicemail' ? (
        <VoicemailList
          store={props.voicemail}
          fallback={shown}
          token={props.token}
          canCall={props.canCall}
          capabilities={props.capabilities}
          dial={props.dial}
          {...(props.personName ? { personName: props.personName } : {})}
          {...(props.now ? { now: props.now } : {})}
        />
      ) : shown.length === 0 ? (
        <div class="sp-empty pp-empty" data-testid="softphone-recents-empty">
          <Icon name={filter === 'missed' ? 'check' : 'history'} size={32} />
          <p>{filter === 'missed' ? t('softphone.history.missed.empty.title') : t('softphone.history.empty.title')}</p>
        </div>
      ) : (
        <ul class="pp-list pp-list--window" data-testid="softphone-history-list" ref={win.ref} onScroll={win.onScroll}>
          {win.before > 0 ? <li class="pp-spacer" aria-hidden="true" style={{ height: `${win.before}px` }} /> : null}
          {shown.slice(win.start, win.end).map((e) => {
            const name = nameOf(e);
            const summary = summaryOf(e);
            const time = recentsTimeLabel(e.startedAt, locale, yesterday, nowMs);
            const icon = outcomeIconClass(e.outcome, e.direction);
            return (
              <li
                key={e.id}
                class="pp-row"
                data-entry={e.id}
                onContextMenu={(event) => {
                  event.preventDefault();
                  setMenu(e);
                }}
              >
                <button
                  type="button"
                  class="pp-row-main"
                  disabled={!props.canCall}
                  aria-label={`${t('softphone.history.callBack', { name })}. ${summary}, ${time}`}
                  onClick={() => props.dial(withoutScheme(e.remote), e.displayName ?? props.personName?.(e.remote) ?? null)}
                >
                  <Avatar name={name} />
                  <span class="pp-row-text">
                    <span class={e.outcome === 'missed' ? 'pp-row-name pm-bad' : 'pp-row-name'}>{name}</span>
                    <span class="pp-row-meta">
                      <Icon name={icon === 'failed' ? 'alert' : icon === 'out' ? 'arrowUpRight' : 'arrowDownLeft'} size={14} class={`pp-ic pp-ic--${icon}`} />
                      {summary}
                      {e.toVoicemail ? (
                        <span class="pp-vm-mark" title={t('sp.vm.title')}>
                          <Icon name="voicemail" size={14} />
                        </span>
                      ) : null}
                    </span>
                  </span>
                  <span class="pp-row-time">{time}</span>
                </button>
                <button type="button" class="sp-iconbtn" data-testid="softphone-row-more" aria-label={t('sp.row.more.a11y', { name })} onClick={() => setMenu(e)}>
                  <Icon name="more" size={18} />
                </button>
              </li>
            );
          })}
          {win.after > 0 ? <li class="pp-spacer" aria-hidden="true" style={{ height: `${win.after}px` }} /> : null}
        </ul>
      )}
      </div>
      {menu ? (
        <RowMenuFrame wide={props.wide ?? false} title={nameOf(menu)} onClose={() => setMenu(null)}>
          <div class="pp-sheet-head">
            <Avatar name={nameOf(menu)} size={56} />
            <strong>{nameOf(menu)}</strong>
            <span class="mono">{displayNumber(menu.remote)}</span>
          </div>
          <ul class="pm-menu">
            <RowItem
              label={t('sp.row.call')}
              disabled={!props.canCall}
              onClick={() => {
                const e = menu;
                setMenu(null);
                props.dial(withoutScheme(e.remote), e.displayName ?? props.personName?.(e.remote) ?? null);
              }}
            />
            {props.capabilities.phonebookWrite && props.addContact && !(props.isKnownNumber?.(menu.remote) ?? false) ? (
              <RowItem
                label={t('sp.row.addContact')}
                onClick={() => {
                  const e = menu;
                  setMenu(null);
                  props.addContact?.(withoutScheme(e.remote));
                }}
              />
            ) : null}
            <RowItem
              label={t('sp.row.copy')}
              onClick={() => {
                const e = menu;
                setMenu(null);
                void copy(e);
              }}
            />
            {props.capabilities.recentsDelete && menu.id.startsWith('p-') ? (
              <RowItem
                label={t('sp.recents.delete')}
                onClick={() => {
                  const e = menu;
                  setMenu(null);
                  void remove(e);
                }}
              />
            ) : null}
          </ul>
          {props.wide ? <PersonHistory local={entries} number={withoutScheme(menu.remote)} name={nameOf(menu)} token={props.token} /> : null}
        </RowMenuFrame>
      ) : props.wide ? (
        <section class="dk-detail dk-hist" data-testid="desktop-recents-detail" aria-label={t('sp.desktop.selectPerson')}>
          <p class="sp-empty-text">{t('sp.desktop.selectPerson')}</p>
        </section>
      ) : null}
      {confirmClear ? (
        <Sheet title={t('sp.recents.clear')} testId="softphone-sheet-clear" onClose={() => setConfirmClear(false)}>
          <p>{t('sp.recents.clear.confirm')}</p>
          <div class="sp-sheet-actions">
            <button type="button" class="pm-btn pm-btn--tonal" onClick={() => setConfirmClear(false)}>
              {t('softphone.dialer.cancel')}
            </button>
            <button type="button" class="pm-btn pm-btn--primary" data-testid="softphone-recents-clear-confirm" onClick={() => void clear()}>
              {t('sp.recents.clear')}
            </button>
          </div>
        </Sheet>
      ) : null}
    </section>
  );
}

/** A call's actions: a sheet over the list, or the detail pane beside it in a wide window. */
function RowMenuFrame(props: { wide: boolean; title: string; onClose: () => void; children: ComponentChildren }) {
  if (props.wide)
    return (
      <section class="dk-detail dk-hist" data-testid="desktop-recents-detail" aria-label={props.title}>
        {props.children}
      </section>
    );
  return (
    <Sheet title={props.title} hideTitle testId="softphone-sheet-row-menu" onClose={props.onClose}>
      {props.children}
    </Sheet>
  );
}

function RowItem(props: { label: string; disabled?: boolean; onClick: () => void }) {
  return (
    <li>
      <button type="button" class="pm-menu-row" disabled={props.disabled} onClick={props.onClick}>
        {props.label}
      </button>
    </li>
  );
}
