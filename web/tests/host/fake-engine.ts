// The host's engine as the call screens see it: a call table a test scripts, and the engine,
// call, audio and history commands answering with the host's own shapes and error texts.
// Used by the fake host in the browser and straight through the softphone bridge in unit tests.
import type { HostCommandName, HostInvoke } from '../../app/host-bridge-contract';
import type { HostCommandArgs } from '../../app/host-commands';

/** Answers to host commands by name, each from its arguments as the host's table has them. */
export type CommandHandlers = { [N in HostCommandName]?: (args: HostCommandArgs[N]) => unknown };

/** The handler of a command called by a name only known at run time. */
export function handlerOf(handlers: CommandHandlers, name: string): ((args: Record<string, unknown>) => unknown) | undefined {
  return (handlers as Record<string, ((args: Record<string, unknown>) => unknown) | undefined>)[name];
}

export interface FakeCall {
  callId: string;
  sipCallId: string;
  remote: string;
  displayName?: string;
  direction: 'inbound' | 'outbound';
  state: 'idle' | 'dialing' | 'ringing' | 'incoming' | 'active' | 'held' | 'ended';
  muted: boolean;
  held: boolean;
  consultCallId: string | null;
  parentCallId: string | null;
  transferStatus?: { status: string; status_code?: number | null };
  codec?: string;
  answeredAt: number;
  startedAt: number;
}

/** `hostRecords`: the failure came after the INVITE, and the engine records the attempt itself, as the real one does. */
export type DialOutcome = { answer: true; callId?: string } | { error: string; hostRecords?: string };

const OUTCOMES = ['completed', 'missed', 'rejected', 'busy', 'failed', 'cancelled', 'transferred', 'voicemail'];

interface PendingDial {
  target: string;
  pendingId: string | null;
  settle: (outcome: DialOutcome) => void;
}

export class FakeEngine {
  calls = new Map<string, FakeCall>();
  ringing: string[] = [];
  history: Record<string, unknown>[] = [];
  directory: Record<string, unknown>[] = [];
  /** What the next dials do; absent: answered at once. `hold` keeps them open until `finishDial`. */
  dialOutcomes: (DialOutcome | 'hold')[] = [];
  microphone: string | 'hold' = 'granted';
  mediaStats: Record<string, unknown> = { packets_sent: 50, packets_received: 50, audio_active: true };
  qos: Record<string, unknown> = { codec: 'PCMU', packetsReceived: 50, packetsLost: 0, lossPercent: 0, jitterMs: 4, rttMs: 20, mos: 4.3, rFactor: 90, grade: 'good', srtp: false };
  dtmf: { callId: string; digit: string }[] = [];
  /** When set, a digit is refused with this text. */
  dtmfError: string | null = null;
  /** When set, a REFER is refused with this text. */
  referError: string | null = null;
  private pendingDials: PendingDial[] = [];
  private heldMicrophone: ((value: string) => void)[] = [];
  private counter = 0;
  private clock = () => Math.floor(Date.now() / 1000);

  private snapshot(call: FakeCall): Record<string, unknown> {
    const out: Record<string, unknown> = {
      callId: call.callId,
      sipCallId: call.sipCallId,
      remote: call.remote,
    };
    if (call.displayName !== undefined) out.displayName = call.displayName;
    Object.assign(out, {
      direction: call.direction,
      state: call.state,
      muted: call.muted,
      held: call.held,
      consultCallId: call.consultCallId,
      parentCallId: call.parentCallId,
    });
    if (call.transferStatus) out.transferStatus = call.transferStatus;
    out.mediaSecurity = { state: 'cleartext_only', turn_relay_available: false, active_encryption: false, reason: 'cleartext' };
    if (call.codec) out.codec = call.codec;
    Object.assign(out, { answeredAt: call.answeredAt, startedAt: call.startedAt, ringback: 'none' });
    return out;
  }

  private known(id: unknown): FakeCall {
    const call = this.calls.get(String(id));
    if (!call || call.state === 'ended') throw `unknown call ${String(id)}`;
    return call;
  }

