// The user's own contacts, kept by the service when the company allows writing to the phone book.
import { apiRequest } from '../app/api-request';
import { newContactBody, readPersonalContacts, sameDigits, type PersonalContact } from './contact-entry';

export class OwnContacts {
  private listeners = new Set<() => void>();
  private token: string | null = null;
  private allowed = false;
  private generation = 0;
  list: PersonalContact[] = [];

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private setList(list: PersonalContact[]): void {
    this.list = list;
    for (const l of [...this.listeners]) l();
  }

  configure(token: string | null, allowed: boolean): void {
    if (token === this.token && allowed === this.allowed) return;
    this.token = token;
    this.allowed = allowed;
    this.generation += 1;
    this.setList([]);
    void this.reload();
  }

  has(number: string): boolean {
    return this.list.some((c) => sameDigits(c.number, number));
  }

  async reload(): Promise<void> {
    const token = this.token;
    const generation = this.generation;
    if (!token || !this.allowed) return;
    const result = await apiRequest(token, '/api/me/contacts', {}, readPersonalContacts);
    if (generation === this.generation && result.ok) this.setList(result.data);
  }

  /** True when the service created it; the list is then reloaded. */
  async create(name: string, number: string, email: string, company: string): Promise<boolean> {
    const token = this.token;
    if (!token) return false;
    const result = await apiRequest(token, '/api/me/contacts', { method: 'POST', body: newContactBody(name, number, email, company) }, () => null);
    if (!result.ok) return false;
    void this.reload();
    return true;
  }
}

export const ownContacts = new OwnContacts();
