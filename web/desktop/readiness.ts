// Whether calls can reach the user: the four checks the profile chip and the settings show, and
// the chip's presence, which follows the seat and the user's own status.
import type { DisplayPresence } from '../people/presence';
import type { SeatState } from '../session/registration-rules';
import type { OwnStatus } from './own-status';

export type CheckId = 'registration' | 'network' | 'notifications' | 'microphone';
export type CheckFix = 'retry' | 'notifications' | 'microphone' | null;

export interface ReadinessCheck {
  id: CheckId;
  ok: boolean;
  fix: CheckFix;
}

export function readinessChecks(input: { registered: boolean; online: boolean; notificationsPermitted: boolean; microphoneBlocked: boolean }): ReadinessCheck[] {
  return [
    { id: 'registration', ok: input.registered, fix: input.registered ? null : 'retry' },
    { id: 'network', ok: input.online, fix: null },
    { id: 'notifications', ok: input.notificationsPermitted, fix: input.notificationsPermitted ? null : 'notifications' },
    { id: 'microphone', ok: !input.microphoneBlocked, fix: input.microphoneBlocked ? 'microphone' : null },
  ];
}

export function checksSummary(checks: readonly ReadinessCheck[]): { passing: number; total: number; failing: number; allOk: boolean } {
  const passing = checks.filter((c) => c.ok).length;
  return { passing, total: checks.length, failing: checks.length - passing, allOk: passing === checks.length };
}

/** The chip's dot: none while every check passes; danger when calls cannot connect at all. */
export function readinessDot(checks: readonly ReadinessCheck[]): 'danger' | 'warn' | null {
  if (checks.every((c) => c.ok)) return null;
  return checks.some((c) => !c.ok && (c.id === 'registration' || c.id === 'network')) ? 'danger' : 'warn';
}

export function profilePresence(seat: SeatState, own: OwnStatus | null): DisplayPresence {
  if (seat === 'connecting' || seat === 'failed') return 'offline';
  if (seat === 'registered' && (own === 'away' || own === 'lunch' || own === 'business_trip')) return 'away';
  return seat;
}
