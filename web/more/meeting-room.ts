// The meeting-room controller: meeting links from outside and guest links open the meeting
// window, limited to the company's own origins, and a running call ends only when the user says so.
import type { HostInvoke } from '../app/host-bridge-contract';
import { meetingUrl } from './meeting-records';

export const MEETING_LINK_EVENT = 'softphone://meeting-link';

export type MeetingRequest = { link: { token: string; host: string | null } } | { url: string };

export interface MeetingRoomDeps {
  invoke: HostInvoke;
  listen(name: string, callback: (payload: unknown) => void): () => void;
  /** A text key of the error to show. */
  report(key: string): void;
}

export interface MeetingRoomState {
  request: MeetingRequest | null;
  confirm: boolean;
}

/** The host's meeting link; only one with a non-empty token counts. */
export function readMeetingLink(payload: unknown): { token: string; host: string | null } | null {
  if (!payload || typeof payload !== 'object') return null;
  const o = payload as Record<string, unknown>;
  if (typeof o.token !== 'string' || o.token === '') return null;
  return { token: o.token, host: typeof o.host === 'string' ? o.host : null };
}

const originOf = (url: string): string | null => {
  try {
    const u = new URL(url);
    return u.protocol === 'https:' || u.protocol === 'http:' ? u.origin : null;
  } catch {
    return null;
  }
};

export class MeetingRoom {
  state: MeetingRoomState = { request: null, confirm: false };
  private listeners = new Set<() => void>();
  private origin: string | null = null;
  private callUp = false;
  private hangup: () => Promise<unknown> = async () => undefined;
  private handled: MeetingRequest | null = null;
  private originSent: string | null | undefined = undefined;

  constructor(private readonly deps: MeetingRoomDeps, private readonly title: string) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<MeetingRoomState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  /** Takes the link that started the application and listens for later ones. */
  start(): () => void {
    void this.deps
      .invoke('take_meeting_link')
      .then((payload) => {
        const link = readMeetingLink(payload);
        if (link) this.request({ link });
      })
      .catch(() => undefined);
    return this.deps.listen(MEETING_LINK_EVENT, (payload) => {
      const link = readMeetingLink(payload);
      if (link) this.request({ link });
    });
  }

  /** The shell's facts: the API origin while signed in, whether a call is up, and how to end it. */
  setContext(origin: string | null, callUp: boolean, hangup: () => Promise<unknown>): void {
    this.callUp = callUp;
    this.hangup = hangup;
    if (origin !== this.originSent) {
      this.originSent = origin;
      void this.deps.invoke('set_meeting_origins', { origins: origin ? [origin] : [] }).catch(() => undefined);
    }
    this.origin = origin;
    this.process();
  }

  /** Each arrival is a new request, even for the same link. */
  request(request: MeetingRequest): void {
    this.set({ request, confirm: false });
    this.process();
  }

  openUrl(url: string): void {
    this.request({ url });
  }

  /** Whether a link waits for a sign-in before it can open. */
  get waitingForSignIn(): boolean {
    return this.state.request !== null && this.origin === null;
  }

  private process(): void {
    const request = this.state.request;
    if (!request || request === this.handled || !this.origin) return;
    this.handled = request;
    if (this.callUp) {
      this.set({ confirm: true });
      return;
    }
    void this.open(request).finally(() => this.clear(request));
  }

  private clear(request: MeetingRequest): void {
    if (this.state.request === request) this.set({ request: null, confirm: false });
  }

  private async open(request: MeetingRequest): Promise<void> {
    const url = 'url' in request ? request.url : meetingUrl(this.origin, request.link);
    if (!url) {
      this.deps.report('meeting.error.badLink');
      return;
    }
    const origins = [this.origin, originOf(url)].filter((o, i, all): o is string => !!o && all.indexOf(o) === i);
    try {
      await this.deps.invoke('set_meeting_origins', { origins });
      await this.deps.invoke('open_meeting_window', { url, title: this.title });
    } catch {
      this.deps.report('meeting.error.openFailed');
    }
  }

  async join(): Promise<void> {
    const request = this.state.request;
    this.set({ confirm: false });
    if (!request) return;
    try {
      await this.hangup();
      await this.open(request);
    } catch {
      this.deps.report('meeting.error.openFailed');
    } finally {
      this.clear(request);
    }
  }

  cancel(): void {
    this.set({ request: null, confirm: false });
  }
}
