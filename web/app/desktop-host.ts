// The desktop bridge `desktopHost` and the facade over it that never fails.
import {
  acceptIncomingCall,
  acceptLink,
  acceptMeetingLink,
  acceptNotificationAction,
  acceptShortcut,
  acceptTrayAction,
  bindingKind,
  ShortcutBindingError,
  type IncomingCallEvent,
  type MeetingLink,
  type NotificationAction,
  type ShortcutAction,
  type TrayAction,
} from './desktop-events';
import { hostHandle, sentArgs } from './host-handle';
import { hostBridge, type HostCommandName, type InvokeRest } from './host-bridge-contract';
import type { HostCommandArgs } from './host-commands';

/** The command's answer, or `fallback` without a host. */
function call<N extends HostCommandName>(name: N, fallback: unknown, ...args: InvokeRest<N>): Promise<unknown> {
  const handle = hostHandle();
  if (!handle) return Promise.resolve(fallback);
  return handle.invoke(name, ...sentArgs(args));
}

function subscribe<T>(event: string, accept: (payload: unknown) => T | undefined, callback: (value: T) => void): Promise<() => void> {
  const handle = hostHandle();
  if (!handle) return Promise.resolve(() => {});
  return Promise.resolve(
    handle.listen(event, (payload) => {
      const value = accept(payload);
      if (value !== undefined) callback(value);
    }),
  );
}

const any = (): true => true;

export interface GlobalShortcutState {
  action: string;
  accelerator: string | null;
  registered: boolean;
  error: string | null;
}

export const desktopHost = {
  isNative: (): boolean => hostHandle() !== null,
  info: () => call('desktop_info', null),
  setWindowSurface: (mode: string, textScale: number, onTop: boolean) =>
    call('set_window_surface', undefined, { mode, textScale, onTop }),
  openIncomingToast: (height: number | null) => call('open_incoming_toast', null, { height }),
  resizeIncomingToast: (height: number) => call('resize_incoming_toast', undefined, { height }),
  closeIncomingToast: () => call('close_incoming_toast', undefined),
  windowControl: (action: string) => call('window_control', undefined, { action }),
  openSystemSettings: (target: string) => call('open_system_settings', undefined, { target }),
  textScale: () => call('get_text_scale', 1),
  displayScale: () => call('get_display_scale', 1),
  takeLaunchLink: () => call('take_launch_link', null),
  takeMeetingLink: () => call('take_meeting_link', null),
  setMeetingOrigins: (origins: string[]) => call('set_meeting_origins', undefined, { origins }),
  openMeetingWindow: (url: string, title: string | null) => call('open_meeting_window', undefined, { url, title }),
  closeMeetingWindow: () => call('close_meeting_window', undefined),
  restoreMainWindow: () => call('restore_main_window', undefined),
  setAlwaysOnTop: (enabled: boolean) => call('set_always_on_top', undefined, { enabled }),
  async setGlobalShortcut(action: string, accelerator: string): Promise<unknown> {
    const handle = hostHandle();
    if (!handle) throw new ShortcutBindingError(action, accelerator, 'Unsupported');
    try {
      return await handle.invoke('set_global_shortcut', { action, accelerator });
    } catch (failure) {
      throw new ShortcutBindingError(action, accelerator, bindingKind(failure));
    }
  },
  clearGlobalShortcut: (action: string) => call('clear_global_shortcut', undefined, { action }),
  globalShortcuts: () => call('get_global_shortcuts', []),
  setTrayStatus: (labels: HostCommandArgs['set_tray_status']['labels']) => call('set_tray_status', undefined, { labels }),
  trayMenuState: () => call('get_tray_menu_state', null),
  trayMenuReady: (height: number) => call('tray_menu_ready', undefined, { height }),
  trayMenuAction: (id: string) => call('tray_menu_action', undefined, { id }),
  trayMenuClose: () => call('tray_menu_close', undefined),
  prefs: () => call('get_desktop_prefs', null),
  setCloseToTray: (closeToTray: boolean) => call('set_desktop_pref', undefined, { closeToTray }),
  launchAtLogin: () => call('get_launch_at_login', false),
  setLaunchAtLogin: (enabled: boolean) => call('set_launch_at_login', false, { enabled }),
  takeDialLink: () => call('take_dial_link', null),
  notify: (kind: string, title: string, body: string) => call('desktop_notify', undefined, { kind, title, body }),
  notifyIncomingCall: (callId: string, title: string, body: string, answerLabel: string, declineLabel: string) =>
    call('desktop_notify_incoming_call', null, { callId, title, body, answerLabel, declineLabel }),
  setNotificationLabels: (labels: HostCommandArgs['set_notification_labels']['labels']) => call('set_notification_labels', undefined, { labels }),

  onLaunchLink: (cb: (link: string) => void) => subscribe('softphone://launch-link', acceptLink, cb),
  onMeetingLink: (cb: (link: MeetingLink) => void) => subscribe('softphone://meeting-link', acceptMeetingLink, cb),
  onDialLink: (cb: (link: string) => void) => subscribe('softphone://dial-link', acceptLink, cb),
  onIncomingCall: (cb: (call: IncomingCallEvent) => void) => subscribe('softphone://incoming-call', acceptIncomingCall, cb),
  onNotificationAction: (cb: (action: NotificationAction) => void) =>
    subscribe('softphone://notification-action', acceptNotificationAction, cb),
  onShortcut: (cb: (action: ShortcutAction) => void) => subscribe('softphone://shortcut', acceptShortcut, cb),
  onTrayAction: (cb: (action: TrayAction) => void) => subscribe('softphone://tray-action', acceptTrayAction, cb),
  onTrayMenuShow: (cb: () => void) => subscribe('softphone://tray-menu-show', any, () => cb()),
  onTrayMenuState: (cb: () => void) => subscribe('softphone://tray-menu-state', any, () => cb()),
  onMainMinimized: (cb: () => void) => subscribe('softphone://main-minimized', any, () => cb()),
};

