// What the service reports about the user's own account, read leniently from GET /api/me/account.
import { apiRequest, type ApiResult, type FetchLike } from '../app/api-request';

export interface AccountDetails {
  name: string | null;
  extension: string;
  serverHost: string;
  version: string | null;
  registered: boolean;
}

const record = (value: unknown): Record<string, unknown> | null =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

const text = (value: unknown): string | null => {
  if (typeof value !== 'string') return null;
  const trimmed = value.trim();
  return trimmed === '' ? null : trimmed;
};

const firstText = (...values: unknown[]): string | null => {
  for (const value of values) {
    const found = text(value);
    if (found !== null) return found;
  }
  return null;
};

function readRegistered(value: unknown): boolean {
  if (value === true) return true;
  if (typeof value === 'string') return value.trim() === 'registered';
  const object = record(value);
  return object !== null && (object.registered === true || text(object.state) === 'registered');
}

/** The account, or null when the answer lacks the extension or the server host. */
export function readAccountDetails(body: unknown): AccountDetails | null {
  const outer = record(body);
  if (!outer) return null;
  const nested = record(outer.account);
  const account = nested && ('extension' in nested || 'serverHost' in nested) ? nested : outer;
  const extension = firstText(account.extension, account.number, record(account.extension)?.number);
  const serverHost = firstText(account.serverHost, account.registrarHost);
  if (extension === null || serverHost === null) return null;
  const version = text(account.platformVersion);
  const build = text(account.platformBuild);
  return {
    name: firstText(account.displayName, account.name),
    extension,
    serverHost,
    version: version !== null && build !== null ? `${version} (${build})` : (version ?? build),
    registered: readRegistered(account.registration),
  };
}

/** An answer without extension and server host counts as an error, like a failed request. */
export async function fetchAccountDetails(token: string, fetchImpl?: FetchLike): Promise<ApiResult<AccountDetails>> {
  const result = await apiRequest(token, '/api/me/account', {}, readAccountDetails, fetchImpl);
  if (!result.ok) return result;
  return result.data === null ? { ok: false, status: null, error: null } : { ok: true, data: result.data };
}
