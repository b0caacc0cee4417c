// The window part of the global-shortcuts page: keeping the strip on top, closing to the tray and
// starting at sign-in.
import { useEffect, useState } from 'preact/hooks';
import { desktopFacade, desktopHost } from '../app/desktop-host';
import { readLocal, writeLocal } from '../app/local-store';
import { Banner } from '../app/ui';
import { useLocale } from '../app/locale-context';
import { SwitchRow } from '../app/switch-row';
import { readMiniOnTop } from './window-chrome';
import { MINI_ON_TOP_KEY } from '../app/storage-keys';

/** The start-at-sign-in text for the platform; none where the system has no such item. */
export function launchAtLoginKey(platform: string | null): string | null {
  if (platform === 'windows') return 'sp.settings.window.launchAtLogin';
  if (platform === 'macos') return 'sp.settings.window.launchAtLoginMac';
  if (platform === 'linux') return 'sp.settings.window.launchAtLoginOther';
  return null;
}

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

export function WindowPrefs() {
  const { t } = useLocale();
  const [miniOnTop, setMiniOnTop] = useState(() => readMiniOnTop(readLocal(MINI_ON_TOP_KEY)));
  const [closeToTray, setCloseToTray] = useState<boolean | null>(null);
  const [launch, setLaunch] = useState<boolean | null>(null);
  const [launchError, setLaunchError] = useState(false);
  const [platform, setPlatform] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    void desktopHost
      .prefs()
      .then((p) => alive && setCloseToTray(obj(p)?.closeToTray === true))
      .catch(() => undefined);
    void desktopHost
      .launchAtLogin()
      .then((on) => alive && setLaunch(on === true))
      .catch(() => {
        if (!alive) return;
        setLaunch(false);
        setLaunchError(true);
      });
    void desktopHost
      .info()
      .then((info) => {
        const word = obj(info)?.platform;
        if (alive && typeof word === 'string') setPlatform(word);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);

  const launchKey = launchAtLoginKey(platform);
  return (
    <>
      <ul class="pm-menu sp-card">
        <li>
          <SwitchRow
            label={t('sp.settings.shortcuts.keepOnTop')}
            testId="desktop-mini-on-top"
            checked={miniOnTop}
            onChange={(v) => {
              setMiniOnTop(v);
              writeLocal(MINI_ON_TOP_KEY, v ? 'on' : 'off');
              void desktopFacade.setAlwaysOnTop(v);
            }}
          />
        </li>
      </ul>
      {closeToTray !== null ? (
        <ul class="pm-menu sp-card" data-testid="desktop-window-prefs">
          <li>
            {platform === 'macos' ? (
              <p class="sp-field-hint">{t('sp.settings.window.macHint')}</p>
            ) : (
              <SwitchRow
                label={t('sp.settings.window.closeToTray')}
                testId="desktop-close-to-tray"
                checked={closeToTray}
                onChange={(v) => {
                  const before = closeToTray;
                  setCloseToTray(v);
                  void desktopHost.setCloseToTray(v).catch(() => setCloseToTray(before));
                }}
              />
            )}
          </li>
          {launchError ? (
            <li>
              <Banner tone="warn" text={t('sp.settings.window.launchError')} testId="desktop-launch-error" />
            </li>
          ) : null}
          {launchKey && launch !== null ? (
            <li>
              <SwitchRow
                label={t(launchKey)}
                testId="desktop-launch-at-login"
                checked={launch}
                onChange={(v) => {
                  setLaunch(v);
                  setLaunchError(false);
                  void desktopHost
                    .setLaunchAtLogin(v)
                    .then((now) => setLaunch(now === true))
                    .catch(() => {
                      setLaunch(!v);
                      setLaunchError(true);
                    });
                }}
              />
            </li>
          ) : null}
        </ul>
      ) : null}
    </>
  );
}
