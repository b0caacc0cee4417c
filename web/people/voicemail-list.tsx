// The voicemail list inside Recents: rows, one player at a time, transcripts, the row sheet and
// deletion. Audio bytes become an object URL that is released when playback stops.
import { useEffect, useRef, useState } from 'preact/hooks';
import { apiBase } from '../app/api-base';
import type { Capabilities } from '../app/capabilities';
import { Icon } from '../app/icons';
import { readLocal, writeLocal } from '../app/local-store';
import { Sheet } from '../app/sheet';
import { useToasts } from '../app/toasts';
import { useStore } from '../app/use-store';
import { useLocale } from '../app/locale-context';
import { Avatar } from './avatar';
import { clockTime, dayLabel, displayNumber, duration } from './format';
import { withoutScheme, type HistoryEntry } from './history-entry';
import { audioSource, readHeardSet, shownMessages, wantsTranscript, type Transcript, type VoicemailItem } from './voicemail-item';
import type { VoicemailStore } from './voicemail-store';
import { HEARD_KEY } from '../app/storage-keys';

export interface VoicemailListProps {
  store: VoicemailStore;
  fallback: HistoryEntry[];
  token: string | null;
  canCall: boolean;
  capabilities: Capabilities;
  dial(number: string, name: string | null): void;
  personName?(number: string): string | null;
  now?(): number;
}

interface Playing {
  id: string;
  audio: HTMLAudioElement;
  objectUrl: string | null;
  position: number;
  duration: number;
}

