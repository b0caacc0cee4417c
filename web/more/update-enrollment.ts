// The enrolment feed: an enrolled device asks its own company's service for updates with its
// access token. Only a plain origin and a live, single-line token ever leave this function.

export interface EnrollmentFeed {
  base: string;
  accessToken: string;
}

interface StoredSession {
  base?: unknown;
  session?: { accessToken?: unknown; accessExpiresAt?: unknown } | null;
}

export function updateEnrollment(stored: StoredSession | null, now: number = Date.now()): EnrollmentFeed | null {
  if (!stored || typeof stored.base !== 'string' || stored.base === '') return null;
  const token = stored.session?.accessToken;
  const expires = stored.session?.accessExpiresAt;
  if (typeof token !== 'string' || token.trim() === '') return null;
  if (typeof expires !== 'number' || !(expires > now)) return null;
  if (/[\r\n]/.test(token)) return null;
  let url: URL;
  try {
    url = new URL(stored.base);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
  if (url.username !== '' || url.password !== '') return null;
  if (url.pathname !== '/' || url.search !== '' || url.hash !== '') return null;
  // A bare "?" or "#" leaves search and hash empty; the written base still carries them.
  if (/[?#]/.test(stored.base)) return null;
  return { base: url.origin, accessToken: token };
}
