// The voicemail list of the signed-in session: from the service when the account offers
// voicemail, else from the engine's box. Failed loads keep the old list.
import { apiRequest } from '../app/api-request';
import { createSoftphoneBridge } from '../app/softphone-bridge';
import { boxMessages, readTranscript, serviceMessages, unheardCount, type Transcript, type VoicemailItem } from './voicemail-item';

type BoxSource = () => Promise<unknown>;

export class VoicemailStore {
  private listeners = new Set<() => void>();
  private generation = 0;
  messages: VoicemailItem[] = [];
  viaApi = false;
  token: string | null = null;

  constructor(private readonly box: BoxSource = () => createSoftphoneBridge().voicemailJson()) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  get unheardCount(): number {
    return unheardCount(this.messages);
  }

  /** The shell passes the token and the `voicemail` capability whenever either changes. */
  configure(token: string | null, viaApi: boolean): void {
    const changed = token !== this.token || viaApi !== this.viaApi;
    this.token = token;
    this.viaApi = viaApi;
    if (!token) {
      this.generation++;
      if (this.messages.length > 0) {
        this.messages = [];
        this.changed();
      }
      return;
    }
    if (changed) void this.refresh();
  }

  async refresh(): Promise<void> {
    const generation = ++this.generation;
    let next: VoicemailItem[] | null = null;
    if (this.viaApi && this.token) {
      const result = await apiRequest(this.token, '/api/me/voicemail', {}, serviceMessages);
      next = result.ok ? result.data : null;
    } else {
      try {
        next = boxMessages(await this.box());
      } catch {
        next = null;
      }
    }
    if (generation !== this.generation || next === null) return;
    this.messages = next;
    this.changed();
  }

  async markListened(id: string): Promise<boolean> {
    if (!this.token) return false;
    const result = await apiRequest(this.token, `/api/me/voicemail/messages/${encodeURIComponent(id)}/listened`, { method: 'POST', body: {} }, () => null);
    if (result.ok) void this.refresh();
    return result.ok;
  }

  async transcript(id: string): Promise<Transcript | null> {
    if (!this.token) return null;
    const result = await apiRequest(this.token, `/api/me/voicemail/messages/${encodeURIComponent(id)}/transcript`, {}, (body) => {
      const b = body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
      return readTranscript({ status: typeof b.status === 'string' && b.status !== '' ? b.status : 'none', text: b.text });
    });
    return result.ok ? result.data : null;
  }
}

export const voicemail = new VoicemailStore();