  private addCall(fields: Partial<FakeCall> & Pick<FakeCall, 'callId' | 'remote' | 'direction' | 'state'>): FakeCall {
    const call: FakeCall = {
      sipCallId: `${fields.callId}@sip.test`,
      muted: false,
      held: false,
      consultCallId: null,
      parentCallId: null,
      answeredAt: 0,
      startedAt: this.clock(),
      ...fields,
    };
    this.calls.set(call.callId, call);
    return call;
  }

  // ---- what a test does to the far side

  /** An inbound call starts ringing. */
  ring(callId: string, remote: string, displayName?: string): void {
    this.addCall({ callId, remote, direction: 'inbound', state: 'incoming', sipCallId: callId, ...(displayName ? { displayName } : {}) });
    this.ringing.push(callId);
  }

  /** The caller gives up before an answer. */
  giveUp(callId: string): void {
    this.ringing = this.ringing.filter((id) => id !== callId);
    const call = this.calls.get(callId);
    if (call) call.state = 'ended';
  }

  /** The far end hangs up. */
  remoteHangup(callId: string): void {
    const call = this.calls.get(callId);
    if (call) call.state = 'ended';
  }

  /** The far end's answer to a transfer of this call: the status its NOTIFY reports. */
  settleTransfer(callId: string, status: 'succeeded' | 'failed' | 'timed_out', statusCode: number | null = null): void {
    const call = this.calls.get(callId);
    if (!call) return;
    call.transferStatus = status === 'failed' ? { status, status_code: statusCode } : { status };
    if (status === 'succeeded') call.state = 'ended';
  }

  /** Ends the oldest held dial. */
  finishDial(outcome: DialOutcome): boolean {
    const dial = this.pendingDials.shift();
    dial?.settle(outcome);
    return dial !== undefined;
  }

  get dialsWaiting(): number {
    return this.pendingDials.length;
  }

  releaseMicrophone(answer: string): void {
    for (const r of this.heldMicrophone.splice(0)) r(answer);
  }

  // ---- the commands

