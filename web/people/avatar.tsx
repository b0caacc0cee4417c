// A round avatar with initials, or a person glyph when the name is a number.
import { Icon } from '../app/icons';
import { useLocale } from '../i18n/locale-context';
import { initial, initials } from './format';

export function Avatar({ name, size = 36 }: { name: string; size?: number }) {
  const { locale } = useLocale();
  const letters = initial(name, locale) !== null && !/[0-9]/.test(name) ? initials(name, locale) : null;
  return (
    <span class="pp-avatar" style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true">
      {letters ?? <Icon name="user" size={Math.round(size / 2)} />}
    </span>
  );
}
