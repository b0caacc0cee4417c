// What an avatar's face shows: initials or the person glyph, and the department colour behind it.
import { departmentColour, type DeptColour } from './department-colour';
import { initials } from './format';
import type { DisplayPresence } from './presence';

export const AVATAR_SIZES = { xs: 24, sm: 32, nav: 36, md: 46, lg: 56, hero: 72, jumbo: 112 } as const;
export type AvatarSize = keyof typeof AVATAR_SIZES;

export function avatarPixels(size: AvatarSize | number): number {
  return typeof size === 'number' ? size : AVATAR_SIZES[size];
}

/** Initials for a name, or null when the face shows the person glyph (a number, or any digit in it). */
export function faceLetters(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === '' || /^[+0-9*#]/.test(trimmed) || /[0-9]/.test(trimmed)) return null;
  return initials(trimmed);
}

/** The directory entry's department colour when it is a palette word, else the one its user id (or the name) picks. */
export function faceColour(name: string, entry: { userId?: string | null; departmentColour?: string | null } = {}): DeptColour {
  return departmentColour(entry.userId || name, entry.departmentColour ?? null);
}

/** The badge glyph drawn for a presence; ringing and offline show the coloured badge alone. */
export const BADGE_GLYPH: Record<DisplayPresence, string | null> = {
  registered: 'check',
  'on-call': 'phone',
  ringing: null,
  away: 'clock',
  dnd: 'moon',
  offline: null,
};

export function badgePixels(size: number): number {
  return Math.max(13, Math.round(size / 3));
}
