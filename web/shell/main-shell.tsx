// The main window's shell: signed-out view, onboarding, the tabs and their screens, sheets.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { CallArea, HomeTab, openShortcutsSheet, useCallSession } from './call-area';
import { currentLeg, incomingLeg } from '../calls/call-controller';
import { ConnectivityPage } from '../calls/connectivity-page';
import { AccountSheet, seatConnected, useAccountServerHost } from '../session/account-sheet';
import { AccountDetailsSheet } from '../session/account-details-sheet';
import { QuickStartSheet, markQuickStartShown } from '../session/quick-start-sheet';
import { seatState } from '../session/registration-rules';
import { profilePresence } from '../desktop/readiness';
import type { CallController } from '../calls/call-controller';
import { SeatController, type SeatToast } from '../desktop/seat-controller';
import { useNotificationPermission } from '../desktop/notification-permission';
import { ProfileChip } from '../desktop/profile-chip';
import { StatusSheet } from '../desktop/status-sheet';
import { TitleBar } from '../desktop/title-bar';
import { useWindowSurface } from '../desktop/use-window-surface';
import { WindowChrome } from '../desktop/window-chrome';
import { useSeat } from '../desktop/use-seat';
import { useLocale } from '../app/locale-context';
import { ProgressCard, ReadyCard, type OnboardingPhase } from '../session/onboarding';
import type { SessionController, TabId } from '../session/session-controller';
import { SignInScreen } from '../session/sign-in-screen';
import { useSession } from '../session/use-session';
import { RecentsScreen } from '../people/recents-screen';
import { useWideLayout } from './use-wide-layout';
import { recents } from '../people/recents-store';
import { useRecents } from '../people/use-recents';
import { voicemail } from '../people/voicemail-store';
import { queues } from '../more/queue-controller';
import { QueueSheet } from '../more/queue-sheet';
import { companyDirectory } from '../people/company-directory';
import { NewContactSheet } from '../people/new-contact-sheet';
import { ownContacts } from '../people/own-contacts';
import { people } from '../people/people-directory';
import type { PeopleSegment } from '../people/team-lists';
import { TeamScreen } from '../people/team-screen';
import { createSoftphoneBridge } from '../app/softphone-bridge';
import { hostHandle } from '../app/host-handle';
import { markOnce, PAGE_MARKS } from './page-timing';
import { readBrand } from '../i18n/text';
import { TabButton } from './tab-button';
import { hostBridge } from '../app/host-bridge-contract';
import { BUILD_VERSION } from '../app/build-config';
import { AssistantPage, MessagesPage } from '../more/chat-screen';
import { chats } from '../more/chat-store';
import { MeetingRoom } from '../more/meeting-room';
import { MeetingsList, ScheduleForm } from '../more/meetings-screen';
import { SettingsScreen, type SettingsView } from '../more/settings-screen';
import { AboutSheet } from '../more/about-sheet';
import { readinessChecks } from '../desktop/readiness';
import { updates } from '../more/update-state';
import { UpdateBanner } from '../more/update-views';
import { useUpdates } from '../more/use-updates';
import { apiBase } from '../app/api-base';
import { apiRequest } from '../app/api-request';
import {
  aiCacheText,
  deriveCapabilities,
  flagsInForce,
  readAiCache,
  readAiFlags,
  type AiFlags,
  type Capabilities,
} from '../app/capabilities';
import { desktopHost } from '../app/desktop-host';
import { readLocal, writeLocal } from '../app/local-store';
import { appClasses } from '../app/platform-class';
import { Sheet } from '../app/sheet';
import { useTextScale } from '../app/text-scale';
import { useToasts } from '../app/toasts';
import { Banner, TopBar } from '../app/ui';
import { useStore } from '../app/use-store';
import { AI_CAPABILITIES_KEY, SHOW_UNREGISTERED_KEY } from '../app/storage-keys';

const READY_DELAY = 1100;

/** The origin of a base; a page in same-origin mode has an empty base, which means its own. */
function originOf(base: string): string | null {
  try {
    return new URL(base, globalThis.location?.href).origin;
  } catch {
    return null;
  }
}
const NO_ROOM = { subscribe: () => () => undefined };

