// The page-side contract of the desktop host's bridge. The host sets `window.__VYN_HOST__`
// to `{ label, version }` at document start in app-origin views, then runs host-bridge-shim.js, which
// replaces it with the full bridge below and installs `window.__vynHostEmit` for events.
// The fake host of the browser tests installs an object of the same shape.
import type { HostCommandArgs } from './host-commands';

/** A command of the host's table (`host-commands.ts`, generated from it). */
export type HostCommandName = keyof HostCommandArgs;

/** The shell's own operations the page calls; the host grants them by window label. */
export type ShellOperationName = 'shell:window|start_dragging' | 'shell:notification|is_permission_granted';

/** Whatever the page may invoke. */
export type InvokeName = HostCommandName | ShellOperationName;

/** The arguments of a command as the host reads them; the shell's operations take none. */
export type InvokeArgs<N extends InvokeName> = N extends HostCommandName ? HostCommandArgs[N] : Record<string, never>;

/** What follows the name in an invoke: the arguments, which may be left out when none is required. */
export type InvokeRest<N extends InvokeName> = {} extends InvokeArgs<N> ? [args?: InvokeArgs<N>] : [args: InvokeArgs<N>];

/** Runs a command by name with the arguments the host's table gives it. */
export type HostInvoke = <N extends InvokeName>(name: N, ...args: InvokeRest<N>) => Promise<unknown>;

/** Window labels the host gives its app windows. */
export type HostWindowLabel = 'main' | 'toast' | 'traymenu';

/** What the host sends back for every invoke, before the shim unwraps it. */
export type HostReply = { ok: true; value?: unknown } | { ok: false; error: unknown };

/** Message the shim posts to the host's `vyn` script message handler. */
export interface HostInvokeMessage {
  id: number;
  name: string;
  args: Record<string, unknown>;
}

/** Several commands in one message; the host answers with one `HostReply` each, in order. */
export interface HostBatchMessage {
  id: number;
  batch: { name: string; args: Record<string, unknown> }[];
}

/** One command of `invokeAll`. */
export type HostCall = { [N in HostCommandName]: { name: N; args?: HostCommandArgs[N] } }[HostCommandName];

export interface VynHostBridge {
  /** Label of the window this page runs in (`main`, `toast`, `traymenu`). */
  readonly label: string;
  /** The host application's version ("" when the host does not say). */
  readonly version: string;
  /**
   * Runs a host command. Resolves to the command's JSON value; rejects with the host's error
   * value unchanged (a display text, or for audio failures a JSON text with `code`/`detail`).
   */
  invoke: HostInvoke;
  /**
   * Runs the commands in this order, carried by one message each way; one promise per command,
   * each settling as `invoke`'s would, once the last of them has answered.
   */
  invokeAll?(calls: HostCall[]): Promise<unknown>[];
  /** Subscribes to a host event; the callback receives the payload alone. Returns the removal. */
  listen(name: string, callback: (payload: unknown) => void): () => void;
}

/** Name of the window global through which the host offers the bridge. */
export const HOST_BRIDGE_GLOBAL = '__VYN_HOST__';
/** Name of the window function the host evaluates to deliver an event. */
export const HOST_EMIT_GLOBAL = '__vynHostEmit';

declare global {
  interface Window {
    __VYN_HOST__?: VynHostBridge;
    __vynHostEmit?: (name: string, payload: unknown) => void;
  }
}

/** The bridge when the page runs inside the desktop host (or its test stand-in), else null. */
export function hostBridge(): VynHostBridge | null {
  const candidate = (globalThis as { __VYN_HOST__?: unknown }).__VYN_HOST__;
  if (!candidate || typeof candidate !== 'object') return null;
  const bridge = candidate as Partial<VynHostBridge>;
  return typeof bridge.invoke === 'function' && typeof bridge.listen === 'function'
    ? (bridge as VynHostBridge)
    : null;
}
