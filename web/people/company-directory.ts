// The company directory (people, their extensions and departments) and the profile photos, kept as
// local object URLs for the whole page so avatars never wait on the network once loaded.
import { apiBase } from '../app/api-base';
import { readJson } from '../app/api-request';
import { digitKey } from './format';

export interface Department {
  id: string;
  name: string;
  color: string;
  icon: string;
}

export interface DirectoryPerson {
  userId: string;
  displayName: string;
  numbers: string[];
  department: string | null;
}

export interface CompanyDirectoryData {
  people: DirectoryPerson[];
  departments: Department[];
}

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function readDirectory(body: unknown): CompanyDirectoryData | null {
  const o = obj(body);
  if (!o) return null;
  const people: DirectoryPerson[] = [];
  for (const element of Array.isArray(o.people) ? o.people : []) {
    const p = obj(element);
    const userId = p?.userId;
    if (!p || typeof userId !== 'string' || userId === '') continue;
    const numbers = (Array.isArray(p.extensions) ? p.extensions : []).map((x) => obj(x)?.number).filter((n): n is string => typeof n === 'string' && n !== '');
    if (numbers.length === 0) continue;
    const dept = p.department;
    people.push({ userId, displayName: text(p.displayName), numbers, department: typeof dept === 'string' && dept !== '' ? dept : text(obj(dept)?.id) || null });
  }
  const departments: Department[] = [];
  for (const element of Array.isArray(o.departments) ? o.departments : []) {
    const d = obj(element);
    if (!d || typeof d.id !== 'string' || d.id === '') continue;
    departments.push({ id: d.id, name: text(d.name), color: text(d.color), icon: text(d.icon) });
  }
  return { people, departments };
}

/** User id -> photo revision, for the items of kind `user`. */
export function readPhotoRevisions(body: unknown): Map<string, number> {
  const out = new Map<string, number>();
  for (const element of Array.isArray(obj(body)?.items) ? (obj(body)?.items as unknown[]) : []) {
    const i = obj(element);
    if (!i || i.kind !== 'user' || typeof i.id !== 'string' || i.id === '') continue;
    out.set(i.id, typeof i.revision === 'number' && Number.isFinite(i.revision) ? i.revision : 0);
  }
  return out;
}

/** Every extension keyed by its digits; a later person takes a number from an earlier one. */
export function indexByNumber(people: readonly DirectoryPerson[]): Map<string, DirectoryPerson> {
  const out = new Map<string, DirectoryPerson>();
  for (const p of people) for (const n of p.numbers) if (digitKey(n) !== '') out.set(digitKey(n), p);
  return out;
}

// Lives for the page: a sign-out does not throw away photos already fetched.
const photoCache = new Map<string, string>();

export class CompanyDirectory {
  private listeners = new Set<() => void>();
  private generation = 0;
  ready = false;
  departments: Department[] = [];
  private index = new Map<string, DirectoryPerson>();
  private photos = new Map<string, string>();

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  private async get(token: string, path: string): Promise<Response | null> {
    try {
      const response = await globalThis.fetch(`${apiBase()}${path}`, { headers: { authorization: `Bearer ${token}` } });
      return response.status >= 200 && response.status <= 299 ? response : null;
    } catch {
      return null;
    }
  }

  async configure(token: string | null): Promise<void> {
    const generation = ++this.generation;
    this.ready = false;
    this.departments = [];
    this.index = new Map();
    this.photos = new Map();
    this.changed();
    if (!token) return;
    const live = () => generation === this.generation;
    const answer = await this.get(token, '/api/directory');
    const data = answer ? readDirectory(await readJson(answer)) : null;
    if (!live() || !data) return;
    this.ready = true;
    this.departments = data.departments;
    this.index = indexByNumber(data.people);
    this.changed();
    const images = await this.get(token, '/api/profile-images');
    const revisions = images ? readPhotoRevisions(await readJson(images)) : new Map<string, number>();
    if (!live()) return;
    const found = new Map<string, string>();
    await Promise.all(
      data.people.map(async (p) => {
        const revision = revisions.get(p.userId);
        if (revision === undefined) return;
        const key = `${p.userId}:${revision}`;
        let url = photoCache.get(key);
        if (!url) {
          const image = await this.get(token, `/api/profile-images/user/${encodeURIComponent(p.userId)}/256?v=${revision}`);
          if (!image) return;
          try {
            url = URL.createObjectURL(await image.blob());
          } catch {
            return;
          }
          // A newer revision replaces the user's older photo, whose URL is released.
          for (const [k, old] of photoCache) {
            if (k.startsWith(`${p.userId}:`) && k !== key) {
              URL.revokeObjectURL(old);
              photoCache.delete(k);
            }
          }
          photoCache.set(key, url);
        }
        found.set(p.userId, url);
      }),
    );
    if (!live()) return;
    this.photos = found;
    this.changed();
  }

  entryOf(number: string): DirectoryPerson | null {
    const key = digitKey(number);
    return key === '' ? null : (this.index.get(key) ?? null);
  }

  departmentOf(number: string): Department | null {
    const id = this.entryOf(number)?.department;
    return id ? (this.departments.find((d) => d.id === id) ?? null) : null;
  }

  photoOf(number: string): string | null {
    const p = this.entryOf(number);
    return p ? (this.photos.get(p.userId) ?? null) : null;
  }

  async photoDataUrlOf(number: string): Promise<string | null> {
    const url = this.photoOf(number);
    if (!url) return null;
    try {
      const blob = await (await globalThis.fetch(url)).blob();
      return await new Promise<string | null>((done) => {
        const reader = new FileReader();
        reader.onload = () => done(typeof reader.result === 'string' ? reader.result : null);
        reader.onerror = () => done(null);
        reader.readAsDataURL(blob);
      });
    } catch {
      return null;
    }
  }
}

export const companyDirectory = new CompanyDirectory();