function useCapabilities(token: string | null): { caps: Capabilities; doc: unknown; ready: boolean } {
  const [state, setState] = useState<{ doc: unknown; ready: boolean }>({ doc: null, ready: false });
  // A refreshed token asks again but keeps the last answer meanwhile: blanking it would take
  // the offers (Add to contacts, voicemail, chats) away for as long as the answer takes.
  useEffect(() => {
    if (!token) {
      setState({ doc: null, ready: false });
      return;
    }
    let alive = true;
    void apiRequest(token, '/api/me/capabilities', {}, (body) => body).then((result) => {
      if (alive) setState({ doc: result.ok ? result.data : null, ready: true });
    });
    return () => {
      alive = false;
    };
  }, [token]);
  return { caps: useMemo(() => deriveCapabilities(state.doc), [state.doc]), doc: state.doc, ready: state.ready };
}

function useAiFlags(signedIn: boolean, prov: unknown, capsDoc: unknown): AiFlags {
  const [current, setCurrent] = useState(() => readAiCache(readLocal(AI_CAPABILITIES_KEY)));
  useEffect(() => {
    if (!signedIn) {
      writeLocal(AI_CAPABILITIES_KEY, null);
      setCurrent(null);
      return;
    }
    const found = readAiFlags([prov, capsDoc]);
    if (Object.keys(found).length === 0) return;
    writeLocal(AI_CAPABILITIES_KEY, aiCacheText(found));
    setCurrent(found);
  }, [signedIn, prov, capsDoc]);
  return signedIn ? flagsInForce(current) : flagsInForce(null);
}

/**
 * The launch link the host handed over and nobody has taken yet: the sign-in screen takes it,
 * or the shell drops it when it finds the user signed in. A link is never kept for later.
 */
function useLaunchLink(): [string | null, () => void] {
  const [link, setLink] = useState<string | null>(null);
  useEffect(() => {
    let remove: (() => void) | null = null;
    let alive = true;
    void desktopHost
      .takeLaunchLink()
      .then((value) => {
        if (alive && typeof value === 'string' && value !== '') setLink(value);
      })
      .catch(() => undefined);
    void desktopHost
      .onLaunchLink((value) => {
        setLink(value);
        // The host keeps the link for a page that was not listening yet; this one was, so the
        // host's copy goes, and a later start does not act on the same link again.
        void desktopHost.takeLaunchLink().catch(() => undefined);
      })
      .then((r) => {
        if (alive) remove = r;
        else r();
      });
    return () => {
      alive = false;
      remove?.();
    };
  }, []);
  return [link, () => setLink(null)];
}

const TABS: { id: TabId; glyph: string; key: string }[] = [
  { id: 'home', glyph: 'keypad', key: 'sp.tab.keypad' },
  { id: 'history', glyph: 'history', key: 'sp.tab.recents' },
  { id: 'contacts', glyph: 'users', key: 'sp.nav.team' },
  { id: 'chats', glyph: 'chats', key: 'sp.nav.messages' },
];

