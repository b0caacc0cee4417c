// The round button at the top of the tab pages: the user's face with their presence badge, and a
// dot when something keeps calls from reaching them.
import type { SessionState } from '../session/session-controller';
import { currentLeg, incomingLeg, type CallController } from '../calls/call-controller';
import { useCalls } from '../calls/use-calls';
import { useLocale } from '../app/locale-context';
import { Avatar } from '../people/avatar';
import { PRESENCE_LABEL, PresenceIcon } from '../people/presence-icon';
import { seatState } from '../session/registration-rules';
import { profilePresence, readinessChecks, readinessDot } from './readiness';
import type { SeatController } from './seat-controller';

export function ProfileChip(props: { name: string; session: SessionState; calls: CallController; seat: SeatController; notificationsPermitted: boolean; onOpen: () => void }) {
  const { t } = useLocale();
  const calls = useCalls(props.calls);
  const registered = props.session.conn.kind === 'registered';
  const seat = seatState(props.session.conn, props.session.online, incomingLeg(calls) !== null, currentLeg(calls) !== null, props.seat.dnd);
  const presence = profilePresence(seat, props.seat.state.ownStatus?.status ?? null);
  const dot = readinessDot(readinessChecks({ registered, online: props.session.online, notificationsPermitted: props.notificationsPermitted, microphoneBlocked: calls.micBlock !== null }));
  const label = t('sp.header.profile.a11y', { status: t(PRESENCE_LABEL[presence]) });
  return (
    <button type="button" class="pm-profile-btn" aria-label={label} title={label} data-testid="softphone-profile" data-presence={presence} onClick={props.onOpen}>
      <Avatar name={props.name} size={36} />
      <span class="pm-profile-badge">
        <PresenceIcon word={presence} decorative />
      </span>
      {dot ? <span class={`pm-ready pm-ready--${dot}`} data-testid="softphone-ready-dot" aria-hidden="true" /> : null}
    </button>
  );
}
