// What the service offers this user, from the capabilities document, and the assistant flags.

export const CAPABILITY_NAMES = [
  'ownStatus',
  'voicemail',
  'phonebookWrite',
  'meetings',
  'meetingVideo',
  'accountInfo',
  'reprovision',
  'logReport',
  'recentsDelete',
  'timelineVia',
  'voicemailTranscript',
  'internalMessaging',
] as const;

export type CapabilityName = (typeof CAPABILITY_NAMES)[number];
export type Capabilities = Record<CapabilityName, boolean>;

const ALIASES: Partial<Record<CapabilityName, string[]>> = {
  phonebookWrite: ['contacts', 'personalContacts'],
  internalMessaging: ['chat'],
  logReport: ['logReports', 'log-reports'],
  recentsDelete: ['callsClear', 'clearCalls'],
};

function objectAt(doc: unknown, key: string): Record<string, unknown> | null {
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) return null;
  const value = (doc as Record<string, unknown>)[key];
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

export function deriveCapabilities(doc: unknown): Capabilities {
  const features = objectAt(doc, 'features');
  const caps = objectAt(doc, 'capabilities');
  const routes = objectAt(doc, 'routes');
  const out = {} as Capabilities;
  for (const name of CAPABILITY_NAMES) {
    const names = [name, ...(ALIASES[name] ?? [])];
    const flagged = names.some((n) => features?.[n] === true || caps?.[n] === true);
    const routed = name !== 'meetingVideo' && names.some((n) => typeof routes?.[n] === 'string' && routes[n] !== '');
    out[name] = flagged || routed;
  }
  return out;
}

export type AiFlagName = 'copilot' | 'chat' | 'agents';
export type AiFlags = Record<AiFlagName, boolean>;
export const AI_DEFAULTS: AiFlags = { copilot: false, chat: false, agents: false };
const AI_NAMES: AiFlagName[] = ['copilot', 'chat', 'agents'];

/** Flags found in the sources (later sources override earlier ones); absent ones are left out. */
export function readAiFlags(sources: unknown[]): Partial<AiFlags> {
  const found: Partial<AiFlags> = {};
  for (const source of sources) {
    for (const member of ['capabilities', 'features']) {
      const block = objectAt(source, member);
      if (!block) continue;
      const nested = objectAt(block, 'ai');
      for (const flag of AI_NAMES) {
        const candidates = [block[`ai.${flag}`], block[`ai${flag[0]?.toUpperCase()}${flag.slice(1)}`], nested?.[flag]];
        for (const value of candidates) if (typeof value === 'boolean') found[flag] = value;
      }
    }
  }
  return found;
}

export function aiCacheText(flags: Partial<AiFlags>): string {
  const out: Record<string, boolean> = {};
  for (const flag of AI_NAMES) if (flags[flag] !== undefined) out[`ai.${flag}`] = flags[flag] as boolean;
  return JSON.stringify(out);
}

export function readAiCache(text: string | null): Partial<AiFlags> | null {
  if (!text) return null;
  try {
    const parsed = JSON.parse(text) as Record<string, unknown>;
    if (!parsed || typeof parsed !== 'object') return null;
    const out: Partial<AiFlags> = {};
    for (const flag of AI_NAMES) if (typeof parsed[`ai.${flag}`] === 'boolean') out[flag] = parsed[`ai.${flag}`] as boolean;
    return out;
  } catch {
    return null;
  }
}

export function flagsInForce(current: Partial<AiFlags> | null): AiFlags {
  return { ...AI_DEFAULTS, ...(current ?? {}) };
}
