// The meetings pages of the main window: today's and later meetings with their join and copy
// actions, and the schedule form. Meetings are joined by dialling the conference number, or
// for video meetings in the meeting window through a one-day guest link.
import { useEffect, useState } from 'preact/hooks';
import { apiBase } from '../app/api-base';
import { apiRequest } from '../app/api-request';
import { Icon } from '../app/icons';
import { useToasts } from '../app/toasts';
import { Banner, Spinner, SubPageHeader } from '../app/ui';
import { useLocale } from '../app/locale-context';
import type { Locale } from '../i18n/text';
import { clockTime, dateFormat } from '../people/format';
import {
  isLive,
  localDate,
  localDateTime,
  localTime,
  meetingGroups,
  readCreatedMeeting,
  readGuestLink,
  readMeetings,
  scheduleDefaults,
  scheduleValid,
  type Meeting,
} from './meeting-records';
import { SwitchRow } from '../app/switch-row';
import './meetings.css';

const enc = encodeURIComponent;

export interface MeetingsProps {
  token: string;
  /** The service offers video meetings. */
  video: boolean;
  canCall: boolean;
  dial(number: string, name: string): void;
  /** Opens a guest link in the meeting window. */
  openRoom(url: string): void;
  onClose(): void;
  now?: () => number;
}

function timeLabel(m: Meeting, group: 'today' | 'later', locale: Locale): string {
  if (group === 'later') return `${dateFormat(locale, { weekday: 'short' }).format(new Date(m.startMs))} ${clockTime(m.startMs, locale)}`;
  return m.endMs !== 0 ? `${clockTime(m.startMs, locale)} – ${clockTime(m.endMs, locale)}` : clockTime(m.startMs, locale);
}

export function MeetingsList(props: MeetingsProps & { onSchedule(): void }) {
  const { t, locale } = useLocale();
  const toasts = useToasts();
  const now = props.now ?? Date.now;
  const [state, setState] = useState<{ status: 'loading' | 'error' | 'ready'; meetings: Meeting[] }>({ status: 'loading', meetings: [] });
  const [videoFailed, setVideoFailed] = useState<ReadonlySet<string>>(new Set());

  const load = async () => {
    setState((s) => ({ ...s, status: 'loading' }));
    const result = await apiRequest(props.token, '/api/me/meetings', {}, readMeetings);
    setState(result.ok ? { status: 'ready', meetings: result.data } : { status: 'error', meetings: [] });
  };
  useEffect(() => void load(), [props.token]);

  const videoJoin = async (m: Meeting) => {
    const result = await apiRequest(props.token, `/api/me/meetings/${enc(m.id)}/guest-links`, { method: 'POST', body: { label: 'Desktop', expiresInHours: 24 } }, readGuestLink);
    if (!result.ok || !result.data) {
      toasts.error(t('meeting.error.linkFailed'));
      setVideoFailed((old) => new Set(old).add(m.id));
      return;
    }
    props.openRoom(result.data);
  };
  const copyInvitation = async (m: Meeting) => {
    const when = dateFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(m.startMs));
    try {
      await navigator.clipboard.writeText(`${m.title}\n${when}\n${t('sp.meet.conferenceId')}: ${m.conferenceId}`);
      toasts.success(t('sp.row.copied'));
    } catch {
      toasts.error(t('softphone.contact.copyFailed'));
    }
  };

  const at = now();
  const groups = meetingGroups(state.meetings, at);
  const row = (m: Meeting, group: 'today' | 'later') => {
    const live = isLive(m, at);
    let action;
    if (live && props.video && m.video && !videoFailed.has(m.id)) {
      action = (
        <button type="button" class="pm-btn pm-btn--primary" onClick={() => void videoJoin(m)}>
          {t('meeting.videoJoin')}
        </button>
      );
    } else if (live) {
      action = (
        <button type="button" class="pm-btn pm-btn--primary" disabled={!props.canCall} onClick={() => props.dial(m.conferenceId, m.title)}>
          {t('sp.meet.join')}
        </button>
      );
    } else {
      action = (
        <button type="button" class="pp-chip" onClick={() => void copyInvitation(m)}>
          {m.conferenceId}
        </button>
      );
    }
    return (
      <li key={m.id} class="mt-row" data-meeting={m.id}>
        <span class="pp-row-text">
          <span class="pp-row-name">{m.title || t('sp.profile.meetings')}</span>
          <span class="pp-row-meta">{timeLabel(m, group, locale)}</span>
        </span>
        {action}
      </li>
    );
  };

  let body;
  if (state.status === 'loading') body = <Spinner />;
  else if (state.status === 'error') {
    body = (
      <Banner
        tone="warn"
        title={t('softphone.contacts.error.title')}
        testId="softphone-meetings-error"
        action={
          <button type="button" class="pm-btn pm-btn--primary" onClick={() => void load()}>
            <Icon name="refresh" size={16} />
            {t('common.retry')}
          </button>
        }
      />
    );
  } else if (groups.today.length === 0 && groups.later.length === 0) {
    body = <Banner tone="info" glyph="calendar" title={t('sp.meet.empty')} testId="softphone-meetings-empty" />;
  } else {
    body = (
      <>
        {groups.today.length > 0 ? (
          <section data-group="today">
            <h2 class="mt-group">{t('sp.meet.today')}</h2>
            <ul class="pp-list">{groups.today.map((m) => row(m, 'today'))}</ul>
          </section>
        ) : null}
        {groups.later.length > 0 ? (
          <section data-group="later">
            <h2 class="mt-group">{t('sp.desktop.meet.later')}</h2>
            <ul class="pp-list">{groups.later.map((m) => row(m, 'later'))}</ul>
          </section>
        ) : null}
      </>
    );
  }
  return (
    <section class="sp-settings" data-testid="softphone-meetings" data-status={state.status}>
      <SubPageHeader
        title={t('sp.meet.title')}
        backLabel={t('softphone.close')}
        onBack={props.onClose}
        trailing={
          <button type="button" class="sp-iconbtn mt-add" aria-label={t('sp.meet.schedule')} data-testid="softphone-meetings-schedule" onClick={props.onSchedule}>
            +
          </button>
        }
      />
      <div class="sp-settings-body">{body}</div>
    </section>
  );
}

