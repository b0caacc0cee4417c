// The collapsed call strip: the whole window while the user has put the call out of the way —
// who, how long and how it sounds, with mute, hold, end and expand. The strip is the drag handle.
import { currentLeg, type CallController } from '../calls/call-controller';
import { CallIcon } from '../app/call-icons';
import { callLine, elapsed, legName, legNumber } from '../calls/in-call-screen';
import { useCalls } from '../calls/use-calls';
import { useLocale } from '../app/locale-context';
import { Avatar } from '../people/avatar';
import { duration } from '../people/format';
import { startWindowDrag } from './window-drag';
import type { WindowChrome } from './window-chrome';

function StripButton(props: { name: string; glyph: string; keys: string; testId: string; pressed?: boolean; disabled?: boolean; tone?: 'end' | 'hold'; onPress: () => void }) {
  return (
    <button
      type="button"
      class={props.tone ? `pm-strip-btn pm-strip-btn--${props.tone}` : 'pm-strip-btn'}
      aria-label={props.name}
      title={props.name}
      aria-keyshortcuts={props.keys}
      aria-pressed={props.pressed}
      disabled={props.disabled}
      data-testid={props.testId}
      onClick={props.onPress}
    >
      <CallIcon name={props.glyph} size={16} />
    </button>
  );
}

export function CallStrip(props: { calls: CallController; chrome: WindowChrome }) {
  const { t } = useLocale();
  const state = useCalls(props.calls);
  const leg = currentLeg(state);
  if (!leg) return null;
  const calls = props.calls;
  const dialling = leg.phase === 'dialing';
  const held = leg.phase === 'held';
  const { line } = callLine(state, leg);
  const name = legName(leg);
  const time = dialling || leg.answeredAt === null ? '--:--' : duration(elapsed(state, leg));
  return (
    <section class="pm-strip" aria-label={t('softphone.activeCall')} data-testid="softphone-strip" data-phase={leg.phase} onPointerDown={(e) => startWindowDrag(e)}>
      <span class="pm-strip-face">
        <Avatar name={name} size="md" ring={dialling} number={legNumber(leg)} />
      </span>
      <span class="pm-strip-text">
        <strong class="pm-strip-name" data-testid="strip-name">
          {name}
        </strong>
        <span class={`pm-strip-line pm-strip-line--${line.tone}`} data-tone={line.tone} data-testid="strip-line">
          <span class="pm-strip-dot" aria-hidden="true" />
          <span class="pm-strip-time mono" role="timer" aria-live="off" data-testid="strip-time">
            {time}
          </span>
          {' · '}
          <span class="pm-strip-word">{t(line.key)}</span>
        </span>
      </span>
      <span class="pm-strip-controls">
        <StripButton
          name={leg.muted ? t('sp.active.unmute') : t('sp.active.mute')}
          glyph={leg.muted ? 'micOff' : 'mic'}
          keys="Alt+M"
          pressed={leg.muted}
          disabled={dialling}
          testId="strip-mute"
          onPress={() => void calls.toggleMute(leg.id).catch(() => undefined)}
        />
        <StripButton
          name={held ? t('sp.active.resume') : t('sp.active.hold')}
          glyph={held ? 'play' : 'pause'}
          keys="Alt+H"
          pressed={held}
          disabled={dialling}
          tone={held ? 'hold' : undefined}
          testId="strip-hold"
          onPress={() => void calls.toggleHold(leg.id).catch(() => undefined)}
        />
        <StripButton name={dialling ? t('sp.active.cancelDial') : t('sp.active.end')} glyph="hangup" keys="Alt+E" tone="end" testId="strip-end" onPress={() => void calls.hangup(leg.id)} />
        <StripButton name={t('sp.desktop.expand')} glyph="chevronUp" keys="Alt+ArrowUp" testId="strip-expand" onPress={() => props.chrome.expand()} />
      </span>
    </section>
  );
}