export function VoicemailList(props: VoicemailListProps) {
  const { t, locale } = useLocale();
  const toasts = useToasts();
  const messages = useStore(props.store, (s) => s.messages);
  const shown = shownMessages(messages, props.fallback);
  const [heard, setHeard] = useState(() => readHeardSet(readLocal(HEARD_KEY)));
  const [playing, setPlaying] = useState<Playing | null>(null);
  const playingRef = useRef<Playing | null>(null);
  const [transcripts, setTranscripts] = useState<Record<string, Transcript | null>>({});
  const [menu, setMenu] = useState<VoicemailItem | null>(null);
  const [confirm, setConfirm] = useState<VoicemailItem | null>(null);
  const now = props.now ?? Date.now;

  const nameOf = (m: VoicemailItem) => m.displayName ?? props.personName?.(m.caller) ?? displayNumber(m.caller);

  const addHeard = (id: string) => {
    setHeard((old) => {
      if (old.has(id)) return old;
      const next = new Set(old);
      next.add(id);
      writeLocal(HEARD_KEY, JSON.stringify([...next]));
      return next;
    });
  };

  const stop = () => {
    const current = playingRef.current;
    playingRef.current = null;
    setPlaying(null);
    if (!current) return;
    current.audio.pause();
    current.audio.removeAttribute('src');
    if (current.objectUrl) URL.revokeObjectURL(current.objectUrl);
  };

  // Leaving the screen stops playback.
  useEffect(() => () => stop(), []);

  const play = async (m: VoicemailItem): Promise<void> => {
    stop();
    if (!m.playbackUrl) {
      toasts.error(t('softphone.voicemail.unavailable'));
      return;
    }
    const token = props.token;
    let entry: Playing | null = null;
    try {
      const source = audioSource(m.playbackUrl, apiBase());
      let url = source.url;
      let objectUrl: string | null = null;
      if (source.kind === 'fetch') {
        const headers: Record<string, string> = {};
        if (source.bearer && token) headers.authorization = `Bearer ${token}`;
        const response = await globalThis.fetch(source.url, { headers });
        if (response.status < 200 || response.status > 299) throw new Error(`status ${response.status}`);
        objectUrl = URL.createObjectURL(await response.blob());
        url = objectUrl;
      }
      const audio = new Audio();
      entry = { id: m.id, audio, objectUrl, position: 0, duration: m.durationSecs };
      playingRef.current = entry;
      const update = (patch: Partial<Playing>) => {
        if (playingRef.current?.audio !== audio) return;
        playingRef.current = { ...playingRef.current, ...patch };
        setPlaying(playingRef.current);
      };
      audio.ontimeupdate = () => update({ position: audio.currentTime });
      audio.onloadedmetadata = () => update({ duration: Number.isFinite(audio.duration) ? audio.duration : m.durationSecs });
      audio.onended = () => {
        if (playingRef.current?.audio === audio) stop();
      };
      audio.src = url;
      setPlaying(entry);
      await audio.play();
      addHeard(m.id);
      if (props.store.viaApi && token && m.state === 'new') void props.store.markListened(m.id);
    } catch {
      if (entry === null || playingRef.current === entry || playingRef.current?.id === m.id) {
        stop();
        toasts.error(t('softphone.voicemail.unavailable'), { retry: () => void play(m) });
      }
    }
  };

  // Space pauses and resumes; the arrows seek by five seconds.
  useEffect(() => {
    if (!playing) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.ctrlKey || event.metaKey || event.altKey) return;
      const target = event.target as HTMLElement | null;
      if (target && ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName)) return;
      const audio = playingRef.current?.audio;
      if (!audio) return;
      if (event.key === ' ' && target?.tagName !== 'BUTTON') {
        event.preventDefault();
        if (audio.paused) void audio.play().catch(() => undefined);
        else audio.pause();
      } else if (event.key === 'ArrowRight' || event.key === 'ArrowLeft') {
        event.preventDefault();
        audio.currentTime = Math.max(0, audio.currentTime + (event.key === 'ArrowRight' ? 5 : -5));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [playing !== null]);

  // Each change of the list asks once for the transcripts still being made.
  useEffect(() => {
    if (!props.capabilities.voicemailTranscript || !props.token) return;
    let alive = true;
    for (const m of messages) {
      if (!wantsTranscript(m)) continue;
      void props.store.transcript(m.id).then((answer) => {
        if (!alive || !answer) return;
        setTranscripts((old) => {
          const held = old[m.id] ?? m.transcript;
          if (held && held.status === answer.status && held.text === answer.text) return old;
          return { ...old, [m.id]: answer };
        });
      });
    }
    return () => {
      alive = false;
    };
  }, [messages, props.capabilities.voicemailTranscript, props.token]);

  const markHeard = async (m: VoicemailItem): Promise<void> => {
    addHeard(m.id);
    if (!props.token || !props.store.viaApi) {
      void props.store.refresh();
      return;
    }
    if (!(await props.store.markListened(m.id))) toasts.error(t('softphone.voicemail.markFailed'), { retry: () => void markHeard(m) });
  };

  const remove = async (m: VoicemailItem): Promise<void> => {
    let ok = false;
    try {
      const headers: Record<string, string> = {};
      if (props.token) headers.authorization = `Bearer ${props.token}`;
      const response = await globalThis.fetch(`${apiBase()}/api/me/voicemail/messages/${encodeURIComponent(m.id)}`, { method: 'DELETE', headers });
      ok = response.status >= 200 && response.status <= 299;
    } catch {
      ok = false;
    }
    if (!ok) {
      toasts.error(t('sp.voicemail.deleteFailed'), { retry: () => void remove(m) });
      return;
    }
    if (playingRef.current?.id === m.id) stop();
    toasts.success(t('sp.voicemail.deleted'));
    void props.store.refresh();
  };

  const copy = async (m: VoicemailItem): Promise<void> => {
    try {
      await navigator.clipboard.writeText(withoutScheme(m.caller));
      toasts.success(t('sp.row.copied'));
    } catch {
      toasts.error(t('softphone.contact.copyFailed'));
    }
  };

  if (shown.length === 0) {
    return (
      <div class="sp-empty pp-empty" data-testid="softphone-voicemail-empty">
        <Icon name="voicemail" size={32} />
        <p>{t('sp.vm.empty')}</p>
      </div>
    );
  }

  const words = { today: t('softphone.history.today'), yesterday: t('softphone.history.yesterday') };
  return (
    <>
      <ul class="pp-list" data-testid="softphone-voicemail-list">
        {shown.map((m) => {
          const name = nameOf(m);
          const when = `${dayLabel(m.leftAt, locale, words, now())} ${clockTime(m.leftAt * 1000, locale)}`;
          const length = duration(m.durationSecs);
          const open = playing?.id === m.id ? playing : null;
          const transcript = transcripts[m.id] ?? m.transcript;
          return (
            <li key={m.id} class={open ? 'pp-vm pm-vm--open' : 'pp-vm'} data-testid="softphone-voicemail-row" data-message={m.id} role="group" aria-label={t('sp.vm.row.a11y', { name, time: when, duration: length })}>
              <div class="pp-row">
                <Avatar name={name} />
                <span class="pp-row-text">
                  <span class="pp-row-name">
                    {m.state === 'new' && !heard.has(m.id) ? <span class="pp-dot" role="img" aria-label={t('softphone.voicemail.new')} data-testid="softphone-voicemail-new" /> : null}
                    {name}
                  </span>
                  <span class="pp-row-meta">{`${when} · ${length}`}</span>
                </span>
                <button
                  type="button"
                  class="sp-iconbtn pp-play"
                  data-testid="softphone-voicemail-play"
                  disabled={m.playbackUrl === null}
                  aria-label={open ? t('sp.vm.pause') : t('sp.vm.play')}
                  onClick={() => (open ? stop() : void play(m))}
                >
                  <Icon name={open ? 'pause' : 'play'} size={18} />
                </button>
                <button type="button" class="sp-iconbtn" data-testid="softphone-row-more" aria-label={t('sp.row.more.a11y', { name })} onClick={() => setMenu(m)}>
                  <Icon name="more" size={18} />
                </button>
              </div>
              {open ? (
                <div class="pp-player">
                  <span class="mono">{duration(open.position)}</span>
                  <input
                    type="range"
                    min={0}
                    max={Math.max(1, open.duration)}
                    step={0.1}
                    value={open.position}
                    aria-label={t('softphone.voicemail.scrub')}
                    onInput={(event) => {
                      const value = Number((event.currentTarget as HTMLInputElement).value);
                      if (playingRef.current) playingRef.current.audio.currentTime = value;
                    }}
                  />
                  <span class="mono">{duration(open.duration)}</span>
                </div>
              ) : null}
              {transcript?.text ? (
                <p class="pp-transcript" data-testid="softphone-voicemail-transcript">
                  <strong>{t('sp.vm.transcript')}</strong> {transcript.text}
                </p>
              ) : transcript && (transcript.status === 'queued' || transcript.status === 'running') ? (
                <p class="pp-transcript" data-testid="softphone-voicemail-transcript">
                  {t('softphone.voicemail.transcribing')}
                </p>
              ) : null}
            </li>
          );
        })}
      </ul>
      {menu ? (
        <Sheet title={nameOf(menu)} hideTitle testId="softphone-sheet-row-menu" onClose={() => setMenu(null)}>
          <div class="pp-sheet-head">
            <Avatar name={nameOf(menu)} size={56} />
            <strong>{nameOf(menu)}</strong>
            <span class="mono">{displayNumber(menu.caller)}</span>
          </div>
          <ul class="pm-menu">
            {props.canCall ? (
              <SheetItem label={t('sp.vm.callBack')} onClick={() => { const m = menu; setMenu(null); props.dial(withoutScheme(m.caller), m.displayName); }} />
            ) : null}
            {menu.state === 'new' ? <SheetItem label={t('softphone.voicemail.markHeard')} onClick={() => { const m = menu; setMenu(null); void markHeard(m); }} /> : null}
            <SheetItem label={t('sp.row.copy')} onClick={() => { const m = menu; setMenu(null); void copy(m); }} />
            {menu.boxId !== '' ? <SheetItem label={t('sp.row.delete')} danger onClick={() => { const m = menu; setMenu(null); setConfirm(m); }} /> : null}
          </ul>
        </Sheet>
      ) : null}
      {confirm ? (
        <Sheet title={t('sp.row.delete')} testId="softphone-sheet-vm-delete" onClose={() => setConfirm(null)}>
          <p>{t('sp.vm.delete.confirm')}</p>
          <div class="sp-sheet-actions">
            <button type="button" class="pm-btn pm-btn--tonal" onClick={() => setConfirm(null)}>
              {t('softphone.dialer.cancel')}
            </button>
            <button type="button" class="pm-btn pm-btn--danger" data-testid="softphone-voicemail-delete-confirm" onClick={() => { const m = confirm; setConfirm(null); void remove(m); }}>
              {t('sp.row.delete')}
            </button>
          </div>
        </Sheet>
      ) : null}
    </>
  );
}

function SheetItem(props: { label: string; danger?: boolean; onClick: () => void }) {
  return (
    <li>
      <button type="button" class={props.danger ? 'pm-menu-row pp-danger' : 'pm-menu-row'} onClick={props.onClick}>
        {props.label}
      </button>
    </li>
  );
}
