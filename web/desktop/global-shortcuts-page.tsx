// The global-shortcuts settings page: the five bindings, recording a new one from the keys the user
// presses, and the window preferences below them.
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { desktopHost } from '../app/desktop-host';
import { ShortcutBindingError } from '../app/desktop-events';
import { Icon } from '../app/icons';
import { useToasts } from '../app/toasts';
import { Banner } from '../app/ui';
import { useLocale } from '../app/locale-context';
import {
  duplicateOf,
  hasModifier,
  isMac,
  readBindings,
  recordAccelerator,
  SHORTCUT_ACTIONS,
  showAccelerator,
  speakAccelerator,
  type ShortcutAction,
  type ShortcutBinding,
} from './accelerator-keys';
import { WindowPrefs } from './window-prefs';

const LABELS: Record<ShortcutAction, string> = {
  answer: 'sp.settings.shortcuts.action.answer',
  end: 'sp.settings.shortcuts.action.hangup',
  mute: 'sp.settings.shortcuts.action.mute',
  hold: 'softphone.hold',
  transfer: 'softphone.transfer',
};

type RowErrorKind = 'NoModifier' | 'Duplicate' | 'Conflict' | 'Invalid' | 'Unsupported' | 'Failed';
interface RowError {
  action: ShortcutAction;
  kind: RowErrorKind;
  keys: string;
  other: ShortcutAction | null;
}

const ERROR_KEYS: Record<RowErrorKind, string> = {
  NoModifier: 'sp.settings.shortcuts.needModifier',
  Duplicate: 'sp.settings.shortcuts.duplicate',
  Conflict: 'sp.settings.shortcuts.conflict',
  Invalid: 'sp.settings.shortcuts.invalid',
  Unsupported: 'sp.settings.shortcuts.unsupported',
  Failed: 'sp.settings.shortcuts.failed',
};

export function GlobalShortcutsPage() {
  const { t } = useLocale();
  const toasts = useToasts();
  const mac = isMac();
  const [bindings, setBindings] = useState<ShortcutBinding[] | null>(null);
  const [recording, setRecording] = useState<ShortcutAction | null>(null);
  const [rowError, setRowError] = useState<RowError | null>(null);

  const reread = () =>
    desktopHost
      .globalShortcuts()
      .then((list) => setBindings(readBindings(list)))
      .catch(() => setBindings([]));
  useEffect(() => void reread(), []);

  const save = async (action: ShortcutAction, accelerator: string) => {
    const keys = showAccelerator(accelerator, mac);
    const fail = (kind: RowErrorKind, other: ShortcutAction | null = null) => setRowError({ action, kind, keys, other });
    if (!hasModifier(accelerator)) return fail('NoModifier');
    const other = duplicateOf(bindings ?? [], action, accelerator);
    if (other) return fail('Duplicate', other);
    try {
      await desktopHost.setGlobalShortcut(action, accelerator);
      setRowError(null);
      toasts.success(t('sp.settings.shortcuts.saved'));
    } catch (failure) {
      fail(failure instanceof ShortcutBindingError ? failure.kind : 'Failed');
    }
    await reread();
  };

  // While recording, the page has every key press first; Escape stops without a change. The
  // listener is in place as the row shows recording (a layout effect, not one after the next
  // frame), so a key pressed right after the click is not lost.
  useLayoutEffect(() => {
    if (recording === null) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === 'Escape') {
        setRecording(null);
        return;
      }
      const accelerator = recordAccelerator(e);
      if (accelerator === null) return;
      setRecording(null);
      void save(recording, accelerator);
    };
    window.addEventListener('keydown', onKey, { capture: true });
    return () => window.removeEventListener('keydown', onKey, { capture: true });
  }, [recording, bindings]);

  const errorText = (e: RowError) => t(ERROR_KEYS[e.kind], { keys: e.keys, action: e.other ? t(LABELS[e.other]) : '' });

  return (
    <div class="sp-shortcuts-page">
      <p class="sp-field-hint">{t('sp.settings.shortcuts.sub')}</p>
      {bindings !== null && bindings.length === 0 ? <Banner tone="warn" text={t('sp.settings.shortcuts.unsupported', { keys: '' })} testId="desktop-shortcuts-unsupported" /> : null}
      <ul class="pm-menu" data-testid="desktop-global-shortcuts">
        {SHORTCUT_ACTIONS.map((action) => {
          const binding = bindings?.find((b) => b.action === action) ?? null;
          const label = t(LABELS[action]);
          const accelerator = binding?.accelerator ?? null;
          const alert = rowError?.action === action ? errorText(rowError) : binding?.error && accelerator ? t('sp.settings.shortcuts.inactive', { keys: showAccelerator(accelerator, mac) }) : null;
          return (
            <li key={action} class="sp-shortcut-row" data-testid={`desktop-shortcut-${action}`}>
              <span class="sp-shortcut-text">
                <span>{label}</span>
                {alert ? (
                  <span class="sp-shortcut-error" role="alert" data-testid={`desktop-shortcut-error-${action}`}>
                    {alert}
                  </span>
                ) : null}
              </span>
              {recording === action ? (
                <span class="sp-shortcut-keys">
                  <span data-testid="desktop-shortcut-recording">{t('sp.settings.shortcuts.recording')}</span>
                  <button type="button" class="pm-btn pm-btn--ghost" onClick={() => setRecording(null)}>
                    {t('sp.settings.shortcuts.cancel')}
                  </button>
                </span>
              ) : (
                <span class="sp-shortcut-keys">
                  {accelerator ? (
                    <kbd class="sp-keycap" aria-label={speakAccelerator(accelerator, mac, t)} data-testid={`desktop-shortcut-keys-${action}`}>
                      {showAccelerator(accelerator, mac)}
                    </kbd>
                  ) : (
                    <span class="sp-shortcut-none">{t('sp.settings.shortcuts.none')}</span>
                  )}
                  <button
                    type="button"
                    class="pm-btn pm-btn--ghost"
                    data-testid={`desktop-shortcut-change-${action}`}
                    aria-label={`${t('sp.settings.shortcuts.record')}: ${label}`}
                    title={t('sp.settings.shortcuts.record')}
                    onClick={() => {
                      setRowError(null);
                      setRecording(action);
                    }}
                  >
                    <Icon name="keypad" size={16} />
                  </button>
                  {accelerator ? (
                    <button
                      type="button"
                      class="pm-btn pm-btn--ghost"
                      data-testid={`desktop-shortcut-clear-${action}`}
                      aria-label={`${t('sp.settings.shortcuts.clear')}: ${label}`}
                      title={`${t('sp.settings.shortcuts.clear')}: ${label}`}
                      onClick={() => void desktopHost.clearGlobalShortcut(action).catch(() => undefined).then(reread)}
                    >
                      <Icon name="close" size={16} />
                    </button>
                  ) : null}
                </span>
              )}
            </li>
          );
        })}
      </ul>
      <WindowPrefs />
    </div>
  );
}
