// The settings page: a root list of groups, each opening a view of rows. It owns the local
// preferences (sounds, devices, gain, logging, theme, language) and reaches the host for devices.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { onRadioKey } from '../app/radio-keys';
import { desktopHost } from '../app/desktop-host';
import { Icon } from '../app/icons';
import { GlobalShortcutsPage } from '../desktop/global-shortcuts-page';
import { readLocal, writeLocal } from '../app/local-store';
import { useToasts } from '../app/toasts';
import { SubPageHeader } from '../app/ui';
import { SwitchRow } from '../app/switch-row';
import { useStore } from '../app/use-store';
import type { SeatController } from '../desktop/seat-controller';
import { playRing, readRingVolume, sounds, type RingHandle } from '../app/sounds';
import { useLocale } from '../app/locale-context';
import type { ContactEntry } from '../people/contact-entry';
import { displayNumber } from '../people/format';
import { isTheme, readTheme, storeTheme, type Theme } from '../app/theme';
import { AudioView, useAudioDevices } from './audio-view';
import { forwardedCount } from './call-handling-form';
import { CallerIdView, DndView, ForwardingView } from './call-handling-views';
import { updates } from './update-state';
import { UpdatePanel } from './update-views';
import { codecOptions } from './codec-options';
import { DiagnosticsPanel, sendLogReport, type DiagnosticsInputs } from './diagnostics-panel';
import { RingCard, RingView } from './ring-checks';
import { ReprovisionRow } from './reprovision-row';
import { RingDeviceRow } from './ring-device-row';
import { COPILOT_PREF_EVENT } from '../calls/assistant-preference';
import type { CheckFix, ReadinessCheck } from '../desktop/readiness';
import { readCodecPreference } from '../session/device-record';
import './settings.css';
import {
  BUSY_TONE_KEY,
  CODEC_PREFERENCE_KEY,
  COPILOT_KEY,
  HAPTICS_KEY,
  KEY_TONES_KEY,
  RINGTONE_KEY,
  RING_DEVICE_KEY,
  RING_VOLUME_KEY,
  SHOW_UNREGISTERED_KEY,
  VERBOSE_LOG_KEY,
} from '../app/storage-keys';
import type { HostInvoke } from '../app/host-bridge-contract';

export type SettingsView =
  | 'root'
  | 'calls'
  | 'notifications'
  | 'network'
  | 'accounts'
  | 'appearance'
  | 'diagnostics'
  | 'dnd'
  | 'forwarding'
  | 'callerid'
  | 'sound'
  | 'audio'
  | 'connection'
  | 'shortcuts'
  | 'updates'
  | 'ring'
  | 'agents';

export const RINGTONE_IDS = ['default', 'classic', 'chime', 'marimba', 'silent'] as const;

export interface SettingsProps {
  invoke: HostInvoke | null;
  /** The provisioned codec list, when there is one. */
  codecs: unknown;
  setCodecPreference(word: string): Promise<{ ok: boolean }>;
  /** Present only where the service allows re-provisioning. */
  reprovision?: () => Promise<boolean>;
  onKeyboardShortcuts(): void;
  account: { registrarHost: string; registrarPort: string; transport: string; extension: string };
  /** The service's call handling for this user. */
  seat: SeatController;
  /** The people list's contacts, offered as forwarding destinations. */
  contacts: readonly ContactEntry[];
  offline: boolean;
  /** The view the page opens at; root unless the own-status sheet asks for do-not-disturb. */
  startView?: SettingsView;
  onBack(): void;
  onSignOut(): void;
  onShowUnregistered(on: boolean): void;
  /** What the diagnostics panel and the log report read. */
  diagnostics: Omit<DiagnosticsInputs, 'invoke' | 'seatStatus'> & { token: string | null; logReport: boolean };
  /** Whether calls can ring here; the main shell computes them. */
  ringChecks: readonly ReadinessCheck[];
  onRingFix(fix: Exclude<CheckFix, null>): void;
  onScanQr(): void;
  onAbout(): void;
  /** The assistant features the service turned on. */
  ai: { copilot: boolean; agents: boolean };
}

