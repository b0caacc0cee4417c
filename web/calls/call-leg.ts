// A call leg as the window shows it and the notices a call action leaves for the screens: the
// shapes the controller and the transfer actions both speak.
import type { TransferStatus } from './call-records';
import type { DialEnd } from './dial-end';

export type LegPhase = 'dialing' | 'incoming' | 'active' | 'held';

export interface CallLeg {
  id: string;
  sipCallId: string | null;
  remote: string;
  displayName: string | null;
  department: string | null;
  direction: 'inbound' | 'outbound';
  phase: LegPhase;
  startedAt: number;
  answeredAt: number | null;
  muted: boolean;
  consultId: string | null;
  consultTarget: string | null;
  codec: string | null;
  inboundTransfer: Record<string, unknown> | null;
  transferStatus: TransferStatus | null;
}

export type CallNotice =
  | { kind: 'callFailed'; target: string; name: string | null; reason: string; end?: DialEnd }
  | { kind: 'holdFailed'; target: string; name: string | null; reason: string }
  | { kind: 'dtmfRefused'; target: string; name: string | null; reason: string }
  | { kind: 'transferFailed'; target: string; name: string | null; reason: string }
  | { kind: 'transferResult'; target: string; name: string | null; reason: ''; confirmed: boolean };

// A leg with every optional field at its start value.
export function newLeg(fields: Partial<CallLeg> & Pick<CallLeg, 'id' | 'remote' | 'direction' | 'phase' | 'startedAt'>): CallLeg {
  return {
    sipCallId: null,
    displayName: null,
    department: null,
    answeredAt: null,
    muted: false,
    consultId: null,
    consultTarget: null,
    codec: null,
    inboundTransfer: null,
    transferStatus: null,
    ...fields,
  };
}
