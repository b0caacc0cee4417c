// The in-call assistant: which provider transcribes the current call, and the transcript
// panel's state. This system ships one provider, the unavailable one: it opens no session,
// so wherever the assistant would run the panel says so and the call goes on untouched.
import type { LegPhase } from './call-leg';

export interface AssistantCall {
  id: string;
  remoteName: string;
  locale: string;
}

export interface AssistantProvider {
  readonly id: string;
  /** A transcription session for the call, or null when the provider opens none. */
  openCallSession(call: AssistantCall): object | null;
}

export const unavailableProvider: AssistantProvider = { id: 'unavailable', openCallSession: () => null };

let loaded: AssistantProvider | null = null;

/** Loaded once, when the assistant is first needed. */
export function assistantProvider(): AssistantProvider {
  loaded ??= unavailableProvider;
  return loaded;
}

/** `failed`: the panel shows that the assistant is unavailable (and the pill hides). */
export type TranscriptState = 'off' | 'failed';

/** Transcription runs for an active or held leg while the feature and the user's preference are on. */
export function transcriptState(
  feature: boolean,
  preference: boolean,
  call: (AssistantCall & { phase: LegPhase }) | null,
  provider: () => AssistantProvider = assistantProvider,
): TranscriptState {
  if (!feature || !preference || !call || (call.phase !== 'active' && call.phase !== 'held')) return 'off';
  return provider().openCallSession(call) ? 'off' : 'failed';
}
