// The quick-start sheet: the handful of call controls a new user meets first.
import { readLocal, writeLocal } from '../app/local-store';
import { Sheet } from '../app/sheet';
import { CallIcon } from '../app/call-icons';
import { useLocale } from '../app/locale-context';
import { QUICKSTART_PREFIX } from '../app/storage-keys';

const ITEMS: [string, string, string][] = [
  ['dial', 'keypad', 'adopt.quick.dial'],
  ['mute', 'micOff', 'softphone.mute'],
  ['hold', 'pause', 'softphone.hold'],
  ['transfer', 'transfer', 'softphone.transfer'],
  ['voicemail', 'voicemail', 'softphone.voicemail'],
  ['hangup', 'hangup', 'softphone.hangup'],
];

/**
 * Writes the extension's marker when it is missing and says whether it was: the sheet opens once
 * per extension, the first time the idle home screen shows for it.
 */
export function markQuickStartShown(extension: string): boolean {
  const key = `${QUICKSTART_PREFIX}-${extension}`;
  if (readLocal(key) === 'seen') return false;
  writeLocal(key, 'seen');
  return true;
}

export function QuickStartSheet({ onClose }: { onClose: () => void }) {
  const { t } = useLocale();
  return (
    <Sheet title={t('adopt.quick.title')} testId="quick-start-sheet" onClose={onClose}>
      <ul class="pm-menu" data-testid="quick-start-items">
        {ITEMS.map(([id, glyph, key]) => (
          <li key={id} class="pm-menu-row" data-item={id}>
            <span class="pm-tile pm-tile--accent">
              <CallIcon name={glyph} size={18} />
            </span>
            {t(key)}
          </li>
        ))}
      </ul>
      <div class="sp-sheet-actions">
        <button type="button" class="pm-btn pm-btn--primary pm-btn--block" data-testid="quick-start-done" onClick={onClose}>
          {t('adopt.quick.done')}
        </button>
      </div>
    </Sheet>
  );
}
