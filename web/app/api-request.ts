// The API request operation: every service call ends in a result record, never a thrown failure.
import { apiBase } from './api-base';

export type ApiResult<T> = { ok: true; data: T } | { ok: false; status: number | null; error: string | null };

export interface ApiRequestOptions {
  method?: string;
  body?: unknown;
}

export type FetchLike = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

async function parseBody(response: Response): Promise<unknown> {
  try {
    const text = await response.text();
    return text === '' ? null : (JSON.parse(text) as unknown);
  } catch {
    return null;
  }
}

export async function apiRequest<T>(
  token: string,
  path: string,
  options: ApiRequestOptions,
  read: (body: unknown) => T,
  fetchImpl: FetchLike = (input, init) => globalThis.fetch(input, init),
): Promise<ApiResult<T>> {
  try {
    const headers: Record<string, string> = { authorization: `Bearer ${token}` };
    const init: RequestInit = { method: options.method ?? 'GET', headers };
    if (options.body !== undefined) {
      headers['content-type'] = 'application/json';
      init.body = JSON.stringify(options.body);
    }
    const response = await fetchImpl(`${apiBase()}${path}`, init);
    const body = await parseBody(response);
    if (response.status >= 200 && response.status <= 299) return { ok: true, data: read(body) };
    const error = body && typeof body === 'object' && typeof (body as { error?: unknown }).error === 'string' ? (body as { error: string }).error : null;
    return { ok: false, status: response.status, error };
  } catch {
    return { ok: false, status: null, error: null };
  }
}

/** Reads a JSON answer body leniently: null when it is not JSON. */
export async function readJson(response: Response): Promise<unknown> {
  return parseBody(response);
}

type Listener = () => void;
const rejectedListeners = new Set<Listener>();

export function addSessionRejectedListener(listener: Listener): () => void {
  rejectedListeners.add(listener);
  return () => rejectedListeners.delete(listener);
}

export function notifySessionRejected(): void {
  for (const listener of [...rejectedListeners]) {
    try {
      listener();
    } catch {
      // One listener's fault must not keep the others from hearing.
    }
  }
}
