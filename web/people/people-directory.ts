// Who a number belongs to: the company phone book joined with live colleague presence, without the
// user's own number, and the favourites (kept by the service, or on this device when it has no
// favourites API). Loads are ordered; answers for an older token are dropped.
import { apiBase } from '../app/api-base';
import { apiRequest } from '../app/api-request';
import { readLocal, writeLocal } from '../app/local-store';
import { firstByDigits, mergeContacts, moved, readFavourites, readLocalFavourites, readPhoneBook, sameDigits, type ContactEntry, type Favourite } from './contact-entry';
import { digitKey } from './format';
import { applySnapshot, DEFAULT_HIDDEN, mergeChange, startPresenceStream, type Colleague, type ColleagueList, type ColleagueState, type StreamCallbacks } from './presence';
import { LOCAL_FAVOURITES_KEY } from '../app/storage-keys';

export type DirectoryStatus = 'idle' | 'loading' | 'ready' | 'error';

export interface PeopleState {
  status: DirectoryStatus;
  phoneBookFailed: boolean;
  phoneBook: ContactEntry[];
  colleagues: ColleagueList | null;
  streamOpen: boolean;
  favouritesMode: 'server' | 'local';
  serverFavourites: Favourite[] | null;
  localFavourites: string[];
}

type StreamStarter = (url: string, token: string, on: StreamCallbacks) => () => void;

export class PeopleDirectory {
  private listeners = new Set<() => void>();
  private token: string | null = null;
  private ownNumber = '';
  private streamAllowed = false;
  private stopStream: (() => void) | null = null;
  private loadSeq = 0;
  private generation = 0;
  private succeeded = false;
  private merged: { key: unknown; value: ReturnType<typeof mergeContacts> } | null = null;
  state: PeopleState = PeopleDirectory.fresh(null);

  constructor(private readonly startStream: StreamStarter = startPresenceStream) {}

