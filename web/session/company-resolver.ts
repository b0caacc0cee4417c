// Finds the user's company: discovery from the e-mail, or an address the user or a link named.
import { companyAddressNeeded, defaultApiBase, discoveryBase, isHostName, normaliseCompanyAddress, setApiBase } from '../app/api-base';
import { readJson, type FetchLike } from '../app/api-request';

export type DiscoveryNotice = 'notFound' | 'unavailable';
export type Resolution = { ready: true } | { ready: false; notice: DiscoveryNotice };

const DISCOVERY_TIMEOUT = 8000;

export class CompanyResolver {
  host: string | null = null;
  name: string | null = null;
  pinned = false;

  constructor(private readonly fetchImpl: FetchLike) {}

  setHost(host: string | null): void {
    this.host = host;
    this.name = null;
    setApiBase(host);
  }

  /** Applies a typed address or a link's host; false when it is not a company address. */
  pin(text: string): boolean {
    const base = normaliseCompanyAddress(text);
    if (!base) return false;
    this.setHost(base);
    this.pinned = true;
    return true;
  }

  forget(): void {
    if (this.pinned) return;
    this.setHost(null);
  }

  async resolve(email: string): Promise<Resolution> {
    if (this.pinned && this.host) return { ready: true };
    // Without a default base there is no discovery: a page served by the service signs in there,
    // the desktop window asks for the company's address.
    if (defaultApiBase() === '') return companyAddressNeeded() ? { ready: false, notice: 'unavailable' } : { ready: true };
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), DISCOVERY_TIMEOUT);
    try {
      const response = await this.fetchImpl(`${discoveryBase()}/v1/softphone/discovery`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ email: email.trim() }),
        credentials: 'omit',
        signal: abort.signal,
      });
      const body = await readJson(response);
      if (response.status === 400 || response.status === 422) return { ready: false, notice: 'notFound' };
      if (response.status !== 200 || !body || typeof body !== 'object' || Array.isArray(body)) return { ready: false, notice: 'unavailable' };
      const b = body as Record<string, unknown>;
      if (b.publicHost === undefined || b.publicHost === null || b.publicHost === '') return { ready: false, notice: 'notFound' };
      const host = typeof b.publicHost === 'string' ? b.publicHost.trim().toLowerCase() : '';
      if (!isHostName(host)) return { ready: false, notice: 'unavailable' };
      this.setHost(`https://${host}`);
      const name = typeof b.tenantDisplayName === 'string' ? b.tenantDisplayName.trim() : '';
      this.name = name === '' ? null : name;
      return { ready: true };
    } catch {
      return { ready: false, notice: 'unavailable' };
    } finally {
      clearTimeout(timer);
    }
  }
}
