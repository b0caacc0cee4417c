// The tray record the main window pushes to the host, and the tray menu's items.
import type { SeatState } from '../session/registration-rules';

export interface TrayLabels {
  status: string;
  tooltip: string;
  show: string;
  mini: string;
  answer: string;
  end: string;
  mute: string;
  quit: string;
  tone: 'ok' | 'warn' | 'bad' | 'idle';
  ringing: boolean;
  inCall: boolean;
}

type T = (key: string, values?: Record<string, string | number>) => string;

/** `seat` is the registration's seat state without the call flags (registered, dnd, connecting, failed, offline). */
export function trayLabels(t: T, seat: SeatState, ringing: boolean, inCall: boolean): TrayLabels {
  const registered = seat === 'registered' || seat === 'dnd';
  const status = ringing ? t('sp.tray.statusRinging') : inCall ? t('sp.tray.statusCall') : registered ? t('softphone.registered') : t('softphone.unregistered');
  const tone = ringing || seat === 'connecting' ? 'warn' : inCall || registered ? 'ok' : seat === 'failed' || seat === 'offline' ? 'bad' : 'idle';
  return {
    status,
    tooltip: t('sp.tray.tooltip'),
    show: t('sp.tray.show'),
    mini: t('sp.tray.mini'),
    answer: t('softphone.answer'),
    end: t('softphone.hangup'),
    mute: t('softphone.mute'),
    quit: t('sp.tray.quit'),
    tone,
    ringing,
    inCall,
  };
}

export type TrayItemId = 'show' | 'mini' | 'answer' | 'end' | 'mute' | 'quit';
export type TrayEntry = { id: TrayItemId; label: string; enabled: boolean } | { separator: true };

export function trayItems(r: TrayLabels): TrayEntry[] {
  return [
    { id: 'show', label: r.show, enabled: true },
    { id: 'mini', label: r.mini, enabled: r.inCall },
    { separator: true },
    { id: 'answer', label: r.answer, enabled: r.ringing },
    { id: 'end', label: r.end, enabled: r.inCall || r.ringing },
    { id: 'mute', label: r.mute, enabled: r.inCall },
    { separator: true },
    { id: 'quit', label: r.quit, enabled: true },
  ];
}

export function readTrayLabels(value: unknown): TrayLabels | null {
  if (!value || typeof value !== 'object') return null;
  const r = value as Record<string, unknown>;
  const texts = ['status', 'tooltip', 'show', 'mini', 'answer', 'end', 'mute', 'quit', 'tone'];
  if (!texts.every((k) => typeof r[k] === 'string') || typeof r.ringing !== 'boolean' || typeof r.inCall !== 'boolean') return null;
  return r as unknown as TrayLabels;
}

/** The next enabled item from `from` in the direction, wrapping round; -1 when none is enabled. */
export function nextEnabled(enabled: boolean[], from: number, step: 1 | -1): number {
  const n = enabled.length;
  for (let i = 1; i <= n; i += 1) {
    const k = (((from + step * i) % n) + n) % n;
    if (enabled[k]) return k;
  }
  return -1;
}
