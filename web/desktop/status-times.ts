// The end times offered for an own status: in 30 min, 1 h, 3 h, or at the end of the day.

export type UntilChip = '30' | '1h' | '3h' | 'eod';
export const UNTIL_CHIPS: readonly UntilChip[] = ['30', '1h', '3h', 'eod'];

const PRESSED_WITHIN_MS = 2 * 60_000;

/** The chip's time: now plus its minutes, or today's 23:59 local time (tomorrow's once passed). */
export function chipTime(chip: UntilChip, now: Date): Date {
  if (chip !== 'eod') return new Date(now.getTime() + { '30': 30, '1h': 60, '3h': 180 }[chip] * 60_000);
  const end = new Date(now);
  end.setHours(23, 59, 0, 0);
  if (end.getTime() <= now.getTime()) end.setDate(end.getDate() + 1);
  return end;
}

export function chipPressed(chip: UntilChip, until: string | null, now: Date): boolean {
  if (!until) return false;
  const at = Date.parse(until);
  return Number.isFinite(at) && Math.abs(at - chipTime(chip, now).getTime()) <= PRESSED_WITHIN_MS;
}

/** Two-digit hour and minute in the language. */
export function untilText(until: string, locale: string): string {
  const at = new Date(until);
  return Number.isFinite(at.getTime()) ? at.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' }) : '';
}
