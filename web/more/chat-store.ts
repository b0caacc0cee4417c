// The user's conversations with colleagues: the thread list from the service, kept current by the
// chat stream while messaging is offered, the phone is registered and the page is online.
import { apiBase } from '../app/api-base';
import { apiRequest, type ApiResult, type FetchLike } from '../app/api-request';
import { runJsonStream, type JsonStreamCallbacks } from '../app/event-stream';
import {
  applyChatChange,
  readCreatedThreadId,
  readMessages,
  readReadCount,
  readThreads,
  sentMessage,
  unreadTotal,
  type ChatMessage,
  type ChatThread,
} from './chat-records';

export type ChatStatus = 'idle' | 'loading' | 'ready' | 'error';

export interface ChatState {
  status: ChatStatus;
  threads: ChatThread[];
}

type StreamStarter = (url: string, token: string, on: JsonStreamCallbacks) => () => void;

const enc = encodeURIComponent;

export class ChatStore {
  state: ChatState = { status: 'idle', threads: [] };
  private listeners = new Set<() => void>();
  private token: string | null = null;
  private stopStream: (() => void) | null = null;
  private generation = 0;
  private loadSeq = 0;

  constructor(
    private readonly startStream: StreamStarter = runJsonStream,
    private readonly fetchImpl?: FetchLike,
  ) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<ChatState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  get unread(): number {
    return unreadTotal(this.state.threads);
  }

  /** The token only while messaging is offered; live while registered and online too. */
  configure(token: string | null, live: boolean): void {
    if (token !== this.token) {
      this.token = token;
      this.generation += 1;
      this.stopStream?.();
      this.stopStream = null;
      this.set({ status: 'idle', threads: [] });
      if (token) void this.reload();
    }
    const wanted = token !== null && live;
    if (wanted && !this.stopStream) this.runStream(token as string);
    if (!wanted && this.stopStream) {
      this.stopStream();
      this.stopStream = null;
    }
  }

  private runStream(token: string): void {
    const generation = this.generation;
    this.stopStream = this.startStream(`${apiBase()}/api/me/chat/stream`, token, {
      frame: (event, data) => {
        if (generation !== this.generation) return;
        if (event === 'snapshot') this.set({ threads: readThreads(data), status: 'ready' });
        else if (event === 'chat') this.set({ threads: applyChatChange(this.state.threads, data) });
      },
      state: () => undefined,
    });
  }

  private request<T>(path: string, options: { method?: string; body?: unknown }, read: (body: unknown) => T): Promise<ApiResult<T>> {
    if (!this.token) return Promise.resolve({ ok: false, status: null, error: null });
    return apiRequest(this.token, path, options, read, this.fetchImpl);
  }

  async reload(): Promise<void> {
    const token = this.token;
    if (!token) return;
    const seq = ++this.loadSeq;
    if (this.state.status !== 'ready') this.set({ status: 'loading' });
    const result = await this.request('/api/me/chat/threads', {}, readThreads);
    if (seq !== this.loadSeq || token !== this.token) return;
    if (result.ok) this.set({ threads: result.data, status: 'ready' });
    else this.set({ status: 'error' });
  }

  messages(threadId: string): Promise<ApiResult<ChatMessage[]>> {
    return this.request(`/api/me/chat/threads/${enc(threadId)}/messages?limit=50`, {}, readMessages);
  }

  async markRead(threadId: string): Promise<void> {
    const result = await this.request(`/api/me/chat/threads/${enc(threadId)}/read`, { method: 'PUT' }, readReadCount);
    if (result.ok) void this.reload();
  }

  async send(threadId: string, text: string): Promise<ApiResult<ChatMessage>> {
    const result = await this.request(`/api/me/chat/threads/${enc(threadId)}/messages`, { method: 'POST', body: { text } }, (b) => sentMessage(b, text, Date.now()));
    if (result.ok) void this.reload();
    return result;
  }

  async openPeer(extension: string): Promise<ApiResult<string>> {
    const result = await this.request('/api/me/chat/threads', { method: 'POST', body: { peerExtension: extension } }, readCreatedThreadId);
    if (result.ok && result.data !== '') void this.reload();
    return result;
  }

  async createGroup(memberExtensions: string[], subject: string | null): Promise<ApiResult<string>> {
    const body: Record<string, unknown> = { memberExtensions };
    if (subject) body.subject = subject;
    const result = await this.request('/api/me/chat/groups', { method: 'POST', body }, readCreatedThreadId);
    if (result.ok && result.data !== '') void this.reload();
    return result;
  }
}

/** The main window's conversations. */
export const chats = new ChatStore();
