// Invitation link forms: a company-host link, a wrapped enrolment link, or an enrolment link.
import { ipv4Parts } from '../app/api-base';

const MAX_LINK = 2048;
const TOKEN = /^[A-Za-z0-9_~.-]{8,256}$/;
const HOST_PORT = /^[a-z0-9](?:[a-z0-9.-]*[a-z0-9])?(?::\d{1,5})?$/;

function cleanText(text: string): string | null {
  const trimmed = text.trim();
  // eslint-disable-next-line no-control-regex
  if (trimmed === '' || trimmed.length > MAX_LINK || /[\s\u0000-\u001f\u007f]/.test(trimmed)) return null;
  return trimmed;
}

/** A percent-decoded path segment, or null for a broken escape (`%ZZ`, a lone `%`, a cut UTF-8 sequence). */
function decodeSegment(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

function tovraParam(text: string, kind: 'softphone' | 'enroll', name: string): string | null {
  const prefix = `tovra://${kind}?`;
  if (!text.toLowerCase().startsWith(prefix)) return null;
  return new URLSearchParams(text.slice(prefix.length)).get(name);
}

/** The inner link of a `tovra://enroll?url=` link, or null. */
export function innerLink(text: string): string | null {
  const clean = cleanText(text);
  if (!clean) return null;
  const inner = tovraParam(clean, 'enroll', 'url')?.trim();
  return inner ? inner : null;
}

interface EnrolmentLink {
  host: string;
  token: string;
  connectHost: string | null;
}

function readEnrolmentLink(text: string, paths: RegExp): EnrolmentLink | null {
  const url = parseUrl(text);
  if (!url || (url.protocol !== 'https:' && url.protocol !== 'http:')) return null;
  if (url.username !== '' || url.password !== '') return null;
  const m = paths.exec(url.pathname);
  if (!m) return null;
  const token = decodeSegment(m[1] as string);
  if (token === null || !TOKEN.test(token)) return null;
  const host = url.host.toLowerCase();
  if (!HOST_PORT.test(host)) return null;
  const connect = url.searchParams.get('connectHost');
  return { host, token, connectHost: connect !== null && ipv4Parts(connect) ? connect : null };
}

const USER_LINK_PATH = /^\/softphone\/enroll\/([^/]+)\/?$/;
const SERVICE_LINK_PATH = /^\/(?:softphone\/enroll|i)\/([^/]+)\/?$/;

function asEnrolmentLink(text: string): EnrolmentLink | null {
  const clean = cleanText(text);
  if (!clean) return null;
  if (clean.toLowerCase().startsWith('tovra://')) {
    const inner = innerLink(clean);
    return inner ? readEnrolmentLink(inner, USER_LINK_PATH) : null;
  }
  return readEnrolmentLink(clean, USER_LINK_PATH);
}

/** The company host a link names (host and optional port), or null. */
export function companyHostOf(text: string): string | null {
  const clean = cleanText(text);
  if (!clean) return null;
  const host = tovraParam(clean, 'softphone', 'host');
  if (host !== null) {
    const h = host.trim().toLowerCase();
    return HOST_PORT.test(h) ? h : null;
  }
  return asEnrolmentLink(clean)?.host ?? null;
}

export function enrolmentTokenOf(text: string): string | null {
  return asEnrolmentLink(text)?.token ?? null;
}

export function connectHostOf(text: string): string | null {
  return asEnrolmentLink(text)?.connectHost ?? null;
}

/** A `redeemUrl` the service hands back: also accepted under `/i/`. */
export function serviceRedeemToken(url: string): string | null {
  return readEnrolmentLink(url, SERVICE_LINK_PATH)?.token ?? null;
}
