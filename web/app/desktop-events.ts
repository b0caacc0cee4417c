// Payload filters of the desktop bridge's subscriptions: what reaches a callback, if anything.

export interface MeetingLink {
  token: string;
  host: string | null;
}
export interface IncomingCallEvent {
  callId: string;
  party: string;
}
export type NotificationActionKind = 'answer' | 'decline' | 'open';
export interface NotificationAction {
  action: NotificationActionKind;
  callId: string;
}
export type ShortcutAction = 'answer' | 'end' | 'mute' | 'hold' | 'transfer';
export type TrayAction = 'answer' | 'end' | 'mute' | 'mini';

function record(payload: unknown): Record<string, unknown> | null {
  return payload && typeof payload === 'object' && !Array.isArray(payload) ? (payload as Record<string, unknown>) : null;
}

export function acceptLink(payload: unknown): string | undefined {
  return typeof payload === 'string' && payload !== '' ? payload : undefined;
}

export function acceptMeetingLink(payload: unknown): MeetingLink | undefined {
  const r = record(payload);
  if (!r || typeof r.token !== 'string' || r.token === '') return undefined;
  return { token: r.token, host: typeof r.host === 'string' ? r.host : null };
}

export function acceptIncomingCall(payload: unknown): IncomingCallEvent | undefined {
  const r = record(payload);
  if (!r || typeof r.callId !== 'string') return undefined;
  return { callId: r.callId, party: typeof r.party === 'string' ? r.party : '' };
}

export function acceptNotificationAction(payload: unknown): NotificationAction | undefined {
  const r = record(payload);
  if (!r || typeof r.callId !== 'string') return undefined;
  const action = r.action === 'answer' || r.action === 'decline' ? r.action : 'open';
  return { action, callId: r.callId };
}

const SHORTCUT_ACTIONS: readonly ShortcutAction[] = ['answer', 'end', 'mute', 'hold', 'transfer'];
const TRAY_ACTIONS: readonly TrayAction[] = ['answer', 'end', 'mute', 'mini'];

export function acceptShortcut(payload: unknown): ShortcutAction | undefined {
  const action = record(payload)?.action;
  return SHORTCUT_ACTIONS.find((a) => a === action);
}

export function acceptTrayAction(payload: unknown): TrayAction | undefined {
  const action = record(payload)?.action;
  return TRAY_ACTIONS.find((a) => a === action);
}

export type ShortcutBindingKind = 'Conflict' | 'Invalid' | 'Unsupported';

export class ShortcutBindingError extends Error {
  constructor(
    readonly action: string,
    readonly accelerator: string,
    readonly kind: ShortcutBindingKind,
  ) {
    super(`global shortcut ${action} -> ${accelerator}: ${kind}`);
    this.name = 'ShortcutBindingError';
  }
}

export function bindingKind(failure: unknown): ShortcutBindingKind {
  return failure === 'Conflict' || failure === 'Invalid' || failure === 'Unsupported' ? failure : 'Unsupported';
}
