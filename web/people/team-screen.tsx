// The Team tab: colleagues and contacts, ranked search with the core's search when the phone book
// failed, department chips, favourite tiles that move by drag or Alt+arrows, the person sheet,
// the row action sheet and the sheet that creates an own contact.
import { Component, type ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { onRadioKey } from '../app/radio-keys';
import type { Capabilities } from '../app/capabilities';
import { Icon } from '../app/icons';
import { Sheet } from '../app/sheet';
import { useToasts } from '../app/toasts';
import { TopBar } from '../app/ui';
import { sounds } from '../app/sounds';
import { useLocale } from '../app/locale-context';
import { Avatar } from './avatar';
import type { CompanyDirectory } from './company-directory';
import { readCoreSearch, type ContactEntry } from './contact-entry';
import { departmentColour } from './department-colour';
import { displayNumber, firstName } from './format';
import type { OwnContacts } from './own-contacts';
import type { PeopleDirectory } from './people-directory';
import { PresenceIcon, PresencePill } from './presence-icon';
import { fold, markAt, piecesAround } from './search-ranking';
import { byName, contactsList, departmentChips, dialableQuery, isColleague, results, searchPool, skeletonWidths, teamList, untilTime, type DeptRef, type PeopleSegment } from './team-lists';
import { slotKey, useFocusFollowsRow, useListWindow } from './windowed-list';
import type { HistoryEntry } from './history-entry';
import { PersonHistory } from './person-history-view';
import './people.css';

const ROW = 68;
const OVERSCAN = 8;
const FALLBACK_DELAY = 200;

export interface TeamScreenProps {
  directory: PeopleDirectory;
  company: CompanyDirectory;
  own: OwnContacts;
  searchDirectoryJson(requestJson: string): Promise<unknown>;
  tenantId: string;
  canCall: boolean;
  capabilities: Capabilities;
  segment: PeopleSegment;
  setSegment(segment: PeopleSegment): void;
  showUnregistered: boolean;
  searchCounter: number;
  profile: ComponentChildren;
  dial(number: string, name: string | null): void;
  addContact(number: string | null): void;
  /** The window is wide enough for the list and a person's detail side by side. */
  wide: boolean;
  /** This device's calls, for a person's history. */
  localHistory: readonly HistoryEntry[];
  token: string | null;
}

function useSubscribed(store: { subscribe(l: () => void): () => void }): number {
  const [version, setVersion] = useState(0);
  useEffect(() => store.subscribe(() => setVersion((v) => v + 1)), [store]);
  return version;
}

const isTyping = (target: EventTarget | null) => {
  const el = target as HTMLElement | null;
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable);
};

const SEGMENTS: readonly PeopleSegment[] = ['team', 'contacts'];

