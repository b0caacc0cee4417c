// What the page does from module evaluation to the first drawn screen.
import { render } from 'preact';
import { useEffect, useMemo } from 'preact/hooks';
import { CallController } from '../calls/call-controller';
import { installQualityForwarder } from '../calls/quality-report';
import { installLabHooks } from '../calls/lab-hooks';
import { ToastView } from '../desktop/toast-view';
import { TrayMenuView } from '../desktop/tray-menu-view';
import { LocaleProvider, useLocale } from '../app/locale-context';
import { TABLES } from '../i18n/text';
import { readStoredDevice } from '../session/device-record';
import { refreshDeviceSession } from '../session/refresh';
import { SessionController } from '../session/session-controller';
import { applyTheme, isTheme, readTheme } from '../app/theme';
import { apiBase, setApiBase } from '../app/api-base';
import { hostBridge } from '../app/host-bridge-contract';
import { bridgeFallbackFetch, tokenReplayFetch } from '../app/fetch-layers';
import { hostMode, installLabHandle, nativeInvoke } from '../app/host-handle';
import { Icon } from '../app/icons';
import { createLabHost, labHostWanted } from './lab-host';
import { readLocal, writeLocal } from '../app/local-store';
import { MainShell } from './main-shell';
import { appClasses } from '../app/platform-class';
import { installSecureStore, readLegacyToken, SecureSessionStore } from '../app/secure-session-store';
import { createSoftphoneBridge } from '../app/softphone-bridge';
import { ToastHost } from '../app/toasts';
import { ProductFooter } from '../app/ui';
import { installSelectAllGuard } from '../app/select-all';
import { LOCALE_KEY, THEME_KEY } from '../app/storage-keys';

export type View = 'toast' | 'traymenu' | 'unavailable' | 'main';

/** The window router: URL first, then the window label, then the host mode. */
export function routeView(search: string, label: string | null, mode: string): View {
  const params = new URLSearchParams(search);
  if (params.get('view') === 'toast' || params.get('window') === 'toast' || label === 'toast') return 'toast';
  if (params.get('window') === 'traymenu' || label === 'traymenu') return 'traymenu';
  if (mode === 'unavailable') return 'unavailable';
  return 'main';
}

function copyUrlParameters(search: string): void {
  const params = new URLSearchParams(search);
  const theme = params.get('sp_theme');
  if (isTheme(theme)) writeLocal(THEME_KEY, theme);
  const locale = params.get('sp_locale');
  if (locale === 'en' || locale === 'pt-BR') writeLocal(LOCALE_KEY, locale);
}

function installFetchLayers(): void {
  const page = globalThis.fetch.bind(globalThis);
  let below = page;
  if (hostBridge()) below = bridgeFallbackFetch(page, nativeInvoke());
  const record = readStoredDevice();
  if (record?.base) setApiBase(record.base);
  globalThis.fetch = tokenReplayFetch(below, {
    storedAccessToken: () => readStoredDevice()?.session.accessToken ?? null,
    legacyToken: () => readLegacyToken(),
    refresh: async () => {
      const result = await refreshDeviceSession(below);
      return result.ok ? { ok: true, accessToken: result.session.accessToken } : { ok: false, rejected: result.rejected };
    },
  });
}

function WebUnavailable() {
  const { t } = useLocale();
  return (
    <main class="sp-signin sp-enter" data-testid="softphone-web-unavailable">
      <section class="sp-notice sp-notice--info">
        <Icon name="phone" size={28} />
        <h1 class="sp-notice-title">{t('softphone.web.title')}</h1>
        <p class="sp-notice-body">{t('softphone.web.body')}</p>
        <a class="sp-btn sp-btn--primary" data-testid="softphone-web-open-pbx" href="/">
          {t('softphone.web.openPbx')}
        </a>
      </section>
      <ProductFooter variant="signin" />
    </main>
  );
}

function MainView() {
  const { controller, calls } = useMemo(() => {
    const bridge = hostBridge() ? createSoftphoneBridge() : null;
    const timers = {
      now: () => Date.now(),
      setTimeout: (fn: () => void, ms: number) => globalThis.setTimeout(fn, ms),
      clearTimeout: (h: unknown) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
    };
    let session: SessionController | null = null;
    const callHalf = new CallController(bridge, {
      ...timers,
      provisioning: () => (session?.state.prov as Record<string, unknown> | null) ?? null,
      token: () => session?.state.token ?? null,
    });
    session = new SessionController(bridge, {
      ...timers,
      fetch: (i, n) => globalThis.fetch(i, n),
      isOnline: () => navigator.onLine,
      win: window,
      hasCalls: () => callHalf.hasCalls(),
      hangupAll: () => callHalf.hangupAll(),
    });
    return { controller: session, calls: callHalf };
  }, []);
  useEffect(() => controller.start(), [controller]);
  useEffect(() => installLabHooks(window, calls), [calls]);
  useEffect(() => {
    calls.start();
    installQualityForwarder();
    return () => calls.dispose();
  }, [calls]);
  return <MainShell controller={controller} calls={calls} />;
}

function Router() {
  const view = routeView(location.search, hostBridge()?.label ?? null, hostMode());
  switch (view) {
    case 'toast':
      return <ToastView />;
    case 'traymenu':
      return <TrayMenuView />;
    case 'unavailable':
      return (
        <div class={appClasses()}>
          <WebUnavailable />
        </div>
      );
    default:
      return <MainView />;
  }
}

function showRetryScreen(root: HTMLElement, rerun: () => void): void {
  render(null, root);
  root.replaceChildren();
  const table = readLocal(LOCALE_KEY) === 'en' ? TABLES.en : TABLES['pt-BR'];
  const text = document.createElement('p');
  text.className = 'sp-retry-text';
  text.textContent = table['sp.session.openError'] ?? '';
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'pm-btn pm-btn--primary';
  button.textContent = table['sp.session.retry'] ?? '';
  button.addEventListener('click', () => {
    if (button.disabled) return;
    button.disabled = true;
    rerun();
  });
  const box = document.createElement('main');
  box.className = 'sp-retry';
  box.setAttribute('data-testid', 'session-retry');
  box.append(text, button);
  root.append(box);
}

export async function start(root: HTMLElement): Promise<void> {
  if (hostBridge()) {
    try {
      const store = new SecureSessionStore(nativeInvoke());
      await store.restore();
      installSecureStore(store);
    } catch {
      showRetryScreen(root, () => void start(root));
      return;
    }
  }
  root.replaceChildren();
  render(
    <LocaleProvider>
      <ToastHost>
        <Router />
      </ToastHost>
    </LocaleProvider>,
    root,
  );
}

export function startUp(): void {
  copyUrlParameters(location.search);
  installFetchLayers();
  if (labHostWanted(location.search, apiBase())) installLabHandle(createLabHost());
  applyTheme(readTheme());
  installSelectAllGuard();
  const root = document.getElementById('root');
  if (root) void start(root);
}
