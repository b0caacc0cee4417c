// A round avatar: a photo, else initials or a person glyph on the department colour, with an
// optional presence ring and badge and the ringing animation.
import { useEffect, useState } from 'preact/hooks';
import { Icon } from '../app/icons';
import { useLocale } from '../app/locale-context';
import { avatarPixels, BADGE_GLYPH, badgePixels, faceColour, faceLetters, type AvatarSize } from './avatar-face';
import { companyDirectory } from './company-directory';
import { PRESENCE_LABEL } from './presence-icon';
import type { DisplayPresence } from './presence';

export interface AvatarProps {
  name: string;
  size?: AvatarSize | number;
  presence?: DisplayPresence | null;
  ring?: boolean;
  /** Looks up the directory entry (its department colour, user id and photo). */
  number?: string | null;
  photo?: string | null;
  department?: { color: string } | null;
}

export function Avatar({ name, size = 36, presence = null, ring = false, number = null, photo = null, department = null }: AvatarProps) {
  const { t, locale } = useLocale();
  const px = avatarPixels(size);
  const entry = number ? companyDirectory.entryOf(number) : null;
  const dept = department ?? (number ? companyDirectory.departmentOf(number) : null);
  const picture = photo ?? (number ? companyDirectory.photoOf(number) : null);
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => setFailed(null), [picture]);
  const colour = faceColour(name, { userId: entry?.userId ?? null, departmentColour: dept?.color ?? null });
  const letters = faceLetters(name);
  const shown = picture && failed !== picture ? picture : null;
  const face = (
    <span
      class={`pp-avatar pp-avatar--${colour}${ring ? ' pp-avatar--ringing' : ''}${presence ? ` pp-avatar--presence pp-avatar--${presence}` : ''}`}
      style={{ width: `${px}px`, height: `${px}px`, fontSize: `${Math.max(10, Math.round(px * 0.38))}px` }}
      data-colour={colour}
      aria-hidden="true"
    >
      {shown ? (
        <img class="pp-photo" src={shown} alt="" width={px} height={px} onError={() => setFailed(shown)} />
      ) : letters !== null ? (
        letters.toLocaleUpperCase(locale)
      ) : (
        <Icon name="user" size={Math.round(px * 0.46)} />
      )}
    </span>
  );
  if (!presence) return face;
  const badge = badgePixels(px);
  const glyph = BADGE_GLYPH[presence];
  return (
    <span class="pp-avatar-wrap" title={t(PRESENCE_LABEL[presence])} data-presence={presence}>
      {face}
      <span class={`pp-avatar-presence oui-presence--${presence}`} style={{ width: `${badge}px`, height: `${badge}px` }} aria-hidden="true">
        {glyph ? <Icon name={glyph} size={Math.round(badge * 0.7)} /> : null}
      </span>
    </span>
  );
}
