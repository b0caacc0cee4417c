// The API base in force, and the rules that turn typed text into a company address.
import { BUILD_API_BASE, BUILD_DEVELOPMENT, BUILD_DISCOVERY_BASE, BUILD_PRODUCTION } from './build-config';

const DEV_FALLBACK_BASE = 'http://127.0.0.1:3110';
export const LAB_SERVICE_PORT = '3410';

function trimOneSlash(text: string): string {
  return text.endsWith('/') ? text.slice(0, -1) : text;
}

export interface BuildValues {
  apiBase: string;
  discoveryBase: string;
  production: boolean;
  development: boolean;
}

let build: BuildValues = {
  apiBase: BUILD_API_BASE,
  discoveryBase: BUILD_DISCOVERY_BASE,
  production: BUILD_PRODUCTION,
  development: BUILD_DEVELOPMENT,
};
let current: string | null = null;

/** Replaces the build values; tests use it to run the rules for other builds. */
export function setBuildValues(values: BuildValues): void {
  build = values;
  current = null;
}

export function buildValues(): BuildValues {
  return build;
}

export function defaultApiBase(): string {
  const raw = build.apiBase || (build.production ? '' : DEV_FALLBACK_BASE);
  return trimOneSlash(raw);
}

/**
 * Same-origin mode: with no default base, requests go to the page's own origin. That origin is
 * the service only for a page the service served over http(s); in the desktop window the page
 * comes from the app's own scheme, and its requests would only return the page itself.
 */
export function sameOriginMode(pageProtocol: string = globalThis.location?.protocol ?? ''): boolean {
  return defaultApiBase() === '' && (pageProtocol === 'http:' || pageProtocol === 'https:');
}

/** No default base and no own origin to fall back on: the user names the company first. */
export function companyAddressNeeded(pageProtocol?: string): boolean {
  return defaultApiBase() === '' && !sameOriginMode(pageProtocol);
}

export function discoveryBase(): string {
  return trimOneSlash(build.discoveryBase) || defaultApiBase();
}

export function apiBase(): string {
  return current !== null ? current : defaultApiBase();
}

export function rawApiBase(): string | null {
  return current;
}

export function setApiBase(base: string | null): void {
  current = base === null ? null : trimOneSlash(base);
}

export function developmentFlag(): boolean {
  return build.development;
}

const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;

export function ipv4Parts(host: string): number[] | null {
  const m = IPV4.exec(host);
  if (!m) return null;
  const parts = m.slice(1).map(Number);
  return parts.every((p) => p >= 0 && p <= 255) ? parts : null;
}

export function isPrivateOrLocalHost(host: string): boolean {
  const h = host.toLowerCase();
  if (h === 'localhost' || h.endsWith('.localhost')) return true;
  const p = ipv4Parts(h);
  if (!p) return false;
  const [a, b] = p as [number, number, number, number];
  return (
    a === 10 ||
    a === 127 ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 192 && b === 168) ||
    (a === 169 && b === 254) ||
    (a === 100 && b >= 64 && b <= 127)
  );
}

const LABEL = '[a-z0-9](?:[a-z0-9-]*[a-z0-9])?';
const HOST_NAME = new RegExp(`^${LABEL}(?:\\.${LABEL})+$`);

/** A host name of at least two labels whose last label is not all digits. */
export function isHostName(text: string): boolean {
  if (!HOST_NAME.test(text)) return false;
  const last = text.slice(text.lastIndexOf('.') + 1);
  return !/^\d+$/.test(last);
}

/** Whether the default base is an https origin on a domain name (a production-like build). */
function defaultIsHttpsDomain(): boolean {
  const base = defaultApiBase();
  const m = /^https:\/\/([^/:]+)(?::\d+)?$/i.exec(base);
  if (!m) return false;
  const host = (m[1] ?? '').toLowerCase();
  const last = host.slice(host.lastIndexOf('.') + 1);
  return host.includes('.') && /^[a-z]/.test(last);
}

export function localAddressesAllowed(): boolean {
  return build.development || (defaultApiBase() !== '' && !defaultIsHttpsDomain());
}

const LOCAL_ADDRESS = /^(?:(https?):\/\/)?((?:\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})|localhost|[a-z0-9.-]*\.localhost):(\d{2,5})$/;

/** Turns typed text into a company API base, or null when the text is not an address. */
export function normaliseCompanyAddress(text: string, allowLocal = localAddressesAllowed()): string | null {
  const address = text.trim().toLowerCase();
  if (allowLocal) {
    const m = LOCAL_ADDRESS.exec(address.replace(/\/+$/, ''));
    if (m) {
      const [, typed, host, port] = m as unknown as [string, string | undefined, string, string];
      const scheme = typed ?? (port === LAB_SERVICE_PORT ? 'http' : 'https');
      if (scheme === 'http' && port !== LAB_SERVICE_PORT && !build.development) return null;
      return `${scheme}://${host}:${port}`;
    }
  }
  let rest = address.startsWith('https://') ? address.slice('https://'.length) : address;
  if (rest.endsWith('/')) rest = rest.slice(0, -1);
  return isHostName(rest) ? `https://${rest}` : null;
}

/** A base as the page shows it: host, port and any path, without the scheme. */
export function baseWithoutScheme(base: string): string {
  return base.replace(/^[a-z]+:\/\//i, '');
}