const on = (key: string, fallback: boolean) => {
  const v = readLocal(key);
  return v === 'on' ? true : v === 'off' ? false : fallback;
};

function NavRow(props: { label: string; value?: string; testId: string; onOpen(): void }) {
  return (
    <li>
      <button type="button" class="pm-menu-row sp-navrow" data-testid={props.testId} onClick={props.onOpen}>
        <span class="sp-navrow-label">{props.label}</span>
        {props.value ? <span class="sp-navrow-value">{props.value}</span> : null}
        <Icon name="chevronLeft" size={16} class="sp-navrow-chevron" />
      </button>
    </li>
  );
}

/** A radio group with one tab stop: arrows move and choose, wrapping; Home and End jump. */
export function RadioRow<T extends string>(props: { label: string; options: readonly { id: T; label: string }[]; value: T; testId: string; onChoose(id: T): void }) {
  const onKey = (event: KeyboardEvent) =>
    onRadioKey(
      event,
      props.options.map((o) => o.id),
      props.value,
      'data-option',
      props.onChoose,
    );
  return (
    <div class="sp-radiorow" role="radiogroup" aria-label={props.label} data-testid={props.testId} onKeyDown={onKey}>
      <span class="sp-radiorow-label">{props.label}</span>
      <div class="sp-radiorow-options">
        {props.options.map((o) => (
          <button key={o.id} type="button" role="radio" class="pp-filter" data-option={o.id} aria-checked={props.value === o.id} tabIndex={props.value === o.id ? 0 : -1} onClick={() => props.onChoose(o.id)}>
            {o.label}
          </button>
        ))}
      </div>
    </div>
  );
}

const TITLES: Record<SettingsView, string> = {
  root: 'sp.settings.title',
  calls: 'softphone.settings.group.calls',
  notifications: 'softphone.settings.group.notifications',
  network: 'softphone.settings.group.network',
  accounts: 'softphone.settings.group.accounts',
  appearance: 'softphone.settings.group.appearanceLanguage',
  diagnostics: 'softphone.settings.group.diagnostics',
  dnd: 'presence.dnd',
  forwarding: 'softphone.settings.forwarding',
  callerid: 'softphone.callerid.title',
  updates: 'softphone.settings.updates',
  sound: 'softphone.settings.sound',
  audio: 'softphone.settings.audio',
  connection: 'softphone.settings.connection',
  shortcuts: 'sp.settings.shortcuts.title',
  ring: 'sp.ring.section',
  agents: 'sp.agents.title',
};

const GROUPS: { view: SettingsView; key: string }[] = [
  { view: 'calls', key: 'softphone.settings.group.calls' },
  { view: 'notifications', key: 'softphone.settings.group.notifications' },
  { view: 'network', key: 'softphone.settings.group.network' },
  { view: 'accounts', key: 'softphone.settings.group.accounts' },
  { view: 'appearance', key: 'softphone.settings.group.appearanceLanguage' },
  { view: 'diagnostics', key: 'softphone.settings.group.diagnostics' },
];

