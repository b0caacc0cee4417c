// Two layers over the page's fetch: the host's HTTP bridge when the web view cannot reach the
// service, and one token refresh with one replay when an authenticated request gets 401.
import { apiBase, developmentFlag, isPrivateOrLocalHost, LAB_SERVICE_PORT } from './api-base';
import { notifySessionRejected, type FetchLike } from './api-request';
import { base64ToBytes, bytesToBase64 } from './base64';
import { routeKey } from './route-key';
import type { HostInvoke } from './host-bridge-contract';


const bridgedRoutes = new Set<string>();

export function bridgedRouteKeys(): string[] {
  return [...bridgedRoutes];
}

function eligible(request: Request): boolean {
  const path = new URL(request.url).pathname;
  const accept = request.headers.get('accept') ?? '';
  return path.startsWith('/api/') && !path.endsWith('/stream') && !accept.includes('text/event-stream');
}

interface BridgeReply {
  status?: unknown;
  headers?: unknown;
  body_b64?: unknown;
}

async function sendThroughBridge(invoke: HostInvoke, request: Request): Promise<Response> {
  const method = request.method.toUpperCase();
  let body: string | null = null;
  if (method !== 'GET' && method !== 'HEAD') {
    const bytes = new Uint8Array(await request.arrayBuffer());
    body = bytes.length === 0 ? null : bytesToBase64(bytes);
  }
  const headers: [string, string][] = [];
  request.headers.forEach((value, name) => headers.push([name, value]));
  const reply = (await invoke('softphone_http', {
    request: { method, url: request.url, headers, body_b64: body },
  })) as BridgeReply;
  const status = typeof reply?.status === 'number' ? reply.status : 502;
  const out = new Headers();
  if (Array.isArray(reply?.headers)) {
    for (const pair of reply.headers as unknown[]) {
      if (!Array.isArray(pair) || typeof pair[0] !== 'string' || typeof pair[1] !== 'string') continue;
      if (/^(content-length|content-encoding|transfer-encoding)$/i.test(pair[0])) continue;
      out.append(pair[0], pair[1]);
    }
  }
  const noBody = status === 204 || status === 205 || status === 304;
  const bytes = !noBody && typeof reply?.body_b64 === 'string' ? base64ToBytes(reply.body_b64) : null;
  return new Response(bytes, { status, headers: out });
}

export function bridgeFallbackFetch(below: FetchLike, invoke: HostInvoke): FetchLike {
  return async (input, init) => {
    let request: Request;
    try {
      request = new Request(input, init);
    } catch {
      return below(input, init);
    }
    const canBridge = eligible(request);
    const key = canBridge ? routeKey(request.url) : '';
    if (canBridge && bridgedRoutes.has(key)) return untilAborted(request.signal, sendThroughBridge(invoke, request));
    const spare = canBridge ? request.clone() : null;
    try {
      return await below(request);
    } catch (webViewFailure) {
      // The caller's own abort is its answer, not the web view's network failing: the bridge
      // would hold the caller past the limit it set, and a probe's time-out would move its
      // route to the bridge for the page's life.
      if (!spare || request.signal.aborted) throw webViewFailure;
      let answer: Response;
      try {
        answer = await sendThroughBridge(invoke, spare);
      } catch {
        throw webViewFailure;
      }
      bridgedRoutes.add(key);
      return answer;
    }
  };
}

/** The bridge's answer, or the caller's abort as soon as it comes; the host's request runs on. */
function untilAborted(signal: AbortSignal, answer: Promise<Response>): Promise<Response> {
  if (signal.aborted) return Promise.reject(abortReason(signal));
  return new Promise((resolve, reject) => {
    const onAbort = () => reject(abortReason(signal));
    signal.addEventListener('abort', onAbort, { once: true });
    answer.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
  });
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

export interface ReplayHooks {
  /** The stored device session's access token, or null without a stored session. */
  storedAccessToken(): string | null;
  /** The legacy browser token, or null. */
  legacyToken(): string | null;
  /** The single-flight device-session refresh. */
  refresh(): Promise<{ ok: true; accessToken: string } | { ok: false; rejected: boolean }>;
}

const SKIP_PREFIXES = ['/api/auth/', '/api/softphone/session/', '/api/softphone/enroll/'];

export function tokenReplayFetch(below: FetchLike, hooks: ReplayHooks): FetchLike {
  return async (input, init) => {
    let request: Request;
    try {
      request = new Request(input, init);
    } catch {
      return below(input, init);
    }
    const auth = /^bearer (.+)$/i.exec(request.headers.get('authorization') ?? '');
    const base = apiBase().replace(/\/$/, '');
    const path = new URL(request.url).pathname;
    if (!auth || !request.url.startsWith(`${base}/api/`) || SKIP_PREFIXES.some((p) => path.startsWith(p))) {
      return below(request);
    }
    const token = auth[1] as string;
    const spare = request.clone();
    const first = await below(request);
    if (first.status !== 401) return first;
    const stored = hooks.storedAccessToken();
    const legacy = hooks.legacyToken();
    if (stored === null || token === legacy) {
      if (token === legacy) notifySessionRejected();
      return first;
    }
    const replay = (accessToken: string) => {
      const headers = new Headers(spare.headers);
      headers.set('authorization', `Bearer ${accessToken}`);
      return below(new Request(spare, { headers }));
    };
    if (stored !== token) return replay(stored);
    const refreshed = await hooks.refresh();
    if (refreshed.ok) return replay(refreshed.accessToken);
    if (refreshed.rejected) notifySessionRejected();
    return first;
  };
}

/** Retries once over plain http when a development build cannot reach a local https service. */
export function developmentFallbackFetch(below: FetchLike): FetchLike {
  return async (input, init) => {
    try {
      return await below(input, init);
    } catch (failure) {
      if (!developmentFlag()) throw failure;
      const url = new URL(input instanceof Request ? input.url : String(input));
      if (url.protocol !== 'https:' || !isPrivateOrLocalHost(url.hostname) || url.port === LAB_SERVICE_PORT) throw failure;
      url.protocol = 'http:';
      return below(input instanceof Request ? new Request(url, input) : url.toString(), init);
    }
  };
}

/** Forgets the bridged routes; tests only. */
export function resetBridgedRoutesForTests(): void {
  bridgedRoutes.clear();
}
