// The slim title bar the frameless main window draws: identity on the left (the drag handle) and
// collapse, pin, minimise and close on the right.
import { desktopFacade, desktopHost } from '../app/desktop-host';
import { BrandSymbol } from '../app/ui';
import { CallIcon } from '../app/call-icons';
import { useLocale } from '../app/locale-context';
import { startWindowDrag } from './window-drag';
import type { WindowChrome } from './window-chrome';

function BarButton(props: { name: string; glyph: string; testId: string; keys?: string; pressed?: boolean; close?: boolean; onPress: () => void }) {
  return (
    <button
      type="button"
      class={props.close ? 'pm-titlebar-btn pm-titlebar-btn--close' : 'pm-titlebar-btn'}
      aria-label={props.name}
      title={props.name}
      aria-keyshortcuts={props.keys}
      aria-pressed={props.pressed}
      data-testid={props.testId}
      onClick={props.onPress}
    >
      <CallIcon name={props.glyph} size={16} />
    </button>
  );
}

export function TitleBar(props: { chrome: WindowChrome | null; callCurrent: boolean }) {
  const { t } = useLocale();
  const chrome = props.chrome;
  return (
    <header class="pm-titlebar" data-testid="softphone-titlebar" onPointerDown={(e) => startWindowDrag(e)}>
      <span class="pm-titlebar-id">
        <BrandSymbol size={18} />
        <span class="pm-titlebar-name">{t('sp.brand.appName')}</span>
      </span>
      <span class="pm-titlebar-actions">
        {props.callCurrent && chrome ? (
          <BarButton name={t('sp.desktop.collapse')} glyph="chevronDown" keys="Alt+ArrowDown" testId="softphone-collapse" onPress={() => chrome.collapse(props.callCurrent)} />
        ) : null}
        {desktopHost.isNative() ? (
          <>
            {chrome ? <BarButton name={t('sp.desktop.pin')} glyph="pin" testId="softphone-pin" pressed={chrome.pinned} onPress={() => chrome.togglePin()} /> : null}
            <BarButton name={t('sp.desktop.minimize')} glyph="minus" testId="softphone-minimize" onPress={() => void desktopFacade.windowControl('minimize')} />
            <BarButton name={t('sp.desktop.closeWindow')} glyph="close" testId="softphone-close" close onPress={() => void desktopFacade.windowControl('close')} />
          </>
        ) : null}
      </span>
    </header>
  );
}
