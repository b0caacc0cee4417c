// The device-session record, device tokens from service answers, and the provisioning JSON.
import { ipv4Parts } from '../app/api-base';
import { readLocal, writeLocal } from '../app/local-store';
import { readSession } from '../app/secure-session-store';
import { CODEC_PREFERENCE_KEY, DEVICE_SESSION_KEY, INSTANCE_URN_KEY } from '../app/storage-keys';

export interface DeviceTokens {
  accessToken: string;
  accessExpiresAt: number;
  refreshToken: string;
  refreshExpiresAt: number;
}

export type Provisioning = Record<string, unknown>;

export interface DeviceRecord {
  session: DeviceTokens;
  prov: Provisioning;
  base?: string;
  enrolledByThisInstall?: boolean;
}

export interface PlatformInfo {
  appVersion: string;
  platform: string;
  flavour: string;
}

export type CodecPreference = 'auto' | 'opus' | 'g711';

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function parseDeviceRecord(text: string | null): DeviceRecord | null {
  if (!text) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(parsed) || !isObject(parsed.session) || !isObject(parsed.prov)) return null;
  const s = parsed.session;
  if (
    typeof s.accessToken !== 'string' ||
    typeof s.refreshToken !== 'string' ||
    typeof s.accessExpiresAt !== 'number' ||
    !Number.isFinite(s.accessExpiresAt) ||
    typeof s.refreshExpiresAt !== 'number' ||
    !Number.isFinite(s.refreshExpiresAt)
  ) {
    return null;
  }
  const record: DeviceRecord = {
    session: {
      accessToken: s.accessToken,
      accessExpiresAt: s.accessExpiresAt,
      refreshToken: s.refreshToken,
      refreshExpiresAt: s.refreshExpiresAt,
    },
    prov: parsed.prov,
  };
  if (typeof parsed.base === 'string' && /^https?:\/\//i.test(parsed.base)) record.base = parsed.base.replace(/\/+$/, '');
  if (parsed.enrolledByThisInstall === true) record.enrolledByThisInstall = true;
  return record;
}

export function readStoredDevice(): DeviceRecord | null {
  return parseDeviceRecord(readSession(DEVICE_SESSION_KEY));
}

export function serialiseDeviceRecord(record: DeviceRecord): string {
  const out: Record<string, unknown> = { session: record.session, prov: record.prov };
  if (record.base !== undefined) out.base = record.base;
  if (record.enrolledByThisInstall) out.enrolledByThisInstall = true;
  return JSON.stringify(out);
}

function instant(value: unknown): number | null {
  if (typeof value !== 'string' || value.trim() === '') return null;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : null;
}

/** Device tokens from a service answer (its `deviceSession`, else the answer itself). */
export function readDeviceTokens(answer: unknown): DeviceTokens | null {
  if (!isObject(answer)) return null;
  const source = isObject(answer.deviceSession) ? answer.deviceSession : answer;
  const accessExpiresAt = instant(source.accessTokenExpiresAt);
  const refreshExpiresAt = instant(source.refreshTokenExpiresAt);
  if (
    typeof source.accessToken !== 'string' ||
    source.accessToken === '' ||
    typeof source.refreshToken !== 'string' ||
    source.refreshToken === '' ||
    accessExpiresAt === null ||
    refreshExpiresAt === null
  ) {
    return null;
  }
  return { accessToken: source.accessToken, accessExpiresAt, refreshToken: source.refreshToken, refreshExpiresAt };
}

function isLoopbackName(host: string): boolean {
  const h = host.toLowerCase();
  return h === 'localhost' || h.endsWith('.localhost') || h === '::1' || h.startsWith('127.');
}

/** The host name alone (no scheme, port or path), for telling a service address from a loopback one. */
function hostNameOfBase(base: string): string {
  try {
    return new URL(base).hostname;
  } catch {
    return '';
  }
}

/** Keeps an IPv4 `connectHost`; otherwise the link's, or the service's address for a loopback registrar. */
export function normaliseConnectHost(prov: Provisioning, linkConnectHost: string | null, base: string): Provisioning {
  const current = prov.connectHost;
  if (typeof current === 'string' && ipv4Parts(current)) return { ...prov };
  const out: Provisioning = { ...prov };
  delete out.connectHost;
  if (linkConnectHost && ipv4Parts(linkConnectHost)) {
    out.connectHost = linkConnectHost;
    return out;
  }
  const registrar = typeof prov.registrarHost === 'string' ? prov.registrarHost : '';
  const serviceHost = hostNameOfBase(base);
  if (isLoopbackName(registrar) && ipv4Parts(serviceHost) && !isLoopbackName(serviceHost)) out.connectHost = serviceHost;
  return out;
}

export function readCodecPreference(): CodecPreference {
  const stored = readLocal(CODEC_PREFERENCE_KEY);
  return stored === 'opus' || stored === 'g711' ? stored : 'auto';
}

function nonEmpty(value: unknown): boolean {
  return typeof value === 'string' && value !== '';
}

export function buildProvisionJson(
  prov: Provisioning,
  instanceId: string,
  base: string,
  codecPreference: CodecPreference,
  platform: PlatformInfo,
): string {
  const out = normaliseConnectHost(prov, null, base);
  const version = out.version;
  delete out.version;
  if (version === 2 && nonEmpty(out.domain) && nonEmpty(out.proxy)) out.version = 2;
  out.instanceId = instanceId;
  out.codecPreference = codecPreference;
  out.appVersion = platform.appVersion;
  out.platform = platform.platform;
  return JSON.stringify(out);
}

export function hasSipCredentials(prov: Provisioning): boolean {
  return nonEmpty(prov.username) && nonEmpty(prov.realm) && typeof prov.ha1 === 'string' && /^[0-9a-fA-F]{32}$/.test(prov.ha1);
}

const URN = /^urn:uuid:[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

function randomUuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x40;
  bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function sipInstanceId(): string {
  const stored = readLocal(INSTANCE_URN_KEY);
  if (stored && URN.test(stored)) return stored;
  const fresh = `urn:uuid:${randomUuid()}`;
  writeLocal(INSTANCE_URN_KEY, fresh);
  return fresh;
}

export function newInstallId(): string {
  try {
    return randomUuid();
  } catch {
    const rand = Array.from({ length: 10 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
    return `install-${Date.now().toString(36)}-${rand}`;
  }
}

/** The realm as a service base when it is a host name (not an address), else null. */
export function baseFromRealm(prov: Provisioning): string | null {
  const realm = typeof prov.realm === 'string' ? prov.realm.trim().toLowerCase() : '';
  if (ipv4Parts(realm)) return null;
  return /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)+$/.test(realm) ? `https://${realm}` : null;
}

