// Readers of the user's seat records on the service: call settings, forwarding, forwarding
// targets and profile. Each takes a response body and never throws.

export type DndMode = 'busy' | 'voicemail' | 'forward';

export interface CallSettings {
  revision: number;
  dnd: boolean;
  dndMode: DndMode;
  dndDestination: string | null;
  callWaiting: boolean;
}

export interface Forwarding {
  forwardUnconditional: string | null;
  forwardBusy: string | null;
  forwardNoAnswer: string | null;
  forwardNoAnswerSeconds: number;
}

export interface ForwardingTarget {
  id: string;
  number: string;
  displayName: string;
}

export interface Profile {
  number: string;
  displayName: string;
  callerId: string | null;
}

function object(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

export function readCallSettings(body: unknown): CallSettings {
  const b = object(body);
  return {
    revision: typeof b.revision === 'number' && Number.isFinite(b.revision) ? b.revision : 0,
    dnd: b.dnd === true,
    dndMode: b.dndMode === 'voicemail' || b.dndMode === 'forward' ? b.dndMode : 'busy',
    dndDestination: text(b.dndDestination),
    callWaiting: b.callWaiting !== false,
  };
}

export function readForwarding(body: unknown): Forwarding {
  const b = object(body);
  const seconds = b.forwardNoAnswerSeconds;
  return {
    forwardUnconditional: text(b.forwardUnconditional),
    forwardBusy: text(b.forwardBusy),
    forwardNoAnswer: text(b.forwardNoAnswer),
    forwardNoAnswerSeconds: typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0 ? seconds : 20,
  };
}

export function readForwardingTargets(body: unknown): ForwardingTarget[] {
  const list = object(body).extensions;
  if (!Array.isArray(list)) return [];
  return list.flatMap((e) => {
    const entry = object(e);
    if (typeof entry.number !== 'string') return [];
    const id = entry.id === undefined || entry.id === null ? entry.number : String(entry.id);
    return [{ id, number: entry.number, displayName: typeof entry.displayName === 'string' ? entry.displayName : entry.number }];
  });
}

export function readProfile(body: unknown): Profile | null {
  const extension = object(object(object(body).profile).extension);
  if (typeof extension.number !== 'string') return null;
  return {
    number: extension.number,
    displayName: typeof extension.displayName === 'string' ? extension.displayName : extension.number,
    callerId: text(extension.callerId),
  };
}

/** The body of PUT /api/me/call-settings; a busy signal has no destination. */
export function callSettingsBody(settings: CallSettings): Record<string, unknown> {
  return {
    revision: settings.revision,
    dnd: settings.dnd,
    dndMode: settings.dndMode,
    dndDestination: settings.dndMode === 'busy' ? null : settings.dndDestination,
    callWaiting: settings.callWaiting,
  };
}
