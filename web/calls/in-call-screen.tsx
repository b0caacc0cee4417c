// The window's content while a call is current: the call head with state and timer, a waiting
// call, the other leg, media banners, the dock of controls, the keypad sheet and hang-up.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useControlTip } from '../app/control-tip';
import { Sheet } from '../app/sheet';
import { useToasts } from '../app/toasts';
import { Banner } from '../app/ui';
import { useLocale } from '../app/locale-context';
import { CallIcon } from '../app/call-icons';
import { ConferenceCard } from './conference-card';
import { currentLeg, incomingLeg, type CallController, type CallState } from './call-controller';
import type { CallLeg } from './call-leg';
import { StatePanel } from './connection-screen';
import { displayNumber, duration, sipUserPart } from '../people/format';
import { Avatar } from '../people/avatar';
import { people } from '../people/people-directory';
import { Keypad } from './keypad';
import { litBars, mediaState, qualityWord, stateLine, type LineTone, type MediaState } from './media-state';
import { sounds } from '../app/sounds';
import { AudioRouteSheet } from './audio-route-sheet';
import { AddCallSheet, ConsultationSection, TransferBanner, TransferSheet } from './transfer-sheet';
import { useCalls } from './use-calls';
import { VoiceStrip } from './voice-strip';
import { useCallerBriefing } from './caller-briefing';
import { transcriptState } from './assistant';
import { useAssistantPreference } from './assistant-preference';

export const OPEN_SHEET_EVENT = 'tovra-softphone-open-sheet';

const SHEETS: readonly unknown[] = ['dtmf', 'route', 'transfer', 'add'];
type SheetName = 'dtmf' | 'route' | 'transfer' | 'add';

// A sheet asked for while the strip stands in for this screen opens as the screen is drawn.
let sheetOnMount: SheetName | null = null;
export function openSheetOnMount(name: SheetName): void {
  sheetOnMount = name;
}

/** The number a leg's far end is known by in the directories. */
export const legNumber = (leg: CallLeg): string => sipUserPart(leg.remote);

/** The leg's display name, else the directory's name for its number, else the number as shown. */
export function legName(leg: CallLeg): string {
  if (leg.displayName && leg.displayName.trim() !== '') return leg.displayName;
  return people.byNumber(sipUserPart(leg.remote))?.name ?? displayNumber(leg.remote);
}

/** The media state of a leg and the status line it gives. */
export function callLine(state: CallState, leg: CallLeg): { media: MediaState; line: { key: string; tone: LineTone } } {
  const media = mediaState({
    phase: leg.phase,
    sinceAnswerMs: leg.answeredAt === null ? 0 : state.now - leg.answeredAt,
    stats: state.mediaStats,
    report: state.callQuality,
    legCodec: leg.codec,
    encrypted: state.showEncrypted,
  });
  return { media, line: stateLine(leg.phase === 'dialing', leg.phase === 'held', media) };
}

export function elapsed(state: CallState, leg: CallLeg): number {
  return leg.answeredAt === null ? 0 : Math.max(0, Math.floor((state.now - leg.answeredAt) / 1000));
}

// `named` when the state word beside the bars already says the quality: it is written once.
function QualityBars(props: { tone: LineTone; word: string | null; named: boolean }) {
  const { t } = useLocale();
  const lit = litBars(props.tone);
  const label = props.word ? t('sp.active.quality.a11y', { level: props.word }) : t('sp.active.quality.unmeasured');
  return (
    <span class="sp-bars" role="img" aria-label={label} title={props.word ?? t('sp.active.quality.unmeasured')} data-testid="softphone-quality" data-lit={lit}>
      {[7, 10, 13].map((h, i) => (
        <span key={h} class={i < lit ? 'sp-bar sp-bar--on' : 'sp-bar'} style={{ height: `${h}px` }} />
      ))}
      {props.word && !props.named ? <span class="sp-bars-word">{props.word}</span> : null}
    </span>
  );
}

function DockButton(props: { label: string; glyph: string; keyHint?: string; pressed?: boolean; disabled?: boolean; warn?: boolean; testId: string; onPress: () => void }) {
  const tip = useControlTip<HTMLButtonElement>(props.keyHint ? `${props.label} (${props.keyHint})` : props.label);
  return (
    <button
      type="button"
      ref={tip.anchor}
      {...tip.events}
      class={props.warn ? 'sp-dock-btn sp-dock-btn--warn' : 'sp-dock-btn'}
      aria-label={props.label}
      aria-pressed={props.pressed === undefined ? undefined : props.pressed}
      disabled={props.disabled}
      data-testid={props.testId}
      onClick={() => {
        sounds.haptic('light');
        props.onPress();
      }}
    >
      <span class="sp-dock-round">
        <CallIcon name={props.glyph} />
      </span>
      <span class="sp-dock-label">{props.label}</span>
      {tip.tip}
    </button>
  );
}

