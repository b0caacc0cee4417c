// The simulated desktop host of lab runs: answers a few desktop commands, records every invoke.
import { isAccelerator } from '../app/accelerator';
import type { InvokeName } from '../app/host-bridge-contract';
import type { HostHandle } from '../app/host-handle';

export interface LabHostGlobal {
  calls: { cmd: string; args: unknown }[];
  occupy(accelerator: string): void;
  emit(event: string, payload: unknown): void;
  setMiniOverFullScreen(flag: boolean): void;
  setPlatform(word: string): void;
}

declare global {
  interface Window {
    __tovraLabHost?: LabHostGlobal;
  }
}

const LOG_KEEP = 200;
const SHORTCUT_ACTIONS = ['answer', 'end', 'mute', 'hold', 'transfer'] as const;

/** The lab host exists only with `sp_lab_host=1` and a plain-HTTP loopback API base. */
export function labHostWanted(search: string, base: string): boolean {
  return new URLSearchParams(search).get('sp_lab_host') === '1' && /^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/.test(base);
}

export function createLabHost(win: Window & typeof globalThis = window): HostHandle {
  let platform = 'windows';
  let miniOverFullScreen = true;
  let closeToTray = true;
  let launchAtLogin = false;
  const occupied = new Set<string>();
  const bound = new Map<string, string>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: { cmd: string; args: unknown }[] = [];

  const textScale = (): number => {
    const raw = new URLSearchParams(win.location.search).get('sp_text');
    const n = raw === null ? NaN : Number(raw);
    return Number.isFinite(n) && n !== 0 ? n : 1;
  };

  const emit = (event: string, payload: unknown) => {
    for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
  };

  const answer = (cmd: InvokeName, args: Record<string, unknown>): unknown => {
    switch (cmd) {
      case 'desktop_info':
        return { platform, updater: true, flavour: 'direct', chrome: platform === 'macos' ? 'transparent-titlebar' : 'native' };
      case 'open_incoming_toast':
        return { overFullScreen: miniOverFullScreen };
      case 'get_text_scale':
        return textScale();
      case 'get_desktop_prefs':
        return { closeToTray: closeToTray && platform !== 'macos', stripPosition: null };
      case 'set_desktop_pref':
        closeToTray = Boolean(args.closeToTray);
        return undefined;
      case 'get_launch_at_login':
        return launchAtLogin;
      case 'set_launch_at_login':
        launchAtLogin = Boolean(args.enabled);
        return launchAtLogin;
      case 'take_dial_link':
      case 'take_launch_link':
        return null;
      case 'get_global_shortcuts':
        return SHORTCUT_ACTIONS.map((action) => {
          const accelerator = bound.get(action) ?? null;
          return { action, accelerator, registered: accelerator !== null, error: null };
        });
      case 'set_global_shortcut': {
        const accelerator = String(args.accelerator ?? '');
        if (!isAccelerator(accelerator)) throw 'Invalid';
        if (occupied.has(accelerator)) throw 'Conflict';
        bound.set(String(args.action), accelerator);
        return undefined;
      }
      case 'clear_global_shortcut':
        bound.delete(String(args.action));
        return undefined;
      default:
        return undefined;
    }
  };

  const handle: HostHandle = {
    invoke(cmd, ...rest) {
      const args: Record<string, unknown> = rest[0] ?? {};
      calls.push({ cmd, args });
      try {
        win.document.documentElement.dataset.labHostCalls = JSON.stringify(calls.slice(-LOG_KEEP));
      } catch {
        // No document to write to.
      }
      try {
        return Promise.resolve(answer(cmd, args));
      } catch (failure) {
        return Promise.reject(failure);
      }
    },
    listen(event, callback) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(callback);
      return () => set.delete(callback);
    },
  };

  win.__tovraLabHost = {
    calls,
    occupy: (accelerator) => occupied.add(accelerator),
    emit,
    setMiniOverFullScreen: (flag) => {
      miniOverFullScreen = flag;
    },
    setPlatform: (word) => {
      platform = word;
    },
  };

  win.document.addEventListener('tovra-softphone-lab-host', (event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    let op: Record<string, unknown>;
    try {
      op = JSON.parse(String(detail)) as Record<string, unknown>;
    } catch {
      return;
    }
    if (!op || typeof op !== 'object') return;
    if (op.op === 'occupy' && typeof op.accelerator === 'string') occupied.add(op.accelerator);
    else if (op.op === 'emit' && typeof op.event === 'string') emit(op.event, op.payload);
    else if (op.op === 'miniFullScreen') miniOverFullScreen = op.ok !== false;
    else if (op.op === 'platform' && typeof op.platform === 'string') platform = op.platform;
  });

  return handle;
}