  readonly handlers: CommandHandlers = {
    softphone_poll_inbound: () => '',
    softphone_incoming_ids: () => JSON.stringify(this.ringing),
    softphone_call_control: () => JSON.stringify([...this.calls.values()].map((c) => this.snapshot(c)), null, 2),
    softphone_microphone_access: () => {
      if (this.microphone === 'hold') return new Promise<string>((resolve) => this.heldMicrophone.push(resolve));
      return this.microphone;
    },
    softphone_dial: (args) => {
      const target = String(args.target);
      const pendingId = typeof args.pendingId === 'string' ? args.pendingId : null;
      const next = this.dialOutcomes.length > 1 ? this.dialOutcomes.shift() : this.dialOutcomes[0];
      const settle = (outcome: DialOutcome): string => {
        if ('error' in outcome) {
          if (outcome.hostRecords) {
            this.counter += 1;
            const callId = `call-${this.counter}`;
            this.history.unshift({ id: callId, remote: target, direction: 'outbound', outcome: outcome.hostRecords, startedAt: this.clock(), durationSecs: 0, sipCallId: `${callId}@sip.test` });
          }
          throw outcome.error;
        }
        this.counter += 1;
        const callId = outcome.callId ?? `call-${this.counter}`;
        this.addCall({ callId, remote: target, direction: 'outbound', state: 'active', answeredAt: this.clock(), codec: 'PCMU' });
        return callId;
      };
      if (next === 'hold') {
        return new Promise<string>((resolve, reject) => {
          this.pendingDials.push({
            target,
            pendingId,
            settle: (outcome) => {
              try {
                resolve(settle(outcome));
              } catch (error) {
                reject(error);
              }
            },
          });
        });
      }
      return settle(next ?? { answer: true });
    },
    softphone_answer: (args) => {
      const call = this.known(args.callId);
      this.ringing = this.ringing.filter((id) => id !== call.callId);
      call.state = 'active';
      call.answeredAt = this.clock();
      call.codec = 'PCMU';
      return null;
    },
    softphone_reject: (args) => {
      const call = this.known(args.callId);
      this.ringing = this.ringing.filter((id) => id !== call.callId);
      call.state = 'ended';
      return null;
    },
    softphone_hangup: (args) => {
      const id = String(args.callId);
      // A hang-up naming a dial's provisional id stops that dial.
      const dial = this.pendingDials.find((d) => d.pendingId === id);
      if (dial) {
        this.pendingDials = this.pendingDials.filter((d) => d !== dial);
        dial.settle({ error: 'call cancelled' });
        return null;
      }
      const call = this.known(id);
      call.state = 'ended';
      this.calls.delete(id);
      return null;
    },
    softphone_hold: (args) => {
      const call = this.known(args.callId);
      call.state = 'held';
      call.held = true;
      return null;
    },
    softphone_resume: (args) => {
      const call = this.known(args.callId);
      call.state = 'active';
      call.held = false;
      return null;
    },
    softphone_mute: (args) => {
      this.known(args.callId).muted = args.muted === true;
      return null;
    },
    softphone_dtmf: (args) => {
      const call = this.known(args.callId);
      if (this.dtmfError) throw this.dtmfError;
      this.dtmf.push({ callId: call.callId, digit: String(args.digit) });
      return null;
    },
    softphone_transfer: (args) => {
      const call = this.known(args.callId);
      if (this.referError) throw this.referError;
      call.transferStatus = { status: 'pending' };
      return null;
    },
    softphone_start_attended_transfer: (args) => {
      const call = this.known(args.callId);
      call.state = 'held';
      call.held = true;
      this.counter += 1;
      const consultId = `consult-${this.counter}`;
      this.addCall({ callId: consultId, remote: String(args.target), direction: 'outbound', state: 'active', answeredAt: this.clock(), parentCallId: call.callId });
      call.consultCallId = consultId;
      return consultId;
    },
    softphone_complete_attended_transfer: (args) => {
      const call = this.calls.get(String(args.callId));
      if (!call) throw 'unknown held call';
      if (!call.consultCallId) throw 'attended transfer requires a consultation call';
      if (this.referError) throw this.referError;
      call.transferStatus = { status: 'pending' };
      return null;
    },
    softphone_record_history: (args) => {
      const entry = JSON.parse(String(args.entryJson)) as Record<string, unknown>;
      if (!OUTCOMES.includes(String(entry.outcome))) {
        throw `unknown variant \`${String(entry.outcome)}\`, expected one of \`completed\`, \`missed\`, \`rejected\`, \`busy\`, \`failed\`, \`cancelled\`, \`transferred\`, \`voicemail\` at line 1 column 1`;
      }
      this.history.unshift(entry);
      this.history.length = Math.min(this.history.length, 200);
      return null;
    },
    softphone_history: () => JSON.stringify({ entries: this.history, maxEntries: 200 }),
    softphone_search_directory: (args) => {
      const request = JSON.parse(String(args.requestJson)) as { query: string; limit: number };
      const entries = this.directory.filter((e) => e.number === request.query || e.extension === request.query).slice(0, request.limit);
      return JSON.stringify({ entries, truncated: false, tookMs: 0 });
    },
    softphone_media_stats: (args) => {
      this.known(args.callId);
      return JSON.stringify(this.mediaStats);
    },
    softphone_qos_report: (args) => {
      this.known(args.callId);
      return JSON.stringify(this.qos);
    },
    softphone_call_audio_levels: () => [[0.1, 0.2], [0.2, 0.4], [0.3, 0.6], [0.4, 0.8]],
    softphone_note_inbound: (args) => {
      const id = String(args.callId);
      if (this.calls.has(id)) throw `call already exists: ${id}`;
      const call = this.addCall({ callId: id, remote: String(args.remote), direction: 'inbound', state: 'incoming', sipCallId: '' });
      return JSON.stringify(this.snapshot(call));
    },
    softphone_desktop_notify_incoming: () => null,
    softphone_may_show_encrypted: () => false,
    softphone_media_security_label: () => 'cleartext-rtp',
    softphone_set_mic_gain: (args) => {
      const percent = Number(args.percent);
      if (percent > 200) throw `microphone gain ${percent}% is above the maximum of 200%`;
      return null;
    },
    softphone_set_verbose_logging: () => null,
    softphone_set_audio_endpoints: () => null,
    set_call_busy: () => null,
  };

  /** The engine as an invoke function, as the softphone bridge takes it. */
  invoke: HostInvoke = async (name, ...args) => {
    const handler = handlerOf(this.handlers, name);
    if (!handler) throw `unknown command ${name}`;
    return await handler(args[0] ?? {});
  };
}