/** Fetches the meeting's calendar file with the page's own fetch; null on any failure. */
async function calendarFile(token: string, id: string): Promise<string | null> {
  try {
    const response = await fetch(`${apiBase()}/api/me/meetings/${enc(id)}/ics`, { headers: { authorization: `Bearer ${token}` } });
    return response.ok ? await response.text() : null;
  } catch {
    return null;
  }
}

function download(text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/calendar' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = 'meeting.ics';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 5_000);
}

export function ScheduleForm(props: MeetingsProps & { onSaved(): void }) {
  const { t } = useLocale();
  const toasts = useToasts();
  const [initial] = useState(() => scheduleDefaults((props.now ?? Date.now)()));
  const [title, setTitle] = useState('');
  const [from, setFrom] = useState({ date: localDate(initial.startMs), time: localTime(initial.startMs) });
  const [to, setTo] = useState({ date: localDate(initial.endMs), time: localTime(initial.endMs) });
  const [calendar, setCalendar] = useState(true);
  const [video, setVideo] = useState(false);
  const [saving, setSaving] = useState(false);
  const start = localDateTime(from.date, from.time);
  const end = localDateTime(to.date, to.time);
  const valid = scheduleValid(title, start, end);

  const save = async () => {
    if (!valid || saving || start === null || end === null) return;
    setSaving(true);
    const body: Record<string, unknown> = { title: title.trim(), startsAt: new Date(start).toISOString(), endsAt: new Date(end).toISOString() };
    if (props.video && video) Object.assign(body, { video: true, videoEnabled: true });
    const result = await apiRequest(props.token, '/api/me/meetings', { method: 'POST', body }, readCreatedMeeting);
    if (!result.ok || !result.data) {
      setSaving(false);
      toasts.error(t('sp.meet.failed'), { retry: () => void save() });
      return;
    }
    const meeting = result.data;
    if (calendar) {
      const ics = await calendarFile(props.token, meeting.id);
      if (ics !== null) download(ics);
    }
    toasts.success(`${t('sp.meet.conferenceId')} ${meeting.conferenceId}`);
    props.onSaved();
  };

  const pair = (label: string, value: { date: string; time: string }, set: (v: { date: string; time: string }) => void, id: string) => (
    <div class="mt-when" role="group" aria-label={label}>
      <span>{label}</span>
      <input type="date" aria-label={`${label} date`} data-testid={`${id}-date`} value={value.date} onInput={(e) => set({ ...value, date: (e.currentTarget as HTMLInputElement).value })} />
      <input type="time" aria-label={`${label} time`} data-testid={`${id}-time`} value={value.time} onInput={(e) => set({ ...value, time: (e.currentTarget as HTMLInputElement).value })} />
    </div>
  );
  return (
    <section class="sp-settings" data-testid="softphone-meeting-schedule">
      <SubPageHeader
        title={t('sp.meet.schedule')}
        backLabel={t('softphone.close')}
        onBack={props.onClose}
        trailing={
          <button type="button" class="pm-btn pm-btn--primary" data-testid="softphone-meeting-save" disabled={!valid || saving} onClick={() => void save()}>
            {t('sp.meet.save')}
          </button>
        }
      />
      <div class="sp-settings-body">
        <input
          type="text"
          class="mt-title"
          maxLength={120}
          aria-label={t('sp.meet.field.title')}
          placeholder={t('sp.meet.field.title')}
          value={title}
          onInput={(e) => setTitle((e.currentTarget as HTMLInputElement).value)}
        />
        {pair(t('sp.meet.from'), from, setFrom, 'softphone-meeting-from')}
        {pair(t('sp.meet.to'), to, setTo, 'softphone-meeting-to')}
        <dl class="sp-facts">
          <dt>{t('sp.meet.conferenceId')}</dt>
          <dd>–</dd>
        </dl>
        <SwitchRow label={t('sp.meet.addToCalendar')} testId="softphone-meeting-calendar" checked={calendar} onChange={setCalendar} />
        {props.video ? <SwitchRow label={t('sp.meet.video')} testId="softphone-meeting-video" checked={video} onChange={setVideo} /> : null}
      </div>
    </section>
  );
}