async function orNull<T>(run: () => Promise<T>): Promise<T | null> {
  try {
    return await run();
  } catch {
    return null;
  }
}

async function orOne(run: () => Promise<unknown>): Promise<unknown> {
  try {
    return await run();
  } catch {
    return 1;
  }
}

export type ShortcutResult = { ok: true } | { ok: false; error: string };

/** What screens use: every operation resolves, none fails. */
export const desktopFacade = {
  supported: (): boolean => hostBridge() !== null || (globalThis as { __tovraLabHost?: unknown }).__tovraLabHost !== undefined,
  async shortcuts(): Promise<unknown> {
    try {
      return await desktopHost.globalShortcuts();
    } catch {
      return [];
    }
  },
  async setShortcut(action: string, accelerator: string): Promise<ShortcutResult> {
    try {
      await desktopHost.setGlobalShortcut(action, accelerator);
      return { ok: true };
    } catch (error) {
      return { ok: false, error: error instanceof ShortcutBindingError ? error.kind : 'Failed' };
    }
  },
  async clearShortcut(action: string): Promise<ShortcutResult> {
    try {
      await desktopHost.clearGlobalShortcut(action);
      return { ok: true };
    } catch {
      return { ok: false, error: 'Failed' };
    }
  },
  setSurface: (mode: string, textScale: number, onTop: boolean) => orNull(() => desktopHost.setWindowSurface(mode, textScale, onTop)),
  openToast: (height: number | null) => orNull(() => desktopHost.openIncomingToast(height)),
  resizeToast: (height: number) => orNull(() => desktopHost.resizeIncomingToast(height)),
  closeToast: () => orNull(() => desktopHost.closeIncomingToast()),
  windowControl: (action: string) => orNull(() => desktopHost.windowControl(action)),
  openSystemSettings: (target: string) => orNull(() => desktopHost.openSystemSettings(target)),
  restoreMain: () => orNull(() => desktopHost.restoreMainWindow()),
  setAlwaysOnTop: (enabled: boolean) => orNull(() => desktopHost.setAlwaysOnTop(enabled)),
  setTray: (labels: HostCommandArgs['set_tray_status']['labels']) => orNull(() => desktopHost.setTrayStatus(labels)),
  textScale: () => orOne(() => desktopHost.textScale()),
  displayScale: () => orOne(() => desktopHost.displayScale()),
  takeLaunchLink: () => orNull(() => desktopHost.takeLaunchLink()),
  onLaunchLink: desktopHost.onLaunchLink,
  onShortcut: desktopHost.onShortcut,
  onTrayAction: desktopHost.onTrayAction,
  onMainMinimized: desktopHost.onMainMinimized,
};