function HangupButton(props: { label: string; onPress: () => void }) {
  const tip = useControlTip<HTMLButtonElement>(`${props.label} (Alt+E)`);
  return (
    <button type="button" ref={tip.anchor} {...tip.events} class="sp-hangup" data-testid="softphone-hangup" aria-label={props.label} onClick={props.onPress}>
      <CallIcon name="hangup" size={28} />
      <span>{props.label}</span>
      {tip.tip}
    </button>
  );
}

export function InCallScreen({ controller, token = null, assistant = false }: { controller: CallController; token?: string | null; assistant?: boolean }) {
  const { t, locale } = useLocale();
  const assistantPreference = useAssistantPreference();
  const toasts = useToasts();
  const state = useCalls(controller);
  const leg = currentLeg(state);
  const waiting = incomingLeg(state);
  const [sheet, setSheet] = useState<SheetName | null>(() => {
    const pending = sheetOnMount;
    sheetOnMount = null;
    return pending;
  });
  const [echo, setEcho] = useState('');
  const legId = leg?.id ?? null;
  // Past dialling the briefing is keyed by the call's SIP call id; a new key starts it again.
  const briefing = useCallerBriefing(token, leg && leg.phase !== 'dialing' ? (leg.sipCallId ?? leg.id) : null);

  // The sheets close when the current leg goes away.
  const hadLeg = useRef(legId !== null);
  useEffect(() => {
    if (hadLeg.current && legId === null) {
      setSheet(null);
      setEcho('');
    }
    hadLeg.current = legId !== null;
  }, [legId === null]);

  useEffect(() => {
    const open = (e: Event) => {
      const detail = (e as CustomEvent).detail;
      if (SHEETS.includes(detail)) setSheet(detail as SheetName);
    };
    window.addEventListener(OPEN_SHEET_EVENT, open);
    return () => window.removeEventListener(OPEN_SHEET_EVENT, open);
  }, []);

  if (!leg) return null;
  const dialling = leg.phase === 'dialing';
  const held = leg.phase === 'held';
  const holder = state.legs.find((l) => l.consultId !== null) ?? null;
  const consulting = holder !== null;
  const consultLeg = holder ? (state.legs.find((l) => l.id === holder.consultId) ?? null) : null;
  const other = consulting ? null : (state.legs.find((l) => l.phase !== 'incoming' && l.id !== leg.id) ?? null);
  const { media, line } = callLine(state, leg);
  const word = qualityWord(media);
  const conference = state.conference;
  const title = conference && leg.remote === '' ? t('softphone.conf.title') : legName(leg);
  const seconds = elapsed(state, leg);
  const twoLegs = state.legs.filter((l) => l.phase !== 'incoming').length >= 2;
  const remotes = state.legs.map((l) => l.remote);

  const hangup = () => {
    sounds.haptic('heavy');
    const wasDialling = dialling;
    const time = duration(seconds);
    // A call of a second or more closes with the post-call card, which says the same above the
    // keypad; a toast would sit on the keypad's call button while the user dials again.
    const carded = seconds >= 1;
    void controller.hangup(leg.id).then(() => {
      if (!wasDialling && !carded) toasts.info(t('softphone.call.ended', { name: title, time }));
    });
  };

  return (
    <main class="sp-content sp-incall" data-testid="softphone-incall" data-phase={leg.phase} data-call-id={leg.id}>
      {waiting ? (
        <section class="sp-waiting" role="alertdialog" aria-label={t('softphone.incoming')} data-testid="softphone-waiting">
          <Avatar name={legName(waiting)} size="md" ring number={legNumber(waiting)} />
          <div class="sp-waiting-text">
            <span class="sp-waiting-word">{t('softphone.incoming.waiting')}</span>
            <strong>{legName(waiting)}</strong>
            {waiting.displayName ? <span class="mono">{displayNumber(waiting.remote)}</span> : null}
          </div>
          <div class="sp-waiting-actions">
            <button type="button" class="pm-btn pm-btn--primary" data-testid="softphone-hold-answer" onClick={() => void controller.answer(waiting.id)}>
              {t('softphone.incoming.holdAnswer')}
            </button>
            <button type="button" class="pm-btn pm-btn--tonal" data-testid="softphone-waiting-decline" onClick={() => void controller.decline(waiting.id)}>
              {t('softphone.decline')}
            </button>
          </div>
        </section>
      ) : null}

      <header class="sp-call-head">
        <span class="sp-call-face" data-testid="softphone-call-face">
          <Avatar name={title} size="lg" ring={dialling} number={legNumber(leg)} presence={held ? null : (people.byNumber(legNumber(leg))?.presence ?? null)} />
        </span>
        <h1 class="sp-call-title" data-testid="softphone-call-title">
          {title}
        </h1>
        <p class={`sp-chip sp-chip--${line.tone}${held ? ' sp-chip--held' : ''}`} data-testid="softphone-call-state" data-tone={line.tone}>
          {held ? <CallIcon name="pause" size={14} /> : null}
          <span data-testid="softphone-state-word">{t(line.key)}</span>
          {!dialling ? (
            <span class="sp-timer mono" data-testid="softphone-timer">
              {duration(seconds)}
            </span>
          ) : null}
          {!dialling && media.encrypted ? (
            <span class="sp-encrypted" title={state.mediaLabel}>
              <CallIcon name="lock" size={14} />
              {t('sp.active.encrypted')}
            </span>
          ) : null}
          {!dialling ? <QualityBars tone={line.tone} word={word ? t(word) : null} named={line.key.startsWith('sp.active.quality.line.')} /> : null}
        </p>
      </header>

      {/* The middle scrolls in a short window; the head, the dock and hang-up always show. */}
      <div class="sp-call-body">
      {conference ? null : <VoiceStrip controller={controller} leg={leg} name={title} />}

      {briefing ? (
        <section class="sp-briefing" aria-busy={!briefing.done} data-testid="softphone-briefing">
          <h2 class="sp-briefing-title">{t('sp.briefing.title')}</h2>
          <p class="sp-briefing-text">{briefing.text}</p>
        </section>
      ) : null}

      <TransferBanner status={(holder ?? leg).transferStatus?.status ?? null} />
      {state.mediaStats?.audioErrorCode === 'no_output_device' ? (
        <Banner tone="info" title={t('softphone.audio.noOutput.title')} text={t('softphone.audio.noOutput.body')} testId="softphone-no-output" />
      ) : media.phase === 'device-fault' ? (
        <Banner tone="bad" title={t('softphone.audio.failed.title')} text={t('softphone.audio.failed.generic')} testId="softphone-device-fault" />
      ) : null}

      {conference ? <ConferenceCard conference={conference} now={state.now} /> : null}

      {holder ? <ConsultationSection held={holder} consult={consultLeg} controller={controller} nameOf={legName} /> : null}

      {other && !conference ? (
        <section class="sp-other-leg" data-testid="softphone-other-leg">
          <Avatar name={legName(other)} size="sm" number={legNumber(other)} />
          <span class="sp-other-state">{other.phase === 'held' ? t('softphone.onHold') : t('softphone.call.leg.active')}</span>
          <strong>{legName(other)}</strong>
          {other.displayName ? (
            <span class="mono" data-testid="softphone-other-number">
              {displayNumber(other.remote)}
            </span>
          ) : null}
          <span class="mono">{duration(elapsed(state, other))}</span>
          {!consulting ? (
            <button type="button" class="pm-btn pm-btn--tonal" data-testid="softphone-swap" onClick={() => void controller.swap().catch(() => undefined)}>
              {t('softphone.call.swap')}
            </button>
          ) : null}
          {controller.mergeOffered ? (
            <button type="button" class="pm-btn pm-btn--tonal" data-testid="softphone-merge" onClick={() => void controller.merge()}>
              {t('softphone.call.merge')}
            </button>
          ) : null}
          <button type="button" class="pm-btn pm-btn--ghost" data-testid="softphone-other-end" onClick={() => void controller.hangup(other.id)}>
            {t('softphone.call.end')}
          </button>
        </section>
      ) : null}

      {transcriptState(assistant, assistantPreference, { id: leg.id, remoteName: title, locale, phase: leg.phase }) === 'failed' ? (
        <Banner tone="warn" glyph="alert" text={t('sp.ai.unavailable.callSafe')} testId="softphone-assistant-panel" />
      ) : null}

      </div>

      <div class="sp-call-foot">
      <div class="sp-dock" data-testid="softphone-dock">
        <DockButton
          label={leg.muted ? t('sp.active.unmute') : t('sp.active.mute')}
          glyph={leg.muted ? 'micOff' : 'mic'}
          keyHint="Alt+M"
          pressed={leg.muted}
          disabled={dialling}
          testId="softphone-mute"
          onPress={() => void controller.toggleMute(leg.id).catch(() => undefined)}
        />
        <DockButton label={t('sp.active.audio')} glyph="speaker" disabled={dialling} testId="softphone-audio" onPress={() => setSheet('route')} />
        <DockButton label={t('sp.active.keypad')} glyph="keypad" keyHint="K" disabled={dialling || held} testId="softphone-dtmf" onPress={() => setSheet('dtmf')} />
        {conference ? null : (
        <DockButton
          label={held ? t('sp.active.resume') : t('sp.active.hold')}
          glyph={held ? 'play' : 'pause'}
          keyHint="Alt+H"
          pressed={held}
          warn={held}
          disabled={dialling || consulting}
          testId="softphone-hold"
          onPress={() => void controller.toggleHold(leg.id).catch(() => undefined)}
        />
        )}
        {conference ? null : (
          <DockButton label={t('sp.active.addCall')} glyph="addCall" keyHint="A" disabled={dialling || consulting || twoLegs} testId="softphone-add-call" onPress={() => setSheet('add')} />
        )}
        {conference ? null : (
          <DockButton label={t('sp.active.transfer')} glyph="transfer" keyHint="T" disabled={dialling || consulting} testId="softphone-transfer" onPress={() => setSheet('transfer')} />
        )}
      </div>
      <HangupButton label={dialling ? t('sp.active.cancelDial') : t('sp.active.end')} onPress={hangup} />
      </div>

      {sheet === 'transfer' && !conference ? <TransferSheet leg={leg} name={title} excluded={remotes} controller={controller} onClose={() => setSheet(null)} /> : null}
      {sheet === 'add' && !conference ? <AddCallSheet excluded={remotes} controller={controller} onClose={() => setSheet(null)} /> : null}
      {sheet === 'route' ? <AudioRouteSheet bridge={controller.bridge} onClose={() => setSheet(null)} /> : null}
      {sheet === 'dtmf' ? (
        <Sheet
          title={t('softphone.dtmf')}
          testId="softphone-dtmf-sheet"
          onClose={() => {
            setSheet(null);
            setEcho('');
          }}
        >
          <p class="sp-dtmf-echo mono" data-testid="softphone-dtmf-echo">
            {echo}
          </p>
          <Keypad
            compact
            onDigit={(digit) => {
              setEcho((e) => (e + digit).slice(-18));
              void controller.sendDtmf(leg.id, digit).catch(() => undefined);
            }}
          />
        </Sheet>
      ) : null}
    </main>
  );
}

