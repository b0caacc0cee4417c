// The people routes of the fake service: phone book, favourites (absent when `favourites` is
// null), company directory, profile photos, the user's own contacts and caller contexts.
import type { ServerResponse } from 'node:http';
import type { LoggedRequest } from './fake-service.js';

export class PeopleData {
  phoneBook: Record<string, unknown>[] = [];
  favourites: Record<string, unknown>[] | null = [];
  directory: { people: Record<string, unknown>[]; departments: Record<string, unknown>[] } = { people: [], departments: [] };
  photoRevisions: Record<string, number> = {};
  contacts: Record<string, unknown>[] = [];
  /** Caller context answers by number; a number without one gets an empty context. */
  callerContexts: Record<string, Record<string, unknown>> = {};

  private favouritesAnswer(): Record<string, unknown> {
    return { favourites: (this.favourites ?? []).map((f, i) => ({ ...f, ordinal: i })) };
  }

  /** The phone book, favourites, directory, photos and own contacts; true when it answered. */
  answer(entry: LoggedRequest, url: URL, b: Record<string, unknown>, send: (status: number, payload?: unknown) => void, res: ServerResponse): boolean {
    const key = `${entry.method} ${entry.path}`;
    if (key === 'GET /api/phonebook/lookup') {
      const q = (url.searchParams.get('q') ?? '').toLowerCase();
      send(200, { results: this.phoneBook.filter((p) => q === '' || String(p.name).toLowerCase().includes(q)) });
      return true;
    }
    if (entry.path === '/api/me/favourites' || entry.path.startsWith('/api/me/favourites/')) {
      if (this.favourites === null) {
        send(404, { error: 'not_found' });
        return true;
      }
      if (key === 'GET /api/me/favourites') send(200, this.favouritesAnswer());
      else if (key === 'POST /api/me/favourites') {
        const target = String(b.targetId ?? '');
        const person = this.phoneBook.find((p) => p.id === target) ?? this.directory.people.find((p) => p.userId === target);
        this.favourites.push({ id: `fav-${target}`, targetId: target, kind: b.kind, name: String(person?.name ?? target), number: person?.number ?? null });
        send(200, this.favouritesAnswer());
      } else if (key === 'PUT /api/me/favourites/order') {
        const ids = Array.isArray(b.ids) ? b.ids : [];
        const list = this.favourites;
        this.favourites = ids.map((id) => list.find((f) => f.id === id)).filter((f): f is Record<string, unknown> => f !== undefined);
        send(200, this.favouritesAnswer());
      } else if (entry.method === 'DELETE') {
        const id = decodeURIComponent(entry.path.slice('/api/me/favourites/'.length));
        this.favourites = this.favourites.filter((f) => f.id !== id);
        send(200, this.favouritesAnswer());
      } else send(405, { error: 'method_not_allowed' });
      return true;
    }
    if (key === 'GET /api/me/caller-context') {
      const number = url.searchParams.get('number') ?? '';
      send(200, this.callerContexts[number] ?? { number, contact: null, lastInteraction: null });
      return true;
    }
    if (key === 'GET /api/directory') {
      send(200, this.directory);
      return true;
    }
    if (key === 'GET /api/profile-images') {
      send(200, { items: Object.entries(this.photoRevisions).map(([id, revision]) => ({ kind: 'user', id, revision })) });
      return true;
    }
    const photo = /^\/api\/profile-images\/user\/([^/]+)\/256$/.exec(entry.path);
    if (entry.method === 'GET' && photo) {
      const id = decodeURIComponent(photo[1] as string);
      if (this.photoRevisions[id] === undefined) send(404, { error: 'not_found' });
      else {
        entry.status = 200;
        res.writeHead(200, { 'content-type': 'image/svg+xml' }).end(`<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256"><rect width="256" height="256" fill="#3a7"/></svg>`);
      }
      return true;
    }
    if (key === 'GET /api/me/contacts') {
      send(200, { contacts: this.contacts });
      return true;
    }
    if (key === 'POST /api/me/contacts') {
      if (typeof b.displayName !== 'string' || b.displayName === '') {
        send(422, { error: 'invalid' });
        return true;
      }
      const contact = { id: `c${this.contacts.length + 1}`, ...b };
      this.contacts.push(contact);
      send(201, { contact });
      return true;
    }
    return false;
  }
}