  private static fresh(token: string | null): PeopleState {
    return {
      status: token ? 'loading' : 'idle',
      phoneBookFailed: false,
      phoneBook: [],
      colleagues: null,
      streamOpen: true,
      favouritesMode: 'server',
      serverFavourites: null,
      localFavourites: readLocalFavourites(readLocal(LOCAL_FAVOURITES_KEY)),
    };
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<PeopleState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  /** Called by the shell whenever the token, the stream permission or the own number change. */
  configure(token: string | null, streamAllowed: boolean, ownNumber: string): void {
    this.ownNumber = ownNumber;
    if (token !== this.token) {
      this.token = token;
      this.generation += 1;
      this.succeeded = false;
      this.stopStream?.();
      this.stopStream = null;
      this.state = PeopleDirectory.fresh(token);
      this.set({});
      if (token) {
        void this.reload();
        void this.loadFavourites();
      }
    }
    const wanted = token !== null && streamAllowed;
    if (wanted && (!this.stopStream || !this.streamAllowed)) this.runStream(token);
    if (!wanted && this.stopStream) {
      this.stopStream();
      this.stopStream = null;
    }
    this.streamAllowed = streamAllowed;
  }

  private runStream(token: string): void {
    this.stopStream?.();
    const generation = this.generation;
    const live = () => generation === this.generation;
    this.stopStream = this.startStream(`${apiBase()}/api/me/team/presence/stream`, token, {
      snapshot: (s) => live() && this.set({ colleagues: applySnapshot(s) }),
      change: (c) => live() && this.set({ colleagues: mergeChange(this.state.colleagues ?? { hidden: DEFAULT_HIDDEN, colleagues: [] }, c) }),
      state: (s) => live() && this.set({ streamOpen: s === 'open' }),
    });
  }

  async reload(): Promise<void> {
    const token = this.token;
    if (!token) return;
    const seq = ++this.loadSeq;
    const result = await apiRequest(token, '/api/phonebook/lookup?q=', {}, readPhoneBook);
    if (seq !== this.loadSeq || token !== this.token) return;
    if (result.ok) {
      this.succeeded = true;
      this.set({ phoneBook: result.data, status: 'ready', phoneBookFailed: false });
    } else if (this.succeeded) this.set({ phoneBookFailed: true });
    else this.set({ status: 'error' });
  }

  get status(): DirectoryStatus {
    return this.state.status;
  }

  get stale(): boolean {
    return this.state.phoneBookFailed || (!this.state.streamOpen && this.state.colleagues !== null);
  }

  private mergedContacts(): ReturnType<typeof mergeContacts> {
    const key = [this.state.phoneBook, this.state.colleagues, this.ownNumber];
    const m = this.merged;
    if (m && (m.key as unknown[]).every((x, i) => x === key[i])) return m.value;
    const value = mergeContacts(this.state.phoneBook, this.state.colleagues?.colleagues ?? null, this.ownNumber);
    this.merged = { key, value };
    return value;
  }

  get contacts(): ContactEntry[] {
    return this.mergedContacts().contacts;
  }

  // Lookups by number, indexed once per list: every drawn row asks, and each list holds thousands.
  private contactIndex: { of: readonly ContactEntry[]; byDigits: Map<string, ContactEntry> } | null = null;
  private colleagueIndex: { of: readonly Colleague[]; byDigits: Map<string, Colleague> } | null = null;

  byNumber(number: string): ContactEntry | null {
    const contacts = this.contacts;
    if (this.contactIndex?.of !== contacts) this.contactIndex = { of: contacts, byDigits: firstByDigits(contacts, (c) => c.number) };
    return this.contactIndex.byDigits.get(digitKey(number)) ?? null;
  }

  get colleagues(): ColleagueList['colleagues'] | null {
    return this.state.colleagues?.colleagues ?? null;
  }

  private colleagueOf(number: string): Colleague | null {
    const colleagues = this.colleagues;
    if (!colleagues) return null;
    if (this.colleagueIndex?.of !== colleagues) this.colleagueIndex = { of: colleagues, byDigits: firstByDigits(colleagues, (c) => c.number) };
    return this.colleagueIndex.byDigits.get(digitKey(number)) ?? null;
  }

  detailOf(number: string): { state: ColleagueState; since: string | null; until: string | null } | null {
    const c = this.colleagueOf(number);
    return c ? { state: c.state, since: c.since, until: c.statusUntil } : null;
  }

  deptOf(number: string): { id: string; name: string; color: string; icon: string } | null {
    const c = this.colleagueOf(number);
    return c?.departmentId && c.departmentName ? { id: c.departmentId, name: c.departmentName, color: '', icon: '' } : null;
  }

  // ---- favourites

  get favouritesOnServer(): boolean {
    return this.state.favouritesMode === 'server';
  }

  private async loadFavourites(): Promise<void> {
    const token = this.token;
    if (!token) return;
    const result = await apiRequest(token, '/api/me/favourites', {}, readFavourites);
    if (token !== this.token) return;
    if (result.ok) this.set({ favouritesMode: 'server', serverFavourites: result.data });
    else if (result.status === 404 || result.status === 405) this.set({ favouritesMode: 'local' });
    else this.set({ favouritesMode: 'server', serverFavourites: null });
  }

  private get localMode(): boolean {
    return this.state.favouritesMode === 'local' || this.token === null;
  }

  get favourites(): string[] {
    if (this.localMode) return this.state.localFavourites;
    return (this.state.serverFavourites ?? []).flatMap((f) => (f.number ? [f.number] : []));
  }

  get favouriteContacts(): ContactEntry[] {
    if (this.localMode) return this.state.localFavourites.flatMap((n) => this.byNumber(n) ?? []);
    return (this.state.serverFavourites ?? []).flatMap((f) => {
      if (!f.number) return [];
      return [this.byNumber(f.number) ?? { id: f.targetId, name: f.name || f.number, number: f.number, company: null, speedDial: null, presence: null }];
    });
  }

  isFavourite(number: string): boolean {
    return this.favourites.some((n) => sameDigits(n, number));
  }

  private storeLocal(list: string[]): void {
    writeLocal(LOCAL_FAVOURITES_KEY, JSON.stringify(list));
    this.set({ localFavourites: list });
  }

  /** The whole new list from the service replaces ours; a failure puts back the list from before. */
  private async sendFavourites(token: string, path: string, method: string, body: unknown, before: Favourite[] | null): Promise<void> {
    const result = await apiRequest(token, path, body === undefined ? { method } : { method, body }, readFavourites);
    if (token !== this.token) return;
    this.set({ serverFavourites: result.ok ? result.data : before });
  }

  /** True when it added the number. */
  toggleFavourite(number: string): boolean {
    if (this.localMode) {
      const list = this.state.localFavourites;
      const kept = list.filter((n) => !sameDigits(n, number));
      if (kept.length !== list.length) {
        this.storeLocal(kept);
        return false;
      }
      this.storeLocal([...list, number]);
      return true;
    }
    const token = this.token as string;
    const before = this.state.serverFavourites;
    const list = before ?? [];
    const existing = list.find((f) => f.number !== null && sameDigits(f.number, number));
    if (existing) {
      this.set({ serverFavourites: list.filter((f) => f !== existing) });
      void this.sendFavourites(token, `/api/me/favourites/${encodeURIComponent(existing.id)}`, 'DELETE', undefined, before);
      return false;
    }
    const contact = this.byNumber(number);
    if (!contact) return false;
    const colleague = this.colleagueOf(number);
    const { matched } = this.mergedContacts();
    const asExtension = colleague !== null && (contact.id === colleague.extensionId || matched.has(contact.id));
    const kind = asExtension ? 'extension' : 'contact';
    const targetId = asExtension && colleague ? colleague.extensionId : contact.id;
    const pending: Favourite = { id: `pending-${targetId}`, ordinal: list.length, kind, targetId, name: contact.name, number: contact.number };
    this.set({ serverFavourites: [...list, pending] });
    void this.sendFavourites(token, '/api/me/favourites', 'POST', { kind, targetId }, before);
    return true;
  }

  moveFavourite(from: number, to: number): void {
    if (this.localMode || this.state.serverFavourites === null) {
      const next = moved(this.state.localFavourites, from, to);
      if (next) this.storeLocal(next);
      return;
    }
    const before = this.state.serverFavourites;
    const next = moved(before, from, to);
    if (!next) return;
    const renumbered = next.map((f, i) => ({ ...f, ordinal: i }));
    this.set({ serverFavourites: renumbered });
    if (renumbered.some((f) => f.id.startsWith('pending-'))) return;
    void this.sendFavourites(this.token as string, '/api/me/favourites/order', 'PUT', { ids: renumbered.map((f) => f.id) }, before);
  }
}

/** The main window's one people directory. */
export const people = new PeopleDirectory();