export function TeamScreen(props: TeamScreenProps) {
  const { t, locale } = useLocale();
  const toasts = useToasts();
  const v1 = useSubscribed(props.directory);
  const v2 = useSubscribed(props.company);
  const v3 = useSubscribed(props.own);
  const [query, setQuery] = useState('');
  const [chip, setChip] = useState<string | null>(null);
  const [person, setPerson] = useState<ContactEntry | null>(null);
  const [menu, setMenu] = useState<ContactEntry | null>(null);
  const [fallback, setFallback] = useState<ContactEntry[]>([]);
  const [dragged, setDragged] = useState<number | null>(null);
  const searchBox = useRef<HTMLInputElement | null>(null);
  const { directory, company, own } = props;
  const status = directory.status;
  const failed = status === 'error';

  // "/" anywhere in the window goes to the search box, unless the user is typing somewhere.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey || isTyping(event.target)) return;
      event.preventDefault();
      searchBox.current?.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  const firstCounter = useRef(props.searchCounter);
  useEffect(() => {
    if (props.searchCounter !== firstCounter.current) searchBox.current?.focus();
  }, [props.searchCounter]);

  // While the phone book failed, the core searches a little after the typing stops.
  useEffect(() => {
    // Only a change redraws: a new empty list on every keystroke made every list again.
    setFallback((old) => (old.length === 0 ? old : []));
    if (!failed || query.trim() === '') return;
    let alive = true;
    const timer = setTimeout(() => {
      const request = JSON.stringify({ query: query.trim(), tenantId: props.tenantId, limit: 25, dialableOnly: true });
      props
        .searchDirectoryJson(request)
        .then((answer) => alive && setFallback(readCoreSearch(answer)))
        .catch(() => alive && setFallback([]));
    }, FALLBACK_DELAY);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [failed, query, props.tenantId]);

  const inDirectory = (n: string) => company.entryOf(n) !== null;
  const deptOf = (n: string): DeptRef | null => company.departmentOf(n) ?? directory.deptOf(n);
  const lists = useMemo(() => {
    const inputs = { source: failed ? fallback : directory.contacts, own: own.list, inDirectory, showUnregistered: props.showUnregistered };
    return { team: teamList(inputs), contacts: contactsList(inputs) };
  }, [v1, v2, v3, failed, failed ? fallback : null, props.showUnregistered]);
  const chips = useMemo(() => departmentChips(lists.team, company.departments, deptOf), [lists, v2]);
  const trimmed = query.trim();
  const pool = useMemo(() => searchPool(lists.team, lists.contacts), [lists]);
  const found = useMemo(() => (trimmed === '' ? [] : results(query, pool)), [query, pool]);
  const shown = useMemo(() => {
    const segmentList = props.segment === 'team' ? lists.team.filter((e) => chip === null || deptOf(e.number)?.id === chip) : lists.contacts;
    return byName(segmentList, locale);
  }, [lists, v2, chip, props.segment, locale]);
  const rows = trimmed === '' ? shown : found;
  // A new query shows its best matches, whatever the list was scrolled to.
  const win = useListWindow(rows.length, ROW, OVERSCAN, query);
  useFocusFollowsRow(win.ref, 'data-person');
  const favourites = props.segment === 'team' && chip === null && trimmed === '' ? directory.favouriteContacts : [];

  const call = (entry: ContactEntry) => {
    sounds.haptic('medium');
    setPerson(null);
    props.dial(entry.number, entry.name);
  };
  const copy = async (entry: ContactEntry, done: string) => {
    try {
      await navigator.clipboard.writeText(entry.number);
      toasts.success(done);
    } catch {
      toasts.error(t('softphone.contact.copyFailed'));
    }
  };
  const toggleFavourite = (entry: ContactEntry) => {
    const wasFavourite = directory.isFavourite(entry.number);
    const added = directory.toggleFavourite(entry.number);
    if (added) toasts.success(t('softphone.fav.added', { name: entry.name }));
    else if (wasFavourite) toasts.undo(t('softphone.fav.removed', { name: entry.name }), () => directory.toggleFavourite(entry.number));
  };
  const moveTile = (from: number, to: number) => {
    const list = directory.favouriteContacts;
    const item = list[from];
    if (!item || from === to || to < 0 || to >= list.length) return;
    directory.moveFavourite(from, to);
    toasts.info(t('sp.team.reordered', { name: item.name, pos: to + 1 }));
  };

  const chooseSegment = (next: PeopleSegment) => {
    setChip(null);
    props.setSegment(next);
  };
  const onSegmentKey = (event: KeyboardEvent) => onRadioKey(event, SEGMENTS, props.segment, 'data-segment', chooseSegment);
  const onListKey = (event: KeyboardEvent) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const buttons = [...(event.currentTarget as HTMLElement).querySelectorAll<HTMLElement>('.pp-row-main')];
    const at = buttons.indexOf(document.activeElement as HTMLElement);
    if (at < 0) return;
    event.preventDefault();
    buttons[Math.min(buttons.length - 1, Math.max(0, at + (event.key === 'ArrowDown' ? 1 : -1)))]?.focus();
  };
  const onSearchKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      setQuery('');
      (event.currentTarget as HTMLInputElement).blur();
    } else if (event.key === 'ArrowDown') {
      const first = document.querySelector<HTMLElement>('[data-testid="softphone-contacts-list"] .pp-row-main, [data-testid="softphone-contacts-results"] .pp-row-main');
      if (first) {
        event.preventDefault();
        first.focus();
      }
    }
  };

  const statusLine = (e: ContactEntry) => {
    const colleague = isColleague(e, inDirectory);
    const parts: string[] = [];
    if (!colleague && e.company) parts.push(e.company);
    parts.push(colleague ? e.number : displayNumber(e.number));
    if (e.speedDial) parts.push(t('sp.desktop.speedDialTag', { code: e.speedDial }));
    const detail = colleague ? directory.detailOf(e.number) : null;
    if (detail) {
      let words = t(`sp.team.presence.${detail.state === 'paused' ? 'available' : detail.state}`);
      const until = detail.state === 'away' || detail.state === 'lunch' || detail.state === 'business_trip' ? untilTime(detail.until, locale) : null;
      if (until) words += ` · ${t('sp.status.until', { time: until })}`;
      parts.push(words);
    }
    return parts.join(' · ');
  };

  const markLength = fold(query).length;
  const row = (e: ContactEntry, index: number) => {
    const at = markAt(e.name, query);
    return (
      <PersonRow
        key={slotKey(index, win.start, win.end)}
        entry={e}
        markAt={at}
        markLength={at < 0 ? 0 : markLength}
        meta={statusLine(e)}
        openLabel={t('softphone.contact.open', { name: e.name })}
        moreLabel={t('sp.row.more.a11y', { name: e.name })}
        photo={company.photoOf(e.number)}
        current={props.wide && person?.id === e.id}
        onOpen={setPerson}
        onMenu={setMenu}
      />
    );
  };

  let body: ComponentChildren;
  if (status === 'loading' || status === 'idle') {
    body = (
      <ul class="pp-list" aria-busy="true" data-testid="softphone-contacts-loading">
        {Array.from({ length: 7 }, (_, i) => {
          const [a, b] = skeletonWidths(i);
          return (
            <li key={i} class="pp-row pp-skeleton" aria-hidden="true">
              <span class="pp-avatar" />
              <span class="pp-row-text">
                <span class="pp-skel-line" style={{ width: `${a}%` }} />
                <span class="pp-skel-line" style={{ width: `${b}%` }} />
              </span>
            </li>
          );
        })}
      </ul>
    );
  } else if (failed && trimmed === '') {
    body = (
      <div class="sp-empty pp-empty pp-empty--warn" role="alert" data-testid="softphone-contacts-error">
        <Icon name="alert" size={32} />
        <p>{t('softphone.contacts.error.title')}</p>
        <button type="button" class="pm-btn pm-btn--tonal" onClick={() => void directory.reload()}>
          {t('common.retry')}
        </button>
      </div>
    );
  } else if (trimmed !== '' && found.length === 0) {
    const number = dialableQuery(query);
    body = (
      <div class="sp-empty pp-empty" data-testid="softphone-contacts-nomatch">
        <p>{t('softphone.contacts.noMatch.title', { q: query })}</p>
        {number ? (
          <button type="button" class="pm-btn pm-btn--primary" disabled={!props.canCall} onClick={() => props.dial(number, null)}>
            {t('softphone.contacts.dialNumber', { number })}
          </button>
        ) : null}
      </div>
    );
  } else if (trimmed === '' && shown.length === 0) {
    body = (
      <div class="sp-empty pp-empty" data-testid="softphone-contacts-empty">
        <Icon name="users" size={32} />
        <p>{props.segment === 'contacts' ? t('sp.contacts.empty') : t('sp.team.empty')}</p>
      </div>
    );
  } else {
    body = (
      <>
        {favourites.length > 0 ? (
          <div class="pp-tiles" role="group" aria-label={t('softphone.quick.title')} data-testid="softphone-favourites">
            {favourites.map((f, i) => (
              <button
                key={f.id}
                type="button"
                class="pp-tile"
                data-favourite={f.number}
                draggable
                disabled={!props.canCall}
                aria-label={`${t('softphone.quick.call', { name: f.name })}. ${t('sp.team.reorder.a11y', { name: f.name, pos: i + 1, count: favourites.length })}`}
                onClick={() => call(f)}
                onKeyDown={(event) => {
                  if (!event.altKey || (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight')) return;
                  event.preventDefault();
                  moveTile(i, i + (event.key === 'ArrowRight' ? 1 : -1));
                }}
                onDragStart={() => setDragged(i)}
                onDragOver={(event) => event.preventDefault()}
                onDrop={(event) => {
                  event.preventDefault();
                  if (dragged !== null) moveTile(dragged, i);
                  setDragged(null);
                }}
                onDragEnd={() => setDragged(null)}
              >
                <PersonAvatar entry={f} photo={company.photoOf(f.number)} size={48} />
                <span class="pp-tile-name">{firstName(f.name)}</span>
              </button>
            ))}
          </div>
        ) : null}
        <ul
          class="pp-list pp-list--window pp-list--people"
          data-testid={trimmed === '' ? 'softphone-contacts-list' : 'softphone-contacts-results'}
          data-rendered={win.end - win.start}
          data-total={rows.length}
          ref={win.ref}
          onScroll={win.onScroll}
          onKeyDown={onListKey}
        >
          {win.before > 0 ? <li class="pp-spacer" aria-hidden="true" style={{ height: `${win.before}px` }} /> : null}
          {rows.slice(win.start, win.end).map((e, k) => row(e, win.start + k))}
          {win.after > 0 ? <li class="pp-spacer" aria-hidden="true" style={{ height: `${win.after}px` }} /> : null}
        </ul>
      </>
    );
  }

  return (
    <section class={props.wide ? 'pp-team pp-team--wide dk-split' : 'pp-team'} data-testid="softphone-team" data-segment={props.segment}>
      <section class={props.wide ? 'pp-team-main dk-list' : 'pp-team-main'} aria-label={props.wide ? t('sp.desktop.sidebar.team') : undefined}>
      <TopBar
        title={t('sp.nav.team')}
        profile={props.profile}
        trailing={
          <>
            {directory.stale ? (
              <button type="button" class="sp-iconbtn" data-testid="softphone-contacts-stale" aria-label={t('softphone.contacts.stale')} title={t('softphone.contacts.stale')} onClick={() => void directory.reload()}>
                <Icon name="refresh" size={18} />
              </button>
            ) : null}
            {props.segment === 'contacts' && props.capabilities.phonebookWrite ? (
              <button type="button" class="pm-btn pm-btn--ghost" data-testid="softphone-contact-add" title={t('sp.contacts.new')} onClick={() => props.addContact(null)}>
                {t('sp.contacts.add')}
              </button>
            ) : null}
          </>
        }
      />
      <div class="pp-filters" role="radiogroup" aria-label={t('sp.nav.team')} onKeyDown={onSegmentKey}>
        {SEGMENTS.map((s) => (
          <button
            key={s}
            type="button"
            role="radio"
            class="pp-filter"
            data-segment={s}
            data-testid={`softphone-segment-${s}`}
            aria-checked={props.segment === s}
            tabIndex={props.segment === s ? 0 : -1}
            onClick={() => chooseSegment(s)}
          >
            {t(s === 'team' ? 'sp.team.tab.team' : 'sp.team.tab.contacts')}
          </button>
        ))}
      </div>
      <label class="pp-search">
        <input
          ref={searchBox}
          type="search"
          data-testid="softphone-contacts-search"
          placeholder={t('sp.search.placeholder')}
          aria-label={t('softphone.phonebook.placeholder')}
          value={query}
          onInput={(event) => setQuery((event.currentTarget as HTMLInputElement).value)}
          onKeyDown={onSearchKey}
        />
      </label>
      {props.segment === 'team' && trimmed === '' && chips.length > 0 ? (
        <div class="pp-chips" data-testid="softphone-dept-chips">
          <button type="button" class="pp-chip" aria-pressed={chip === null} onClick={() => setChip(null)}>
            {t('sp.dept.all')}
          </button>
          {chips.map((d) => {
            const colour = departmentColour(d.id, d.color);
            return (
              <button
                key={d.id}
                type="button"
                class="pp-chip"
                data-dept={d.id}
                aria-pressed={chip === d.id}
                aria-label={t('sp.dept.filter.a11y', { name: d.name })}
                style={{ background: `var(--sp-dept-${colour}-tint)`, color: `var(--sp-dept-${colour}-text)` }}
                onClick={() => setChip(chip === d.id ? null : d.id)}
              >
                {d.name}
              </button>
            );
          })}
        </div>
      ) : null}
      {body}
      {menu ? (
        <Sheet title={menu.name} hideTitle testId="softphone-sheet-person-menu" onClose={() => setMenu(null)}>
          <div class="pp-sheet-head">
            <PersonAvatar entry={menu} photo={company.photoOf(menu.number)} size={56} />
            <strong>{menu.name}</strong>
            <span class="mono">{displayNumber(menu.number)}</span>
          </div>
          <ul class="pm-menu">
            <li>
              <button type="button" class="pm-menu-row" disabled={!props.canCall} onClick={() => { const e = menu; setMenu(null); call(e); }}>
                {t('sp.row.call')}
              </button>
            </li>
            <li>
              <button type="button" class="pm-menu-row" onClick={() => { const e = menu; setMenu(null); void copy(e, t('sp.row.copied')); }}>
                {t('sp.row.copy')}
              </button>
            </li>
          </ul>
        </Sheet>
      ) : null}
      </section>
      {props.wide ? (
        <section class="pp-detail dk-detail" data-testid="desktop-contact-detail" aria-label={person?.name ?? t('sp.desktop.selectPerson')}>
          {person ? (
            <>
              <PersonCard
                entry={person}
                photo={company.photoOf(person.number)}
                dept={deptOf(person.number)}
                canCall={props.canCall}
                favourite={directory.isFavourite(person.number)}
                favouriteOffered={directory.byNumber(person.number) !== null}
                labelled
                onCall={() => call(person)}
                onFavourite={() => toggleFavourite(person)}
                onCopy={() => void copy(person, t('softphone.contact.copied'))}
              />
              <PersonHistory local={props.localHistory} number={person.number} name={person.name} token={props.token} />
            </>
          ) : (
            <p class="sp-empty-text">{t('sp.desktop.selectPerson')}</p>
          )}
        </section>
      ) : null}
      {person && !props.wide ? (
        <Sheet title={person.name} testId="softphone-contact-sheet" onClose={() => setPerson(null)}>
          <PersonCard
            entry={person}
            photo={company.photoOf(person.number)}
            dept={deptOf(person.number)}
            canCall={props.canCall}
            favourite={directory.isFavourite(person.number)}
            favouriteOffered={directory.byNumber(person.number) !== null}
            onCall={() => call(person)}
            onFavourite={() => toggleFavourite(person)}
            onCopy={() => void copy(person, t('softphone.contact.copied'))}
          />
        </Sheet>
      ) : null}
    </section>
  );
}

interface PersonRowProps {
  entry: ContactEntry;
  /** Where the name's highlight starts (-1: none) and how long it is. */
  markAt: number;
  markLength: number;
  meta: string;
  openLabel: string;
  moreLabel: string;
  photo: string | null;
  current: boolean;
  onOpen(entry: ContactEntry): void;
  onMenu(entry: ContactEntry): void;
}

/**
 * One drawn person. A keystroke draws the screen again, but a row that shows the same person with
 * the same words and the same mark is left alone, and a row whose mark moved keeps its avatar:
 * the keystroke has one frame for the search and every drawn row.
 */
class PersonRow extends Component<PersonRowProps> {
  override shouldComponentUpdate(next: PersonRowProps): boolean {
    const was = this.props;
    return (
      was.entry !== next.entry ||
      was.markAt !== next.markAt ||
      was.markLength !== next.markLength ||
      was.meta !== next.meta ||
      was.openLabel !== next.openLabel ||
      was.moreLabel !== next.moreLabel ||
      was.photo !== next.photo ||
      was.current !== next.current ||
      was.onOpen !== next.onOpen ||
      was.onMenu !== next.onMenu
    );
  }

  override render({ entry, markAt: at, markLength, meta, openLabel, moreLabel, photo, current, onOpen, onMenu }: PersonRowProps) {
    // The pieces keep their elements from one query to the next (the text before the mark, the
    // mark, the rest): keyed by position, a name that gained or lost its mark had every piece
    // built again.
    const pieces = piecesAround(entry.name, at, markLength);
    let marked = false;
    return (
      <li
        class="pp-row pp-row--person"
        data-person={entry.id}
        aria-current={current ? 'true' : undefined}
        onContextMenu={(event) => {
          event.preventDefault();
          onMenu(entry);
        }}
      >
        <button type="button" class="pp-row-main" aria-label={openLabel} onClick={() => onOpen(entry)}>
          <PersonAvatar entry={entry} photo={photo} />
          <span class="pp-row-text">
            <span class="pp-row-name">
              {pieces.map((p) => {
                if (p.marked) {
                  marked = true;
                  return <mark key="m">{p.text}</mark>;
                }
                return <span key={marked || at < 0 ? 'a' : 'b'}>{p.text}</span>;
              })}
            </span>
            <span class="pp-row-meta">{meta}</span>
          </span>
        </button>
        <button type="button" class="sp-iconbtn" data-testid="softphone-row-more" aria-label={moreLabel} onClick={() => onMenu(entry)}>
          <Icon name="more" size={18} />
        </button>
      </li>
    );
  }
}

interface PersonAvatarProps {
  entry: ContactEntry;
  photo: string | null;
  size?: number;
}

// Drawn again only when what it shows changes: a row whose mark moved keeps its face.
class PersonAvatar extends Component<PersonAvatarProps> {
  override shouldComponentUpdate(next: PersonAvatarProps): boolean {
    const was = this.props;
    return was.entry.name !== next.entry.name || was.entry.presence !== next.entry.presence || was.photo !== next.photo || was.size !== next.size;
  }

  override render({ entry, photo, size = 40 }: PersonAvatarProps) {
    return (
      <span class="pp-avatar-wrap" data-presence={entry.presence ?? undefined}>
        {photo ? <img class="pp-avatar pp-photo" src={photo} alt="" width={size} height={size} /> : <Avatar name={entry.name} size={size} />}
        {entry.presence ? (
          <span class="pp-avatar-badge">
            <PresenceIcon word={entry.presence} />
          </span>
        ) : null}
      </span>
    );
  }
}

function PersonCard(props: {
  entry: ContactEntry;
  photo: string | null;
  dept: DeptRef | null;
  canCall: boolean;
  favourite: boolean;
  favouriteOffered: boolean;
  /** Buttons carry their words next to the icon (the wide detail). */
  labelled?: boolean;
  onCall(): void;
  onFavourite(): void;
  onCopy(): void;
}) {
  const { t } = useLocale();
  const e = props.entry;
  const colour = props.dept ? departmentColour(props.dept.id, props.dept.color) : null;
  return (
    <div class="pp-person">
      <PersonAvatar entry={e} photo={props.photo} size={72} />
      <strong class="pp-person-name">{e.name}</strong>
      {props.dept ? (
        <span class="pp-chip" data-testid="softphone-contact-dept" style={{ background: `var(--sp-dept-${colour}-tint)`, color: `var(--sp-dept-${colour}-text)` }}>
          {props.dept.name}
        </span>
      ) : e.company ? (
        <span class="pp-person-company">{e.company}</span>
      ) : null}
      <span class="mono">{displayNumber(e.number)}</span>
      {e.presence ? <PresencePill word={e.presence} /> : null}
      <div class="pp-person-actions">
        <button type="button" class="pp-round pp-round--call" aria-label={t('sp.row.call')} title={t('sp.row.call')} disabled={!props.canCall} onClick={props.onCall}>
          <Icon name="phone" />
          {props.labelled ? <span>{t('sp.row.call')}</span> : null}
        </button>
        {props.favouriteOffered ? (
          <button
            type="button"
            class="pp-round"
            data-testid="softphone-contact-favourite"
            aria-pressed={props.favourite}
            aria-label={t(props.favourite ? 'softphone.contact.unfavourite' : 'softphone.contact.favourite')}
            title={t(props.favourite ? 'softphone.contact.unfavourite' : 'softphone.contact.favourite')}
            onClick={props.onFavourite}
          >
            <Icon name="star" />
            {props.labelled ? <span>{t(props.favourite ? 'softphone.contact.unfavourite' : 'softphone.contact.favourite')}</span> : null}
          </button>
        ) : null}
        <button type="button" class="pp-round" aria-label={t('softphone.contact.copy')} title={t('softphone.contact.copy')} onClick={props.onCopy}>
          <Icon name="copy" />
          {props.labelled ? <span>{t('softphone.contact.copy')}</span> : null}
        </button>
      </div>
    </div>
  );
}
