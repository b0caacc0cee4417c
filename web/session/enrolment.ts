// Enrolment: the installation identity, redeeming a link, and enrolling after a password sign-in.
import { readJson, type FetchLike } from '../app/api-request';
import {
  isInstallId,
  readInstallId,
  readSession,
  writeSession,
} from '../app/secure-session-store';
import {
  newInstallId,
  normaliseConnectHost,
  parseDeviceRecord,
  readDeviceTokens,
  type DeviceTokens,
  type Provisioning,
} from './device-record';
import { serviceRedeemToken } from './links';
import { DEVICE_SESSION_KEY, ENROLLMENT_OP_KEY, INSTALL_ID_KEY } from '../app/storage-keys';

export const INSTALL_ID_REFUSED = 'the installation identity is not one the platform accepts';

export type EnrolResult = { ok: true; session: DeviceTokens; prov: Provisioning } | { ok: false; status: number | null };

export interface PendingEnrolment {
  installId: string;
  base: string;
  token: string;
  redeemUrl: string;
  createdAt: number;
}

export function readPendingEnrolment(): PendingEnrolment | null {
  const text = readSession(ENROLLMENT_OP_KEY);
  if (!text) return null;
  try {
    const op = JSON.parse(text) as Record<string, unknown>;
    if (!isInstallId(op.installId) || typeof op.base !== 'string' || !/^https?:\/\//i.test(op.base)) return null;
    if (typeof op.token !== 'string' || op.token === '') return null;
    return {
      installId: op.installId,
      base: op.base,
      token: op.token,
      redeemUrl: typeof op.redeemUrl === 'string' ? op.redeemUrl : '',
      createdAt: typeof op.createdAt === 'number' ? op.createdAt : 0,
    };
  } catch {
    return null;
  }
}

export async function ensureInstallId(): Promise<string> {
  const stored = readInstallId();
  if (stored) return stored;
  const fresh = newInstallId();
  if (!isInstallId(fresh)) throw new Error(INSTALL_ID_REFUSED);
  await writeSession(INSTALL_ID_KEY, fresh);
  return fresh;
}

/** The fixed device label of each platform; never taken from user input. */
export function deviceLabel(platform: string, flavour: string): string {
  if (platform === 'linux') return 'VYN Softphone on Linux';
  if (platform === 'macos') return 'VYN Softphone on macOS';
  return flavour === 'store' ? 'Windows desktop (Microsoft Store)' : 'Windows desktop';
}

export function platformWord(platform: string): 'windows' | 'macos' | 'linux' {
  return platform === 'macos' || platform === 'linux' ? platform : 'windows';
}

export interface RedeemInput {
  base: string;
  token: string;
  appVersion: string;
  connectHost: string | null;
  platform: string;
  flavour: string;
  installId: string;
}

export async function redeemEnrollment(input: RedeemInput, fetchImpl: FetchLike): Promise<EnrolResult> {
  try {
    const query = input.connectHost ? `?connectHost=${encodeURIComponent(input.connectHost)}` : '';
    const body: Record<string, string> = {
      platform: platformWord(input.platform),
      deviceLabel: deviceLabel(platformWord(input.platform), input.flavour),
      appVersion: input.appVersion,
    };
    if (input.installId !== '') body.installId = input.installId;
    const response = await fetchImpl(`${input.base}/api/softphone/enroll/${encodeURIComponent(input.token)}${query}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (response.status < 200 || response.status > 299) return { ok: false, status: response.status };
    const answer = await readJson(response);
    const session = readDeviceTokens(answer);
    if (!session || !answer || typeof answer !== 'object') return { ok: false, status: response.status };
    const prov = { ...(answer as Record<string, unknown>) };
    delete prov.deviceSession;
    return { ok: true, session, prov: normaliseConnectHost(prov, input.connectHost, input.base) };
  } catch {
    return { ok: false, status: null };
  }
}

export interface EnrolWithTokenInput {
  base: string;
  userToken: string;
  appVersion: string;
  platform: string;
  flavour: string;
  /** A record marked signed out (its deletion failed) is never reused. */
  signedOutRecord: string | null;
  now: () => number;
}

export async function enrolWithToken(input: EnrolWithTokenInput, fetchImpl: FetchLike): Promise<EnrolResult> {
  try {
    const installId = await ensureInstallId();
    const storedText = readSession(DEVICE_SESSION_KEY);
    const stored = parseDeviceRecord(storedText);
    if (stored && storedText !== input.signedOutRecord && stored.base === input.base && stored.session.accessExpiresAt > input.now()) {
      return { ok: true, session: stored.session, prov: stored.prov };
    }
    const redeem = (token: string) =>
      redeemEnrollment(
        { base: input.base, token, appVersion: input.appVersion, connectHost: null, platform: input.platform, flavour: input.flavour, installId },
        fetchImpl,
      );
    const pending = readPendingEnrolment();
    if (pending && pending.base === input.base) {
      const result = await redeem(pending.token);
      if (result.ok || (result.status !== 404 && result.status !== 409 && result.status !== 410)) return result;
    }
    const headers = { authorization: `Bearer ${input.userToken}`, 'content-type': 'application/json' };
    const account = await fetchImpl(`${input.base}/api/me/account`, { headers });
    if (account.status < 200 || account.status > 299) return { ok: false, status: account.status };
    const accountBody = (await readJson(account)) as { extension?: { id?: unknown } } | null;
    const extensionId = accountBody?.extension?.id;
    if (typeof extensionId !== 'string' || extensionId === '') return { ok: false, status: 422 };
    const link = await fetchImpl(`${input.base}/api/softphone/enrollment-links`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ extensionId, channel: 'link', ttlMinutes: 5 }),
    });
    if (link.status < 200 || link.status > 299) return { ok: false, status: link.status };
    const linkBody = (await readJson(link)) as { redeemUrl?: unknown } | null;
    if (typeof linkBody?.redeemUrl !== 'string') return { ok: false, status: 502 };
    const token = serviceRedeemToken(linkBody.redeemUrl);
    if (!token) return { ok: false, status: 502 };
    const op: PendingEnrolment = { installId, base: input.base, token, redeemUrl: linkBody.redeemUrl, createdAt: input.now() };
    await writeSession(ENROLLMENT_OP_KEY, JSON.stringify(op));
    return await redeem(token);
  } catch {
    return { ok: false, status: null };
  }
}