export function SettingsScreen(props: SettingsProps) {
  const { t, locale, setLocale } = useLocale();
  const toasts = useToasts();
  const [view, setView] = useState<SettingsView>(props.startView ?? 'root');
  const seat = useStore(props.seat, (x) => ({ state: x.state, dnd: x.dnd, callSettingsAvailable: x.callSettingsAvailable }));
  const seatReady = seat.state.status === 'ready';
  const updater = useStore(updates, (u) => u.snapshot.supported);
  const handling = { seat: props.seat, contacts: props.contacts, offline: props.offline };
  const [, redraw] = useState(0);
  const refresh = () => redraw((n) => n + 1);
  const audio = useAudioDevices(props.invoke);
  const preview = useRef<{ id: string; handle: RingHandle } | null>(null);
  const [playing, setPlaying] = useState<string | null>(null);
  useEffect(() => () => preview.current?.handle.stop(), []);

  const setSwitch = (key: string, value: boolean) => {
    writeLocal(key, value ? 'on' : 'off');
    refresh();
  };
  const ringtone = (() => {
    const v = readLocal(RINGTONE_KEY);
    return (RINGTONE_IDS as readonly string[]).includes(v ?? '') ? (v as string) : 'default';
  })();
  const volume = readRingVolume(readLocal(RING_VOLUME_KEY));
  const theme: Theme = readTheme();
  const verbose = on(VERBOSE_LOG_KEY, false);
  const codecChoices = codecOptions(props.codecs);
  const [codec, setCodec] = useState(() => readCodecPreference());
  useEffect(() => {
    if (!codecChoices.includes(codec)) {
      writeLocal(CODEC_PREFERENCE_KEY, 'auto');
      setCodec('auto');
    }
  }, [codecChoices.join(), codec]);
  const [sending, setSending] = useState(false);
  const sendLog = async (): Promise<void> => {
    const d = props.diagnostics;
    if (!d.token || sending) return;
    setSending(true);
    const result = await sendLogReport({ token: d.token, invoke: props.invoke, verbose: on(VERBOSE_LOG_KEY, false), product: d.product, version: d.version, account: d.account, registration: d.conn.kind, online: d.online, locale });
    setSending(false);
    if (result.ok) toasts.success(t('sp.settings.sendLog.sent', { id: result.id ?? '' }));
    else toasts.error(t('sp.settings.sendLog.failed'), { retry: () => sendLog() });
  };
  const chooseCodec = async (id: string) => {
    const previous = codec;
    if (id === previous) return;
    setCodec(id as typeof codec);
    const result = await props.setCodecPreference(id);
    if (!result.ok) {
      setCodec(previous);
      toasts.error(t('sp.settings.saveFailed'));
    }
  };

  const stopPreview = () => {
    preview.current?.handle.stop();
    preview.current = null;
    setPlaying(null);
  };
  const play = (id: string) => {
    const same = preview.current?.id === id;
    stopPreview();
    if (same) return;
    if (id === 'silent') {
      toasts.info(t('softphone.sound.silent.toast'));
      return;
    }
    const handle = playRing(id, { volume, device: readLocal(RING_DEVICE_KEY), cycles: 2, onEnd: () => preview.current?.id === id && stopPreview() });
    preview.current = { id, handle };
    setPlaying(id);
  };

  let body: ComponentChildren;
  let footer: ComponentChildren = null;
  const notificationsCheck = props.ringChecks.find((c) => c.id === 'notifications');
  switch (view) {
    case 'root':
      body = (
        <ul class="pm-menu">
          {GROUPS.map((g) => (
            <NavRow key={g.view} label={t(g.key)} value={t(`${g.key}.summary`)} testId={`softphone-settings-${g.view}`} onOpen={() => setView(g.view)} />
          ))}
        </ul>
      );
      footer = (
        <footer class="sp-settings-footer">
          <a href={t('sp.help.url')} target="_blank" rel="noreferrer noopener" data-testid="softphone-settings-help">
            {t('sp.profile.help')}
          </a>
          <button type="button" data-testid="softphone-settings-scan" onClick={props.onScanQr}>
            {t('sp.profile.scanQr')}
          </button>
          <button type="button" data-testid="softphone-settings-about" onClick={props.onAbout}>
            {t('sp.settings.about')}
          </button>
        </footer>
      );
      break;
    case 'agents':
      // The only assistant provider is the unavailable one: its agent list is always empty.
      body = (
        <p class="sp-empty-text" data-testid="softphone-agents-unavailable">
          {t('sp.ai.unavailable.callSafe')}
        </p>
      );
      break;
    case 'ring':
      body = <RingView checks={props.ringChecks} onFix={props.onRingFix} />;
      break;
    case 'calls':
      body = (
        <>
        <RingCard checks={props.ringChecks} onOpen={() => setView('ring')} />
        <ul class="pm-menu">
          <li>
            <SwitchRow label={t('presence.dnd')} testId="softphone-settings-dnd" checked={seat.dnd} disabled={!seatReady} onChange={(v) => void props.seat.setDnd(v)} />
          </li>
          {seat.callSettingsAvailable ? (
            <li>
              <SwitchRow label={t('sp.settings.callWaiting')} testId="softphone-settings-call-waiting" checked={props.seat.callWaiting} disabled={!seatReady} onChange={(v) => void props.seat.setCallWaiting(v)} />
            </li>
          ) : null}
          {seatReady ? (
            <NavRow
              label={t('softphone.settings.forwarding')}
              value={seat.state.forwarding && forwardedCount(seat.state.forwarding) > 0 ? t('softphone.settings.forwarding.on', { n: forwardedCount(seat.state.forwarding) }) : t('softphone.settings.value.off')}
              testId="softphone-settings-forwarding"
              onOpen={() => setView('forwarding')}
            />
          ) : null}
          {seatReady ? (
            <NavRow
              label={t('softphone.callerid.title')}
              value={seat.state.profile?.callerId ? displayNumber(seat.state.profile.callerId) : t('softphone.callerid.default')}
              testId="softphone-settings-callerid"
              onOpen={() => setView('callerid')}
            />
          ) : null}
          <NavRow label={t('softphone.settings.ringtone')} value={t(`softphone.settings.ringtone.${ringtone}`)} testId="softphone-settings-sound" onOpen={() => setView('sound')} />
          <li>
            <SwitchRow label={t('sp.settings.busyTone')} testId="softphone-settings-busy-tone" checked={on(BUSY_TONE_KEY, true)} onChange={(v) => setSwitch(BUSY_TONE_KEY, v)} />
          </li>
          {audio.state.kind === 'list' && audio.state.lists.inputs.length > 0 ? (
            <NavRow label={t('softphone.settings.audio')} value={audio.inputLabel(t)} testId="softphone-settings-audio" onOpen={() => setView('audio')} />
          ) : null}
          <li>
            <SwitchRow
              label={t('sp.settings.showUnregistered')}
              testId="softphone-settings-show-unregistered"
              checked={on(SHOW_UNREGISTERED_KEY, false)}
              onChange={(v) => {
                setSwitch(SHOW_UNREGISTERED_KEY, v);
                props.onShowUnregistered(v);
              }}
            />
          </li>
          {props.ai.copilot ? (
            <li>
              <SwitchRow
                label={t('sp.settings.copilot')}
                testId="softphone-settings-copilot"
                checked={readLocal(COPILOT_KEY) !== '0'}
                onChange={(v) => {
                  writeLocal(COPILOT_KEY, v ? '1' : '0');
                  window.dispatchEvent(new Event(COPILOT_PREF_EVENT));
                  refresh();
                }}
              />
            </li>
          ) : null}
          {props.ai.agents ? <NavRow label={t('sp.agents.title')} testId="softphone-settings-agents" onOpen={() => setView('agents')} /> : null}
        </ul>
        </>
      );
      break;
    case 'sound':
      body = (
        <div class="sp-settings-body">
          <div role="radiogroup" aria-label={t('softphone.settings.ringtone')} class="sp-ringtones" data-testid="softphone-settings-ringtones">
            {RINGTONE_IDS.map((id) => {
              const name = t(`softphone.settings.ringtone.${id}`);
              return (
                <div key={id} class="sp-ringtone">
                  <label class="sp-ringtone-choice">
                    <input
                      type="radio"
                      name="ringtone"
                      value={id}
                      checked={ringtone === id}
                      onChange={() => {
                        sounds.haptic('light');
                        writeLocal(RINGTONE_KEY, id);
                        toasts.success(t('softphone.settings.ringtone.saved'));
                        refresh();
                      }}
                    />
                    {name}
                  </label>
                  <button type="button" class="sp-iconbtn" aria-label={t(playing === id ? 'softphone.sound.stop' : 'softphone.sound.play', { name })} onClick={() => play(id)}>
                    <Icon name={playing === id ? 'pause' : 'play'} size={16} />
                  </button>
                </div>
              );
            })}
          </div>
          <label class="sp-slider">
            {t('softphone.sound.volume')}
            <input
              type="range"
              min={0}
              max={100}
              step={5}
              data-testid="softphone-settings-ring-volume"
              value={Math.round(volume * 100)}
              onInput={(e) => {
                writeLocal(RING_VOLUME_KEY, String(Number((e.currentTarget as HTMLInputElement).value) / 100));
                refresh();
              }}
              onChange={() => {
                stopPreview();
                const id = ringtone === 'silent' ? 'default' : ringtone;
                const handle = playRing(id, { volume: readRingVolume(readLocal(RING_VOLUME_KEY)), device: readLocal(RING_DEVICE_KEY), cycles: 2, onEnd: () => preview.current?.id === id && stopPreview() });
                preview.current = { id, handle };
                setPlaying(id);
              }}
            />
          </label>
          <RingDeviceRow invoke={props.invoke} />
          <ul class="pm-menu">
            <li>
              <SwitchRow label={t('softphone.sound.keyTones')} testId="softphone-settings-key-tones" checked={on(KEY_TONES_KEY, true)} onChange={(v) => setSwitch(KEY_TONES_KEY, v)} />
            </li>
            <li>
              <SwitchRow
                label={t('softphone.sound.haptics')}
                testId="softphone-settings-haptics"
                checked={on(HAPTICS_KEY, true)}
                onChange={(v) => {
                  setSwitch(HAPTICS_KEY, v);
                  if (v) sounds.haptic('medium');
                }}
              />
            </li>
          </ul>
        </div>
      );
      break;
    case 'audio':
      body = <AudioView audio={audio} invoke={props.invoke} />;
      break;
    case 'network':
      body = (
        <ul class="pm-menu">
          <li class="sp-settings-body">
            <RadioRow
              label={t('sp.settings.codecPreference')}
              testId="softphone-settings-codec"
              value={codec}
              options={codecChoices.map((id) => ({ id, label: t(`sp.settings.codecPreference.${id}`) }))}
              onChoose={(id) => void chooseCodec(id)}
            />
          </li>
          <NavRow label={t('softphone.settings.connection')} testId="softphone-settings-connection" onOpen={() => setView('connection')} />
        </ul>
      );
      break;
    case 'connection':
      body = (
        <dl class="sp-facts">
          <dt>{t('softphone.settings.registrar')}</dt>
          <dd data-testid="softphone-settings-registrar">{props.account.registrarPort ? `${props.account.registrarHost}:${props.account.registrarPort}` : props.account.registrarHost}</dd>
          <dt>{t('softphone.settings.transport')}</dt>
          <dd>{props.account.transport.toUpperCase()}</dd>
          {props.diagnostics.media.encrypted ? (
            <>
              <dt>{t('softphone.settings.media')}</dt>
              <dd data-testid="softphone-settings-media">
                {props.diagnostics.media.label}
                <span class="sp-note">
                  <Icon name="lock" size={14} />
                  {t('softphone.media.encrypted')}
                </span>
              </dd>
            </>
          ) : null}
        </dl>
      );
      break;
    case 'accounts':
      body = (
        <div class="sp-settings-body">
          {props.reprovision ? <ReprovisionRow reprovision={props.reprovision} /> : null}
          <button type="button" class="pm-btn pm-btn--tonal" data-testid="softphone-settings-sign-out" onClick={props.onSignOut}>
            {t('softphone.signOut')}
          </button>
        </div>
      );
      break;
    case 'appearance':
      body = (
        <div class="sp-settings-body">
          <RadioRow
            label={t('softphone.settings.theme')}
            testId="softphone-settings-theme"
            value={theme}
            options={(['system', 'light', 'dark'] as const).map((id) => ({ id, label: t(`softphone.settings.theme.${id}`) }))}
            onChoose={(id) => {
              if (isTheme(id)) storeTheme(id);
              refresh();
            }}
          />
          <RadioRow
            label={t('softphone.settings.language')}
            testId="softphone-settings-language"
            value={locale}
            options={[
              { id: 'en', label: 'English' },
              { id: 'pt-BR', label: 'Português (Brasil)' },
            ]}
            onChoose={(id) => setLocale(id)}
          />
          <ul class="pm-menu">
            <NavRow label={t('softphone.shortcuts.title')} testId="softphone-settings-keyboard-shortcuts" onOpen={props.onKeyboardShortcuts} />
            {desktopHost.isNative() ? <NavRow label={t('sp.settings.shortcuts.title')} testId="softphone-settings-shortcuts" onOpen={() => setView('shortcuts')} /> : null}
          </ul>
        </div>
      );
      break;
    case 'diagnostics':
      body = (
        <>
        <ul class="pm-menu">
          {props.invoke ? (
            <li>
              <SwitchRow
                label={t('sp.settings.verboseLog')}
                sub={t('sp.desktop.settings.verboseLog.note')}
                testId="softphone-settings-verbose-log"
                checked={verbose}
                onChange={(v) => {
                  setSwitch(VERBOSE_LOG_KEY, v);
                  props.invoke?.('softphone_set_verbose_logging', { enabled: v }).catch(() => undefined);
                }}
              />
            </li>
          ) : null}
          {props.diagnostics.logReport ? (
            <li>
              <button type="button" class="pm-menu-row" data-testid="softphone-settings-send-log" disabled={sending} onClick={() => void sendLog()}>
                {t('sp.settings.sendLog')}
              </button>
            </li>
          ) : null}
        </ul>
        <DiagnosticsPanel invoke={props.invoke} {...props.diagnostics} seatStatus={seat.state.status} />
        </>
      );
      break;
    case 'shortcuts':
      body = <GlobalShortcutsPage />;
      break;
    case 'notifications':
      body = (
        <ul class="pm-menu">
          {props.invoke ? (
            <NavRow
              label={t('softphone.settings.systemNotifications')}
              value={t(notificationsCheck && !notificationsCheck.ok ? 'softphone.settings.systemNotifications.blocked' : 'softphone.settings.systemNotifications.allowed')}
              testId="softphone-settings-system-notifications"
              onOpen={() => void props.invoke?.('open_system_settings', { target: 'notifications' }).catch(() => undefined)}
            />
          ) : null}
          {updater ? <NavRow label={t('softphone.settings.updates')} testId="softphone-settings-updates" onOpen={() => setView('updates')} /> : null}
        </ul>
      );
      break;
    case 'updates':
      body = (
        <div class="sp-settings-body">
          <UpdatePanel state={updates} versionLine />
        </div>
      );
      break;
    case 'dnd':
      body = <DndView {...handling} />;
      break;
    case 'forwarding':
      body = <ForwardingView {...handling} />;
      break;
    case 'callerid':
      body = <CallerIdView {...handling} extension={props.account.extension} />;
      break;
    default:
      body = null;
  }

  return (
    <section class="sp-settings" data-testid="softphone-settings" data-view={view}>
      {view === 'root' ? (
        <SubPageHeader title={t('sp.settings.title')} backLabel={t('softphone.close')} onBack={props.onBack} />
      ) : (
        <SubPageHeader title={t(TITLES[view])} backLabel={t('softphone.settings')} onBack={() => setView('root')} />
      )}
      {body}
      {footer}
    </section>
  );
}
