// What the call screens read: the legs the window shows with the current one, the notices,
// the call history and the figures of the call in progress.
import type { CallLeg, CallNotice } from './call-leg';
import type { HistoryEntry } from './call-records';
import type { Conference } from './conference';
import type { CallQualityReport, MediaStats } from './media-state';
import type { TransferRecord } from './transfer-actions';
import type { FetchLike } from '../app/api-request';
import type { ReminderStore } from '../people/reminders';

export type MicrophoneBlock = { action: 'dial'; target: string; name: string | null } | { action: 'answer'; id: string };

export interface CallState {
  legs: CallLeg[];
  currentId: string | null;
  notice: CallNotice | null;
  micBlock: MicrophoneBlock | null;
  silencedId: string | null;
  history: HistoryEntry[];
  /** Calls that left by a transfer: call id to the transfer's target. */
  transferredCalls: Record<string, TransferRecord>;
  mediaStats: MediaStats | null;
  callQuality: CallQualityReport | null;
  showEncrypted: boolean;
  mediaLabel: string;
  now: number;
  conference: Conference | null;
  /** Merge is offered until the service refuses it with 403. */
  canConference: boolean;
}

export interface CallDeps {
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  /** The provisioning document, for the directory's tenant. */
  provisioning: () => Record<string, unknown> | null;
  /** The service session's bearer token, for the conference room requests. */
  token?: () => string | null;
  fetch?: FetchLike;
  /** The reminder list Recents shows; the page's own unless a test gives one. */
  reminders?: ReminderStore;
}

/** The state of a page with no calls yet. */
export function emptyCallState(now: number): CallState {
  return {
    legs: [],
    currentId: null,
    notice: null,
    micBlock: null,
    silencedId: null,
    history: [],
    transferredCalls: {},
    mediaStats: null,
    callQuality: null,
    showEncrypted: false,
    mediaLabel: 'cleartext-rtp',
    now,
    conference: null,
    canConference: true,
  };
}

export function currentLeg(state: Pick<CallState, 'legs' | 'currentId'>): CallLeg | null {
  const remembered = state.legs.find((l) => l.id === state.currentId && l.phase !== 'incoming');
  return remembered ?? state.legs.find((l) => l.phase !== 'incoming') ?? null;
}

export function incomingLeg(state: Pick<CallState, 'legs'>): CallLeg | null {
  return state.legs.find((l) => l.phase === 'incoming') ?? null;
}

