// Host mode and the host handle shared by the desktop bridge and the softphone command bridge.
import { buildValues } from './api-base';
import { hostBridge, type HostCall, type HostInvoke, type InvokeName, type InvokeRest, type VynHostBridge } from './host-bridge-contract';

export type HostMode = 'native' | 'lab' | 'unavailable';

export interface HostHandle {
  invoke: HostInvoke;
  listen(name: string, callback: (payload: unknown) => void): () => void;
}

export const NO_SIP_CORE = 'The softphone web build has no SIP core';

export function hostMode(): HostMode {
  if (hostBridge()) return 'native';
  return buildValues().development ? 'lab' : 'unavailable';
}

let labHandle: HostHandle | null = null;
let resolved: { handle: HostHandle | null } | null = null;

/** Called once by start-up when the lab host exists; takes precedence over the native host. */
export function installLabHandle(handle: HostHandle): void {
  labHandle = handle;
}

function fromBridge(bridge: VynHostBridge): HostHandle {
  return {
    invoke: (name, ...args) => bridge.invoke(name, ...args),
    listen: (name, callback) => bridge.listen(name, callback),
  };
}

/** Resolved on first use and kept for the life of the page. */
export function hostHandle(): HostHandle | null {
  if (!resolved) {
    const bridge = hostBridge();
    resolved = { handle: labHandle ?? (bridge ? fromBridge(bridge) : null) };
  }
  return resolved.handle;
}

/** The host's command invocation for the softphone bridge and the session store (native only). */
export function nativeInvoke(): HostInvoke {
  const bridge = hostBridge();
  if (!bridge) throw new Error(NO_SIP_CORE);
  return (name, ...args) => bridge.invoke(name, ...args);
}

/** The host's several-commands-in-one-message invocation, when the host bridge has it. */
export function nativeInvokeAll(): ((calls: HostCall[]) => Promise<unknown>[]) | undefined {
  const bridge = hostBridge();
  return bridge?.invokeAll ? (calls) => bridge.invokeAll!(calls) : undefined;
}

/** Forgets the resolution; tests only. */
export function resetHostHandleForTests(): void {
  labHandle = null;
  resolved = null;
}

export function dropUndefined<T extends object>(args: T): T {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out as T;
}

/** The arguments as they are sent: `{}` when there are none, and no key whose value is undefined. */
export function sentArgs<N extends InvokeName>(args: InvokeRest<N>): InvokeRest<N> {
  return [dropUndefined(args[0] ?? {})] as InvokeRest<N>;
}
