// The single-flight device-session refresh, and the device revoke at sign-out.
import { setApiBase } from '../app/api-base';
import { readJson, type FetchLike } from '../app/api-request';
import { adoptSession, readSessionDurable, writeSession } from '../app/secure-session-store';
import {
  baseFromRealm,
  parseDeviceRecord,
  readDeviceTokens,
  readStoredDevice,
  serialiseDeviceRecord,
  type DeviceTokens,
  type Provisioning,
} from './device-record';
import { DEVICE_SESSION_KEY } from '../app/storage-keys';

export type RefreshResult =
  | { ok: true; session: DeviceTokens; prov: Provisioning; codecsChanged: boolean }
  | { ok: false; status: number | null; rejected: boolean };

type CodecListener = (prov: Provisioning) => void;
const codecListeners = new Set<CodecListener>();

export function addCodecChangeListener(listener: CodecListener): () => void {
  codecListeners.add(listener);
  return () => codecListeners.delete(listener);
}

let running: Promise<RefreshResult> | null = null;
let generation = 0;

/** Forgets a running refresh; its result then reads as not ok. */
export function abandonRefresh(): void {
  generation += 1;
  running = null;
}

function codecList(value: unknown): string[] | null {
  if (!Array.isArray(value) || value.length === 0) return null;
  return value.every((c) => typeof c === 'string' && c !== '') ? (value as string[]) : null;
}

async function runRefresh(fetchImpl: FetchLike, noted: number): Promise<RefreshResult> {
  const stale: RefreshResult = { ok: false, status: null, rejected: false };
  try {
    const durable = await readSessionDurable(DEVICE_SESSION_KEY);
    let record;
    if (durable.state === 'fresh') {
      record = parseDeviceRecord(durable.value);
      if (!record) return { ok: false, status: null, rejected: true };
      adoptSession(DEVICE_SESSION_KEY, durable.value);
    } else {
      record = readStoredDevice();
      if (!record) return { ok: false, status: null, rejected: true };
    }
    if (noted !== generation) return stale;
    let base = record.base;
    if (!base) {
      const derived = baseFromRealm(record.prov);
      if (!derived) return stale;
      const probe = await fetchImpl(`${derived}/api/version`, { headers: { accept: 'application/json' } });
      const body = (await readJson(probe)) as { name?: unknown } | null;
      if (probe.status < 200 || probe.status > 299 || body?.name !== 'tovra-vyn') return stale;
      if (noted !== generation) return stale;
      base = derived;
      record = { ...record, base };
      await writeSession(DEVICE_SESSION_KEY, serialiseDeviceRecord(record));
      setApiBase(base);
    }
    const response = await fetchImpl(`${base}/api/softphone/session/refresh`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ refreshToken: record.session.refreshToken }),
    });
    if (noted !== generation) return stale;
    if (response.status === 401 || response.status === 403) {
      await writeSession(DEVICE_SESSION_KEY, null).catch(() => undefined);
      return { ok: false, status: response.status, rejected: true };
    }
    const answer = await readJson(response);
    const session = response.status >= 200 && response.status <= 299 ? readDeviceTokens(answer) : null;
    if (!session) return { ok: false, status: response.status, rejected: false };
    if (noted !== generation) return stale;
    const codecs = codecList((answer as Record<string, unknown>).codecs);
    const previous = Array.isArray(record.prov.codecs) ? (record.prov.codecs as unknown[]).join(',') : '';
    const codecsChanged = codecs !== null && codecs.join(',') !== previous;
    const prov = codecsChanged ? { ...record.prov, codecs } : record.prov;
    const next = { ...record, session, prov, base };
    await writeSession(DEVICE_SESSION_KEY, serialiseDeviceRecord(next));
    if (codecsChanged) for (const listener of [...codecListeners]) listener(prov);
    return { ok: true, session, prov, codecsChanged };
  } catch {
    return stale;
  }
}

export function refreshDeviceSession(fetchImpl: FetchLike = (i, n) => globalThis.fetch(i, n)): Promise<RefreshResult> {
  if (running) return running;
  const noted = generation;
  const flight = runRefresh(fetchImpl, noted).then((result) => (noted === generation ? result : { ok: false as const, status: null, rejected: false }));
  running = flight;
  void flight.finally(() => {
    if (running === flight) running = null;
  });
  return flight;
}

export async function revokeDevice(base: string, deviceId: string, accessToken: string, fetchImpl: FetchLike): Promise<boolean> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), 3000);
  try {
    const response = await fetchImpl(`${base.replace(/\/+$/, '')}/api/softphone/devices/${encodeURIComponent(deviceId)}/revoke?scope=me`, {
      method: 'POST',
      headers: { authorization: `Bearer ${accessToken}`, 'content-type': 'application/json' },
      body: JSON.stringify({ reason: 'signed_out' }),
      signal: abort.signal,
    });
    return (response.status >= 200 && response.status <= 299) || response.status === 409;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}
