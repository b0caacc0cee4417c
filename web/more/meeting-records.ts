// Meetings from the service and the rules the meetings views and the room controller apply:
// reading, the live window, the list's groups, meeting links and the schedule form's defaults.

export interface Meeting {
  id: string;
  title: string;
  startMs: number;
  endMs: number;
  conferenceId: string;
  video: boolean;
}

const objectOf = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const trimmedText = (value: unknown): string | null => (typeof value === 'string' && value.trim() !== '' ? value.trim() : null);

function timeOf(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string' || value === '') return null;
  const parsed = Date.parse(value);
  if (Number.isFinite(parsed)) return parsed;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

const firstTime = (o: Record<string, unknown>, names: string[]): number => {
  for (const name of names) {
    const t = timeOf(o[name]);
    if (t !== null) return t;
  }
  return 0;
};

export function readMeeting(value: unknown): Meeting | null {
  const o = objectOf(value);
  const id = trimmedText(o.id);
  if (!id) return null;
  return {
    id,
    title: trimmedText(o.title) ?? '',
    startMs: firstTime(o, ['startsAt', 'start', 'startAt']),
    endMs: firstTime(o, ['endsAt', 'end', 'endAt']),
    conferenceId: trimmedText(o.conferenceId) ?? trimmedText(o.roomNumber) ?? trimmedText(o.conferenceNumber) ?? id,
    video: o.videoEnabled === true || o.video === true,
  };
}

export function readMeetings(body: unknown): Meeting[] {
  const list = Array.isArray(body) ? body : Array.isArray(objectOf(body).meetings) ? objectOf(body).meetings : objectOf(body).items;
  if (!Array.isArray(list)) return [];
  return list
    .map(readMeeting)
    .filter((m): m is Meeting => m !== null)
    .sort((a, b) => a.startMs - b.startMs);
}

/** The created meeting of a schedule answer: its `meeting`, or the body itself. */
export function readCreatedMeeting(body: unknown): Meeting | null {
  const o = objectOf(body);
  return readMeeting(o.meeting !== undefined ? o.meeting : body);
}

export function readGuestLink(body: unknown): string | null {
  const o = objectOf(body);
  return trimmedText(objectOf(o.link).url) ?? trimmedText(o.url);
}

export const LIVE_BEFORE_MS = 600_000;
export const LIVE_WITHOUT_END_MS = 3_600_000;
export const HIDDEN_AFTER_MS = 3_600_000;

export function isLive(m: Meeting, now: number): boolean {
  const end = m.endMs !== 0 ? m.endMs : m.startMs + LIVE_WITHOUT_END_MS;
  return now >= m.startMs - LIVE_BEFORE_MS && now <= end;
}

/** The list's groups at `now`: meetings over for more than an hour are hidden. */
export function meetingGroups(meetings: readonly Meeting[], now: number): { today: Meeting[]; later: Meeting[] } {
  const midnight = new Date(now);
  midnight.setHours(24, 0, 0, 0);
  const shown = meetings.filter((m) => (m.endMs !== 0 ? m.endMs : m.startMs) >= now - HIDDEN_AFTER_MS);
  return { today: shown.filter((m) => m.startMs < midnight.getTime()), later: shown.filter((m) => m.startMs >= midnight.getTime()) };
}

export function validMeetingToken(token: string): boolean {
  return /^[A-Za-z0-9_-]{8,128}$/.test(token);
}

/** The meeting room of a link, on the signed-in company's own https origin only. */
export function meetingUrl(apiOrigin: string | null, link: { token: string; host: string | null }): string | null {
  if (!apiOrigin) return null;
  const origin = apiOrigin.replace(/\/+$/, '');
  const match = /^https:\/\/([^/?#@]+)$/i.exec(origin);
  if (!match) return null;
  let hostname: string;
  try {
    hostname = new URL(origin).hostname;
  } catch {
    return null;
  }
  if (link.host !== null && link.host.toLowerCase() !== hostname.toLowerCase()) return null;
  if (!validMeetingToken(link.token)) return null;
  return `${origin}/meet/${link.token}`;
}

const pad = (n: number) => String(n).padStart(2, '0');
export const localDate = (ms: number): string => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};
export const localTime = (ms: number): string => {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
};

/** Start at the next quarter hour strictly after this minute; thirty minutes long. */
export function scheduleDefaults(now: number): { startMs: number; endMs: number } {
  const d = new Date(now);
  const quarters = Math.ceil((d.getMinutes() + 1) / 15);
  d.setMinutes(15 * quarters, 0, 0);
  return { startMs: d.getTime(), endMs: d.getTime() + 1_800_000 };
}

/** A local date and time pair as epoch milliseconds; null when it does not read. */
export function localDateTime(date: string, time: string): number | null {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(date) || !/^\d{2}:\d{2}$/.test(time)) return null;
  const ms = new Date(`${date}T${time}`).getTime();
  return Number.isFinite(ms) ? ms : null;
}

export function scheduleValid(title: string, start: number | null, end: number | null): boolean {
  return title.trim() !== '' && start !== null && end !== null && end > start;
}
