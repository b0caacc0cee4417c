// Local storage that never fails: a read that fails is absent, a write that fails is ignored.

export const LAST_COMPANY_KEY = 'tovra-softphone-last-company';
export const COMPANY_NAME_KEY = 'tovra-softphone-company-name';
export const LOCALE_KEY = 'tovra-softphone-locale';
export const THEME_KEY = 'vyn.theme';
export const INSTANCE_URN_KEY = 'tovra-softphone-instance-urn-v1';
export const AI_CAPABILITIES_KEY = 'tovra-softphone-ai-capabilities';
export const CODEC_PREFERENCE_KEY = 'tovra-softphone-codec-preference';
export const QUICKSTART_PREFIX = 'tovra-softphone-quickstart';
export const HISTORY_SEEN_KEY = 'tovra-softphone-history-seen';

function storage(kind: 'local' | 'session'): Storage | null {
  try {
    return kind === 'local' ? globalThis.localStorage : globalThis.sessionStorage;
  } catch {
    return null;
  }
}

export function readLocal(key: string, kind: 'local' | 'session' = 'local'): string | null {
  try {
    return storage(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string | null, kind: 'local' | 'session' = 'local'): void {
  try {
    const s = storage(kind);
    if (!s) return;
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
  } catch {
    // Storage full or denied: the value is simply not kept.
  }
}
