// The host's audio devices as the Audio view shows them: endpoint lists (or plain device names on
// hosts without endpoints), the stored choice and which endpoint each side starts on.
import { readLocal, writeLocal } from './local-store';
import { AUDIO_ENDPOINTS_KEY } from './storage-keys';

export type EndpointRole = 'console' | 'multimedia' | 'communications' | '';

export interface AudioEndpoint {
  id: string;
  name: string;
  role: EndpointRole;
  isDefault: boolean;
}

export interface EndpointLists {
  inputs: AudioEndpoint[];
  outputs: AudioEndpoint[];
}

export type DeviceAnswer = { kind: 'pending' } | { kind: 'list'; lists: EndpointLists } | null;

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

function parsed(value: unknown): unknown {
  if (typeof value !== 'string') return value;
  try {
    return JSON.parse(value);
  } catch {
    return null;
  }
}

function endpoints(list: unknown): AudioEndpoint[] | null {
  if (!Array.isArray(list)) return null;
  const out: AudioEndpoint[] = [];
  for (const element of list) {
    const e = obj(element);
    if (!e || typeof e.id !== 'string' || e.id === '' || typeof e.name !== 'string' || e.name === '') continue;
    const role = e.role === 'console' || e.role === 'multimedia' || e.role === 'communications' ? e.role : '';
    out.push({ id: e.id, name: e.name, role, isDefault: e.isDefault === true });
  }
  return out;
}

/** The endpoints command's answer; null when it cannot be read. */
export function readEndpoints(answer: unknown): DeviceAnswer {
  const o = obj(parsed(answer));
  if (!o) return null;
  if (o.pending === true) return { kind: 'pending' };
  const inputs = endpoints(o.inputs);
  const outputs = endpoints(o.outputs);
  return inputs && outputs ? { kind: 'list', lists: { inputs, outputs } } : null;
}

/** The plain device list: names stand for ids, the first of each list is the default. */
export function readDeviceNames(answer: unknown): DeviceAnswer {
  const o = obj(parsed(answer));
  if (!o) return null;
  if (o.pending === true) return { kind: 'pending' };
  const names = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x !== '') : null);
  const inputs = names(o.inputs);
  const outputs = names(o.outputs);
  if (!inputs || !outputs) return null;
  const as = (list: string[]) => list.map((name, i): AudioEndpoint => ({ id: name, name, role: '', isDefault: i === 0 }));
  return { kind: 'list', lists: { inputs: as(inputs), outputs: as(outputs) } };
}

export interface StoredEndpoints {
  input: string;
  output: string;
}

export function readStoredEndpoints(): StoredEndpoints {
  try {
    const o = obj(JSON.parse(readLocal(AUDIO_ENDPOINTS_KEY) ?? 'null'));
    return { input: typeof o?.input === 'string' ? o.input : '', output: typeof o?.output === 'string' ? o.output : '' };
  } catch {
    return { input: '', output: '' };
  }
}

export function storeEndpoints(choice: StoredEndpoints): void {
  writeLocal(AUDIO_ENDPOINTS_KEY, JSON.stringify(choice));
}

/** The stored id when listed, else the communications endpoint, the default one, the first. */
export function pickEndpoint(list: readonly AudioEndpoint[], stored: string): { id: string; missing: boolean } {
  if (stored !== '' && list.some((e) => e.id === stored)) return { id: stored, missing: false };
  const chosen = list.find((e) => e.role === 'communications') ?? list.find((e) => e.isDefault) ?? list[0];
  return { id: chosen?.id ?? '', missing: stored !== '' && list.length > 0 };
}

export function readMicGain(text: string | null): number {
  const n = text === null || text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(n) ? Math.min(200, Math.max(0, Math.round(n))) : 100;
}

/** The label of an endpoint: system default names read as words, and a role adds its word. */
export function endpointLabel(e: AudioEndpoint, t: (key: string) => string): string {
  const name = e.name === 'default-input' ? t('softphone.settings.audio.defaultInput') : e.name === 'default-output' ? t('softphone.settings.audio.defaultOutput') : e.name;
  if (e.role === 'communications') return `${name} - ${t('softphone.settings.audio.role.calls')}`;
  if (e.role === 'console') return `${name} - ${t('softphone.settings.audio.role.system')}`;
  return name;
}