function micPlatform(): 'mac' | 'windows' | 'other' {
  const text = navigator.platform || navigator.userAgent;
  return text.includes('Mac') ? 'mac' : text.includes('Win') ? 'windows' : 'other';
}

export function MicBlockedScreen({ controller }: { controller: CallController }) {
  const { t } = useLocale();
  const state = useCalls(controller);
  const block = state.micBlock;
  if (!block) return null;
  const platform = micPlatform();
  const steps = t(platform === 'mac' ? 'sp.mic.steps.mac' : platform === 'windows' ? 'sp.mic.steps.windows' : 'sp.mic.steps.other', { app: t('sp.brand.appName') });
  const retry = () => void (block.action === 'dial' ? controller.dial(block.target, block.name) : controller.answer(block.id));
  return (
    <main class="sp-content" data-testid="softphone-mic-blocked">
      <StatePanel
        glyph="micOff"
        tone="bad"
        title={t('softphone.mic.title')}
        body={steps}
        meta={block.action === 'answer' ? t('sp.mic.clears') : null}
        actions={
          <>
            <button type="button" class="pm-btn pm-btn--primary" data-testid="softphone-mic-retry" onClick={retry}>
              {t('softphone.mic.retry')}
            </button>
            {block.action === 'answer' ? (
              <button
                type="button"
                class="pm-btn pm-btn--tonal"
                onClick={() => {
                  void controller.decline(block.id).then(() => controller.dismissMicBlock());
                }}
              >
                {t('softphone.decline')}
              </button>
            ) : (
              <button type="button" class="pm-btn pm-btn--tonal" data-testid="softphone-mic-cancel" onClick={() => controller.dismissMicBlock()}>
                {t('softphone.dialer.cancel')}
              </button>
            )}
          </>
        }
      />
    </main>
  );
}
