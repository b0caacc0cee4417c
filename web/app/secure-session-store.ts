// The protected session document: five session values kept by the host, never in local storage.
import { setApiBase } from './api-base';
import { readLocal, writeLocal } from './local-store';
import {
  DEVICE_SESSION_KEY,
  ENROLLMENT_OP_KEY,
  INSTALL_ID_KEY,
  LAST_COMPANY_KEY,
  LEGACY_BASE_KEY,
  LEGACY_TOKEN_KEY,
} from './storage-keys';
import type { HostInvoke } from './host-bridge-contract';

export const SESSION_KEYS = [DEVICE_SESSION_KEY, LEGACY_TOKEN_KEY, LEGACY_BASE_KEY, INSTALL_ID_KEY, ENROLLMENT_OP_KEY] as const;

export const INVALID_DOCUMENT = 'invalid secure session document';

export type DurableRead = { state: 'unavailable' } | { state: 'fresh'; value: string | null };

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function isLegacyDocument(value: unknown): boolean {
  return isObject(value) && 'session' in value && 'prov' in value;
}

export class SecureSessionStore {
  private available = false;
  private values = new Map<string, string>();
  private tail: Promise<unknown> = Promise.resolve();

  constructor(private readonly invoke: HostInvoke) {}

  isAvailable(): boolean {
    return this.available;
  }

  async restore(): Promise<void> {
    const answer = await this.invoke('secure_session_available');
    if (answer !== true) return;
    const stored = await this.invoke('session_store_read');
    const restored = new Map<string, string>();
    if (typeof stored === 'string' && stored !== '') {
      const parsed: unknown = JSON.parse(stored);
      if (isLegacyDocument(parsed)) {
        restored.set(DEVICE_SESSION_KEY, stored);
      } else if (isObject(parsed) && parsed.version === 1 && isObject(parsed.values)) {
        for (const key of SESSION_KEYS) {
          const value = parsed.values[key];
          if (typeof value === 'string') restored.set(key, value);
        }
      } else {
        throw new Error(INVALID_DOCUMENT);
      }
      this.values = restored;
      this.available = true;
    } else {
      for (const key of SESSION_KEYS) {
        const value = readLocal(key);
        if (value) restored.set(key, value);
      }
      if (restored.has(LEGACY_TOKEN_KEY) && !restored.has(LEGACY_BASE_KEY)) {
        const last = readLocal(LAST_COMPANY_KEY);
        if (last && /^https?:\/\//i.test(last)) restored.set(LEGACY_BASE_KEY, last);
      }
      this.values = restored;
      this.available = true;
      try {
        await this.writeDocument();
      } catch (failure) {
        this.available = false;
        this.values = new Map();
        throw failure;
      }
    }
    for (const key of SESSION_KEYS) writeLocal(key, null);
  }

  read(key: string): string | null {
    return this.available ? (this.values.get(key) ?? null) : readLocal(key);
  }

  async readDurable(key: string): Promise<DurableRead> {
    if (!this.available) return { state: 'unavailable' };
    let stored: unknown;
    try {
      stored = await this.invoke('session_store_read');
    } catch {
      return { state: 'unavailable' };
    }
    if (typeof stored !== 'string' || stored === '') return { state: 'fresh', value: null };
    let parsed: unknown;
    try {
      parsed = JSON.parse(stored);
    } catch {
      return { state: 'unavailable' };
    }
    if (isLegacyDocument(parsed)) return { state: 'fresh', value: key === DEVICE_SESSION_KEY ? stored : null };
    if (isObject(parsed) && parsed.version === 1 && isObject(parsed.values)) {
      const value = parsed.values[key];
      return { state: 'fresh', value: typeof value === 'string' ? value : null };
    }
    return { state: 'fresh', value: null };
  }

  adopt(key: string, value: string | null): void {
    if (!this.available) return;
    if (value === null) this.values.delete(key);
    else this.values.set(key, value);
  }

  write(key: string, value: string | null): Promise<void> {
    if (!this.available) {
      writeLocal(key, value);
      return Promise.resolve();
    }
    this.adopt(key, value);
    return this.writeDocument();
  }

  private writeDocument(): Promise<void> {
    const json = JSON.stringify({ version: 1, values: Object.fromEntries(this.values) });
    const run = this.tail.then(
      () => this.invoke('session_store_write', { json }),
      () => this.invoke('session_store_write', { json }),
    );
    this.tail = run.catch(() => undefined);
    return run.then(() => undefined);
  }
}

let store: SecureSessionStore | null = null;

export function installSecureStore(next: SecureSessionStore | null): void {
  store = next;
}

export function secureStore(): SecureSessionStore | null {
  return store;
}

export function readSession(key: string): string | null {
  return store ? store.read(key) : readLocal(key);
}

export function readSessionDurable(key: string): Promise<DurableRead> {
  return store ? store.readDurable(key) : Promise.resolve({ state: 'unavailable' });
}

export function adoptSession(key: string, value: string | null): void {
  store?.adopt(key, value);
}

export function writeSession(key: string, value: string | null): Promise<void> {
  if (store) return store.write(key, value);
  writeLocal(key, value);
  return Promise.resolve();
}

export function readLegacyToken(): string | null {
  const value = readSession(LEGACY_TOKEN_KEY);
  return value && value.trim() !== '' ? value : null;
}

export async function clearLegacyToken(): Promise<void> {
  await writeSession(LEGACY_TOKEN_KEY, null);
  await writeSession(LEGACY_BASE_KEY, null);
}

export function applyLegacyBase(): void {
  const base = readSession(LEGACY_BASE_KEY);
  if (base && /^https?:\/\//i.test(base)) setApiBase(base);
}

const INSTALL_ID = /^[A-Za-z0-9._-]{1,128}$/;

export function isInstallId(value: unknown): value is string {
  return typeof value === 'string' && INSTALL_ID.test(value);
}

export function readInstallId(): string | null {
  const value = readSession(INSTALL_ID_KEY);
  return isInstallId(value) ? value : null;
}
