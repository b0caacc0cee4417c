// Quality reports the host emits per call, forwarded to the service's device quality endpoint
// after the body is normalised (clamped, cut and filtered).
import { apiBase } from '../app/api-base';
import { hostHandle } from '../app/host-handle';
import { readStoredDevice } from '../session/device-record';
import { refreshDeviceSession } from '../session/refresh';

const COUNTERS = [
  'captureFramesProduced',
  'captureFramesPushed',
  'captureFramesPaced',
  'captureFramesDropped',
  'txTicks',
  'txSilenceFrames',
  'rxFrames',
  'playoutUnderruns',
  'plcFrames',
  'deviceSampleRate',
  'deviceBlockFrames',
] as const;
const DEVICE_TEXTS = ['inputDevice', 'outputDevice', 'inputRole', 'outputRole'] as const;
const MAX_COUNTER = 2147483647;
const MAX_FAULTS = 8;
const MAX_DEVICE_TEXT = 120;
const REFRESH_MARGIN_MS = 60_000;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const oneDecimal = (n: number) => Math.round(n * 10) / 10;

/** The body sent for one host report; members in the service's order. */
export function qualityBody(payload: Record<string, unknown>): Record<string, unknown> {
  const body: Record<string, unknown> = { callId: payload.callId };
  body.reportedMos = finite(payload.reportedMos) ? oneDecimal(Math.min(5, Math.max(1, payload.reportedMos))) : 1;
  const codec = typeof payload.codec === 'string' ? payload.codec.trim().toUpperCase() : '';
  body.codec = codec === 'OPUS' || codec === 'PCMA' || codec === 'PCMU' ? codec : 'OPUS';
  if (finite(payload.jitterMs)) body.jitterMs = Math.round(Math.max(0, payload.jitterMs));
  if (finite(payload.packetLossPercent)) body.packetLossPercent = oneDecimal(Math.min(100, Math.max(0, payload.packetLossPercent)));
  if (payload.direction === 'rx' || payload.direction === 'tx' || payload.direction === 'both') body.direction = payload.direction;
  if (Array.isArray(payload.faults) && payload.faults.length > 0) {
    body.faults = payload.faults.slice(0, MAX_FAULTS).map((f) => {
      const r = (f && typeof f === 'object' ? f : {}) as Record<string, unknown>;
      return { code: r.code, sinceMs: r.sinceMs, durationMs: r.durationMs };
    });
  }
  body.platform = payload.platform;
  const media = payload.media && typeof payload.media === 'object' ? (payload.media as Record<string, unknown>) : {};
  const out: Record<string, unknown> = {};
  for (const key of COUNTERS) {
    const v = media[key];
    if (finite(v)) out[key] = Math.min(MAX_COUNTER, Math.max(0, Math.trunc(v)));
  }
  for (const key of DEVICE_TEXTS) {
    const v = media[key];
    if (typeof v === 'string' && v.trim() !== '') out[key] = v.slice(0, MAX_DEVICE_TEXT);
  }
  if (Object.keys(out).length > 0) body.media = out;
  const version = typeof payload.appVersion === 'string' ? payload.appVersion.slice(0, 32) : '';
  body.appVersion = version === '' ? '0.0.0' : version;
  return body;
}

/** Sends one report; nothing without a device session, after a failed refresh, or twice. */
export async function sendQualityReport(payload: Record<string, unknown>, fetchImpl: typeof fetch = (i, n) => globalThis.fetch(i, n)): Promise<void> {
  let record = readStoredDevice();
  if (!record || typeof record.prov.deviceId !== 'string' || record.prov.deviceId === '') return;
  if (record.session.accessExpiresAt - Date.now() <= REFRESH_MARGIN_MS) {
    const refreshed = await refreshDeviceSession(fetchImpl);
    if (!refreshed.ok) return;
    record = readStoredDevice();
    if (!record || typeof record.prov.deviceId !== 'string' || record.prov.deviceId === '') return;
  }
  const base = (record.base ?? apiBase()).replace(/\/+$/, '');
  const url = `${base}/api/softphone/devices/${encodeURIComponent(record.prov.deviceId)}/quality`;
  try {
    const response = await fetchImpl(url, {
      method: 'POST',
      headers: { authorization: `Bearer ${record.session.accessToken}`, 'content-type': 'application/json' },
      body: JSON.stringify(qualityBody(payload)),
    });
    if (!response.ok) console.warn(`[quality-report] POST /api/softphone/devices/:id/quality failed with status ${response.status}`);
  } catch {
    // Dropped; there is no retry.
  }
}

let installed = false;

/** Listens to the host's quality reports once per page, inside the desktop host only. */
export function installQualityForwarder(): void {
  if (installed) return;
  const handle = hostHandle();
  if (!handle) return;
  installed = true;
  try {
    handle.listen('softphone://quality-report', (payload) => {
      if (payload && typeof payload === 'object' && typeof (payload as { callId?: unknown }).callId === 'string') {
        void sendQualityReport(payload as Record<string, unknown>);
      }
    });
  } catch {
    // Without the event there is nothing to forward.
  }
}