export function MainShell({ controller, calls }: { controller: SessionController; calls: CallController }) {
  const { t } = useLocale();
  const toasts = useToasts();
  const session = useSession(controller);
  const [launchLink, takeLaunchLink] = useLaunchLink();
  useCallSession(controller, calls);
  // A call that exists or rings holds downloads and installs, and hides the update banner.
  const callUp = useStore(calls, (c) => c.state.legs.length > 0);
  const micBlocked = useStore(calls, (c) => c.state.micBlock !== null);
  const onCall = useStore(calls, (c) => currentLeg(c.state) !== null);
  const ringingNow = useStore(calls, (c) => incomingLeg(c.state) !== null);
  const mediaEncrypted = useStore(calls, (c) => c.state.showEncrypted);
  const mediaLabel = useStore(calls, (c) => c.state.mediaLabel);
  useUpdates(callUp);
  const capabilities = useCapabilities(session.token);
  const signedIn = session.token !== null && session.prov !== null;
  const ai = useAiFlags(signedIn, session.prov, capabilities.doc);
  const engineHistory = useStore(calls, (c) => c.state.history);
  const recentsState = useRecents(signedIn ? session.token : null, capabilities.caps.voicemail, engineHistory);
  const wide = useWideLayout();
  const recentsBadge = recents.missedCount + voicemail.unheardCount;
  const messaging = capabilities.caps.internalMessaging;
  const [subPage, setSubPage] = useState<'meetings' | 'schedule' | 'quality' | null>(null);
  const roomReport = useRef<(key: string) => void>(() => undefined);
  roomReport.current = (key) => toasts.error(t(key));
  const room = useMemo(() => {
    const handle = hostHandle();
    return handle ? new MeetingRoom({ invoke: handle.invoke, listen: (n, cb) => handle.listen(n, cb), report: (k) => roomReport.current(k) }, t('meeting.room')) : null;
  }, []);
  useEffect(() => room?.start(), [room]);
  const roomState = useStore(room ?? NO_ROOM, () => room?.state ?? null);
  const apiOrigin = signedIn ? originOf(apiBase()) : null;
  useEffect(() => {
    room?.setContext(apiOrigin, callUp, async () => {
      const current = calls.current;
      if (current) await calls.hangup(current.id);
    });
  });
  const chatUnread = useStore(chats, (c) => c.unread);
  useEffect(
    () => chats.configure(signedIn && messaging ? session.token : null, session.conn.kind === 'registered' && session.online),
    [signedIn, messaging, session.token, session.conn.kind, session.online],
  );
  const queueState = useStore(queues, (q) => q.state);
  useEffect(() => queues.setToken(signedIn ? session.token : null), [signedIn, session.token]);
  const [onboardingFlag, setOnboardingFlag] = useState(false);
  const [phase, setPhase] = useState<OnboardingPhase>('none');
  const [sheet, setSheet] = useState<'account' | 'accountDetails' | 'scanConfirm' | 'queues' | 'status' | 'about' | null>(null);
  const [quickStart, setQuickStart] = useState(false);
  const [segment, setSegment] = useState<PeopleSegment>('team');
  const [newContact, setNewContact] = useState<string | null>(null);
  const [searchCounter, setSearchCounter] = useState(0);
  const bridge = useMemo(() => {
    try {
      return createSoftphoneBridge();
    } catch {
      return null;
    }
  }, []);
  const hostInvoke = useMemo(() => {
    const handle = hostHandle();
    return handle ? handle.invoke : null;
  }, []);
  const seatToast = useRef<(toast: SeatToast) => void>(() => undefined);
  seatToast.current = (x) => {
    if (x.tone === 'undo') toasts.undo(t(x.key), x.action);
    else if (x.tone === 'error') toasts.error(t(x.key), x.retry ? { retry: x.retry } : undefined);
    else if (x.tone === 'success') toasts.success(t(x.key));
    else toasts.info(t(x.key));
  };
  const seat = useMemo(() => new SeatController({ toast: (x) => seatToast.current(x) }), []);
  useSeat(seat);
  const accountHost = useAccountServerHost(signedIn ? session.token : null, capabilities.caps.accountInfo);
  useEffect(() => seat.setAuth(signedIn ? session.token : null, capabilities.caps.ownStatus), [seat, signedIn, session.token, capabilities.caps.ownStatus]);
  const textScale = useTextScale();
  const chrome = useMemo(() => new WindowChrome(), []);
  const { surface, callCurrent, callShown } = useWindowSurface(chrome, calls, ai.copilot, textScale);

  // Onboarding follows provisioning and registration after a sign-in submit.
  const connKind = session.conn.kind;
  useEffect(() => {
    if (!onboardingFlag || !session.token || !session.prov) return;
    if (connKind === 'failed') {
      setOnboardingFlag(false);
      setPhase('none');
      return;
    }
    if (connKind === 'registered') {
      const timer = setTimeout(() => setPhase('ready'), READY_DELAY);
      return () => clearTimeout(timer);
    }
    setPhase('progress');
    return undefined;
  }, [onboardingFlag, session.token, session.prov, connKind]);

  // The storage failure at sign-out is announced each time it turns on.
  const storageError = useRef(false);
  useEffect(() => {
    if (session.sessionStorageError && !storageError.current) toasts.error(t('sp.session.storageError'));
    storageError.current = session.sessionStorageError;
  }, [session.sessionStorageError, t, toasts]);

  // A link from outside never replaces the account in use, now or at a later sign-out.
  useEffect(() => {
    if (launchLink === null || !signedIn) return;
    takeLaunchLink();
    toasts.info(t('softphone.signIn.link.ignored'));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [launchLink, signedIn]);

  const username = typeof session.prov?.username === 'string' ? session.prov.username : '';
  const [settingsAt, setSettingsAt] = useState<{ view: SettingsView; opening: number }>({ view: 'root', opening: 0 });
  const peopleToken = signedIn ? session.token : null;
  // Names in Recents come from the people directory: redraw when it changes.
  const [, peopleChanged] = useState(0);
  useEffect(() => people.subscribe(() => peopleChanged((n) => n + 1)), []);
  const streamAllowed = session.conn.kind === 'registered' && session.online;
  useEffect(() => people.configure(peopleToken, streamAllowed, username), [peopleToken, streamAllowed, username]);
  useEffect(() => void companyDirectory.configure(peopleToken), [peopleToken]);
  useEffect(() => ownContacts.configure(peopleToken, capabilities.caps.phonebookWrite), [peopleToken, capabilities.caps.phonebookWrite]);
  const displayName = typeof session.prov?.displayName === 'string' && session.prov.displayName !== '' ? session.prov.displayName : username;

  // The start-up phases: restore decided the first view, and the frame that first shows it.
  const firstViewKnown = signedIn || !session.restoring;
  useEffect(() => {
    if (!firstViewKnown) return;
    markOnce(PAGE_MARKS.restoreDone);
    requestAnimationFrame(() => markOnce(PAGE_MARKS.firstDraw));
  }, [firstViewKnown]);

  // The quick-start sheet opens the first time the idle home screen shows for an extension;
  // writing the marker is what marks it shown. The raised onboarding flag counts as onboarding:
  // the phase follows it only after the first signed-in render.
  const onboarding = onboardingFlag || phase !== 'none';
  useEffect(() => {
    if (!signedIn || onboarding || username === '' || callUp || micBlocked) return;
    if (markQuickStartShown(username)) setQuickStart(true);
  }, [signedIn, onboarding, username, callUp, micBlocked]);
  // A call takes the window: the sheet would otherwise sit over its answer and hang-up buttons.
  useEffect(() => {
    if (callUp) setQuickStart(false);
  }, [callUp]);

  if (!signedIn) {
    return (
      <div class={appClasses()} data-surface="main">
        <TitleBar chrome={chrome} callCurrent={false} />
        {session.restoring ? (
          <p class="sp-empty" role="status">
            {t('sp.session.restoring')}
          </p>
        ) : (
          <SignInScreen controller={controller} launchLink={launchLink} onLaunchLinkTaken={takeLaunchLink} meetingWaiting={roomState !== null && room !== null && room.waitingForSignIn} onSubmit={() => setOnboardingFlag(true)} />
        )}
      </div>
    );
  }

  const chatsOffered = ai.chat || capabilities.caps.internalMessaging;
  const tab: TabId = session.tab === 'chats' && !chatsOffered ? 'home' : session.tab;
  const highlighted = subPage !== null ? null : tab === 'voicemail' ? 'history' : tab === 'settings' ? null : tab;
  const registered = session.conn.kind === 'registered';
  const seatNow = seatState(session.conn, session.online, ringingNow, onCall, seat.dnd);
  const registrarHost = typeof session.prov?.registrarHost === 'string' ? session.prov.registrarHost : '';
  const openTab = (next: TabId) => {
    toasts.clearTransient();
    setSubPage(null);
    if (next === 'history') recents.markSeen();
    controller.openTab(next);
  };
  // Every opening of the settings page starts afresh at the view asked for.
  const openSettings = (view: SettingsView = 'root') => {
    setSettingsAt((old) => ({ view, opening: old.opening + 1 }));
    openTab('settings');
  };

  const notificationsPermitted = useNotificationPermission();
  const ringChecks = readinessChecks({ registered, online: session.online, notificationsPermitted, microphoneBlocked: micBlocked });
  // Inside the desktop host the host's own version, none when it cannot say; the build's elsewhere.
  const host = hostBridge();
  const version = host ? host.version || null : BUILD_VERSION;

  const profile = <ProfileChip name={displayName} session={session} calls={calls} seat={seat} notificationsPermitted={notificationsPermitted} onOpen={() => setSheet('account')} />;

  const offlineNotice =
    !session.online ? (
      <Banner
        tone="bad"
        glyph="wifiOff"
        title={t('softphone.offline.title')}
        text={session.offlineSince !== null ? t('softphone.offline.meta', { time: `${Math.max(0, Math.round((Date.now() - session.offlineSince) / 1000))}s` }) : undefined}
        testId="softphone-offline"
      />
    ) : null;

  let content;
  if (phase !== 'none') {
    content = (
      <main class="sp-content pm-content--onboard">
        {phase === 'ready' ? (
          <ReadyCard
            name={displayName}
            number={username}
            onStart={() => {
              setPhase('none');
              setOnboardingFlag(false);
              openTab('home');
            }}
          />
        ) : (
          <ProgressCard done={registered ? 3 : 2} />
        )}
      </main>
    );
  } else {
    content = (
      <main class="sp-content">
        {offlineNotice}
        {subPage === 'quality' ? (
          <ConnectivityPage onBack={() => setSubPage(null)} />
        ) : subPage === 'meetings' ? (
          <MeetingsList
            token={session.token ?? ''}
            video={capabilities.caps.meetingVideo}
            canCall={registered}
            dial={(number, name) => void calls.dial(number, name)}
            openRoom={(url) => room?.openUrl(url)}
            onClose={() => setSubPage(null)}
            onSchedule={() => setSubPage('schedule')}
          />
        ) : subPage === 'schedule' ? (
          <ScheduleForm
            token={session.token ?? ''}
            video={capabilities.caps.meetingVideo}
            canCall={registered}
            dial={(number, name) => void calls.dial(number, name)}
            openRoom={(url) => room?.openUrl(url)}
            onClose={() => setSubPage('meetings')}
            onSaved={() => setSubPage('meetings')}
          />
        ) : tab === 'history' || tab === 'voicemail' ? (
          <RecentsScreen
            store={recents}
            voicemail={voicemail}
            token={session.token ?? ''}
            canCall={registered}
            capabilities={capabilities.caps}
            initialFilter={tab === 'voicemail' ? 'voicemail' : 'all'}
            wide={wide}
            voicemailShown={capabilities.caps.voicemail || voicemail.messages.length > 0}
            unheard={voicemail.unheardCount}
            profile={profile}
            dial={(number, name) => void calls.dial(number, name)}
            personName={(number) => people.byNumber(number)?.name ?? null}
            isKnownNumber={(number) => people.byNumber(number) !== null || ownContacts.has(number)}
            addContact={(number) => setNewContact(number)}
          />
        ) : tab === 'contacts' ? (
          <TeamScreen
            directory={people}
            company={companyDirectory}
            own={ownContacts}
            searchDirectoryJson={(requestJson) => (bridge ? bridge.searchDirectoryJson(requestJson) : Promise.reject(new Error('no host')))}
            tenantId={typeof session.prov?.realm === 'string' ? session.prov.realm : ''}
            canCall={registered}
            capabilities={capabilities.caps}
            segment={segment}
            setSegment={setSegment}
            showUnregistered={readLocal(SHOW_UNREGISTERED_KEY) === 'on'}
            searchCounter={searchCounter}
            profile={profile}
            dial={(number, name) => void calls.dial(number, name)}
            addContact={(number) => setNewContact(number ?? '')}
            wide={wide}
            localHistory={recentsState.local}
            token={session.token}
          />
        ) : tab === 'chats' ? (
          messaging ? <MessagesPage store={chats} people={people} profile={profile} /> : <AssistantPage profile={profile} />
        ) : tab === 'settings' ? (
          <SettingsScreen
            key={settingsAt.opening}
            startView={settingsAt.view}
            seat={seat}
            contacts={people.contacts}
            offline={!session.online}
            invoke={hostInvoke}
            codecs={session.prov?.codecs}
            setCodecPreference={(word) => controller.setCodecPreference(word)}
            account={{
              registrarHost: typeof session.prov?.registrarHost === 'string' ? session.prov.registrarHost : '',
              registrarPort: typeof session.prov?.registrarPort === 'number' || typeof session.prov?.registrarPort === 'string' ? String(session.prov.registrarPort) : '',
              transport: typeof session.prov?.transport === 'string' ? session.prov.transport : '',
              extension: username,
            }}
            onBack={() => openTab('home')}
            onSignOut={() => void controller.signOut()}
            onShowUnregistered={() => undefined}
            ringChecks={ringChecks}
            onRingFix={(fix) => {
              if (fix === 'retry') void controller.retryConnect();
              else void hostInvoke?.('open_system_settings', { target: fix }).catch(() => undefined);
            }}
            onScanQr={() => setSheet('scanConfirm')}
            reprovision={capabilities.caps.reprovision ? () => controller.reprovision() : undefined}
            onKeyboardShortcuts={openShortcutsSheet}
            onAbout={() => setSheet('about')}
            ai={{ copilot: ai.copilot, agents: ai.agents }}
            diagnostics={{
              token: session.token,
              logReport: capabilities.caps.logReport,
              online: session.online,
              conn: { kind: session.conn.kind, status: 'status' in session.conn ? (session.conn.status as number | null) : null },
              account: {
                username,
                registrarHost: typeof session.prov?.registrarHost === 'string' ? session.prov.registrarHost : '',
                registrarPort: typeof session.prov?.registrarPort === 'number' || typeof session.prov?.registrarPort === 'string' ? String(session.prov.registrarPort) : '',
                transport: typeof session.prov?.transport === 'string' ? session.prov.transport : '',
                codecs: Array.isArray(session.prov?.codecs) ? session.prov.codecs.filter((c): c is string => typeof c === 'string') : [],
              },
              people: { status: people.status, stale: people.stale, count: people.contacts.length },
              media: { encrypted: mediaEncrypted, label: mediaLabel },
              product: readBrand().name,
              version,
            }}
          />
        ) : (
          <>
            <TopBar title={t(TABS.find((x) => x.id === tab)?.key ?? 'sp.tab.settings')} profile={profile} />
            {tab === 'home' ? (
              <HomeTab
                session={controller}
                calls={calls}
                people={{
                  canAddContact: capabilities.caps.phonebookWrite,
                  onAddContact: (number) => setNewContact(number),
                  isSaved: (number) => ownContacts.has(number),
                  onSearch: () => {
                    controller.openTab('contacts');
                    // Bumped once the Team screen is drawn, which then focuses its search box.
                    setTimeout(() => setSearchCounter((n) => n + 1), 0);
                  },
                }}
              />
            ) : <div class="sp-empty" data-testid={`softphone-tab-${tab}`} />}
          </>
        )}
      </main>
    );
  }

  const tabs = TABS.filter((x) => x.id !== 'chats' || chatsOffered);
  // The tabs lead away from a call, so a call screen takes the window without them.
  const tabsShown = phase === 'none' && !callShown;
  // Alt+1 to Alt+4 press the tab bar's buttons: a tab the bar does not show is no key's.
  const keyTab = (next: TabId): boolean => {
    if (!tabs.some((x) => x.id === next)) return false;
    openTab(next);
    return true;
  };
  return (
    <div class={tabsShown ? `${appClasses()} app--tabs` : appClasses()} data-surface={surface} data-callui={callCurrent ? '1' : undefined} data-testid="softphone-shell">
      {surface === 'strip' ? null : <TitleBar chrome={chrome} callCurrent={callCurrent} />}
      {phase === 'none' && surface !== 'strip' ? <UpdateBanner state={updates} callUp={callUp} /> : null}
      {/* The call area is live whatever card shows: a call during onboarding rings and replaces the card. */}
      <CallArea
        session={controller}
        calls={calls}
        dnd={seat.dnd}
        chrome={chrome}
        collapsed={surface === 'strip'}
        assistant={ai.copilot}
        switchTab={tabsShown ? keyTab : null}
      >
        {content}
      </CallArea>
      {tabsShown ? (
        <nav class="sp-tabs pm-tabs" aria-label={t('softphone.nav.label')}>
          {tabs.map((x, i) => (
            <TabButton key={x.id} id={x.id} position={i + 1} glyph={x.glyph} label={t(x.key)} current={highlighted === x.id} onOpen={() => openTab(x.id)}>
              {x.id === 'history' && recentsBadge > 0 ? (
                <span class="pp-count pp-tab-badge" data-testid="softphone-recents-badge">
                  {Math.min(recentsBadge, 99)}
                </span>
              ) : null}
              {x.id === 'chats' && messaging && chatUnread > 0 ? (
                <span class="pp-count pp-tab-badge" data-testid="softphone-chats-badge">
                  {Math.min(chatUnread, 99)}
                </span>
              ) : null}
            </TabButton>
          ))}
        </nav>
      ) : null}
      {sheet === 'account' ? (
        <AccountSheet
          name={displayName}
          extension={username}
          host={capabilities.caps.accountInfo && accountHost !== null ? accountHost : registrarHost}
          seat={seatNow}
          presence={profilePresence(seatNow, seat.state.ownStatus?.status ?? null)}
          capabilities={capabilities.caps}
          queueMemberships={queueState.memberships.length}
          onOwnStatus={() => setSheet('status')}
          onClose={() => setSheet(null)}
          onOpen={(id) => {
            setSheet(null);
            if (id === 'accounts') setSheet('accountDetails');
            else if (id === 'queue') setSheet('queues');
            else if (id === 'schedule' || id === 'meetings' || id === 'quality') setSubPage(id);
            else if (id === 'settings') openSettings();
            else if (id === 'scanQr') setSheet('scanConfirm');
            else if (id === 'about') setSheet('about');
          }}
        />
      ) : null}
      {sheet === 'accountDetails' && session.token ? (
        <AccountDetailsSheet token={session.token} fallbackName={displayName} seatRegistered={seatConnected(seatNow)} onClose={() => setSheet(null)} />
      ) : null}
      {sheet === 'about' ? <AboutSheet version={version} onClose={() => setSheet(null)} /> : null}
      {newContact !== null ? <NewContactSheet own={ownContacts} number={newContact} onClose={() => setNewContact(null)} /> : null}
      {sheet === 'status' ? (
        <StatusSheet seat={seat} offline={!registered || !session.online} onClose={() => setSheet(null)} onMore={() => openSettings('dnd')} />
      ) : null}
      {quickStart ? <QuickStartSheet onClose={() => setQuickStart(false)} /> : null}
      {room && roomState?.confirm ? (
        <Sheet title={t('meeting.join.title')} testId="softphone-sheet-meeting-join" onClose={() => room.cancel()}>
          <p>{t('meeting.join.body')}</p>
          <div class="sp-sheet-actions">
            <button type="button" class="pm-btn pm-btn--tonal" onClick={() => room.cancel()}>
              {t('meeting.join.cancel')}
            </button>
            <button type="button" class="pm-btn pm-btn--primary" onClick={() => void room.join()}>
              {t('meeting.join.confirm')}
            </button>
          </div>
        </Sheet>
      ) : null}
      {sheet === 'queues' ? <QueueSheet controller={queues} onClose={() => setSheet(null)} /> : null}
      {sheet === 'scanConfirm' ? (
        <Sheet title={t('sp.profile.scanQr')} testId="scan-confirm-sheet" onClose={() => setSheet(null)}>
          <p>{t('sp.desktop.scan.confirm')}</p>
          <div class="sp-sheet-actions">
            <button type="button" class="pm-btn pm-btn--tonal" onClick={() => setSheet(null)}>
              {t('softphone.dialer.cancel')}
            </button>
            <button
              type="button"
              class="pm-btn pm-btn--primary"
              data-testid="scan-confirm"
              onClick={() => {
                setSheet(null);
                void controller.signOut();
              }}
            >
              {t('sp.profile.scanQr')}
            </button>
          </div>
        </Sheet>
      ) : null}
    </div>
  );
}
