// Blind and attended transfer: the host sends the REFER; the outcome is learnt by polling the
// host's call list until the leg's transfer status settles.
import { failureText } from '../app/command-errors';
import { readCallList } from './call-records';
import { newLeg, type CallLeg, type CallNotice } from './call-leg';

export type TransferResult = { kind: 'succeeded' } | { kind: 'failed'; statusCode: number | null } | { kind: 'timed_out' } | { kind: 'ended' } | { kind: 'unconfirmed' };

export const TRANSFER_WAIT_MS = 40_000;
export const TRANSFER_STEP_MS = 250;

export interface TransferRecord {
  target: string;
  name: string | null;
  origin: string;
}

/** What the transfer actions need of the controller. */
export interface TransferHost {
  readonly bridge: {
    callControlJson(): Promise<unknown>;
    transfer(callId: string, target: string): Promise<unknown>;
    startAttendedTransfer(callId: string, target: string): Promise<unknown>;
    completeAttendedTransfer(callId: string): Promise<unknown>;
    hangup(callId: string): Promise<unknown>;
    resume(callId: string): Promise<unknown>;
  } | null;
  now(): number;
  sleep(ms: number): Promise<void>;
  leg(id: string): CallLeg | null;
  keepPending(id: string, record: TransferRecord): void;
  /** Moves the pending record of a leg into the transferred-calls map. */
  confirmPending(ids: string[]): void;
  settle(id: string): void;
  removeLeg(id: string): void;
  patchLeg(id: string, patch: Partial<CallLeg>): void;
  addLeg(leg: CallLeg): void;
  setCurrent(id: string | null): void;
  reconcile(): Promise<void>;
  notice(notice: CallNotice): void;
  directory(target: string): Promise<{ displayName: string | null; department: string | null }>;
}

/** Polls the call list for the leg's transfer outcome. */
export async function waitForTransfer(host: TransferHost, id: string, limitMs = TRANSFER_WAIT_MS): Promise<TransferResult> {
  const started = host.now();
  for (;;) {
    let list = null;
    try {
      list = readCallList(await host.bridge?.callControlJson());
    } catch {
      list = null;
    }
    if (list) {
      const entry = list.find((e) => e.callId === id);
      const leg = host.leg(id);
      const status = entry ? entry.transferStatus?.status : undefined;
      const pending = status === 'pending' || (!entry && leg?.transferStatus?.status === 'pending');
      if (!pending) {
        if (status === 'succeeded') return { kind: 'succeeded' };
        if (status === 'failed') return { kind: 'failed', statusCode: typeof entry?.transferStatus?.status_code === 'number' ? entry.transferStatus.status_code : null };
        if (status === 'timed_out') return { kind: 'timed_out' };
        if (!entry || entry.state === 'ended') return { kind: 'ended' };
      }
    }
    if (host.now() - started > limitMs) return { kind: 'unconfirmed' };
    await host.sleep(TRANSFER_STEP_MS);
  }
}

function raiseResult(host: TransferHost, result: TransferResult, target: string, name: string | null, kept: string | null): void {
  if (result.kind === 'failed') {
    const reason = kept ?? (result.statusCode !== null ? `SIP ${result.statusCode}` : '');
    host.notice({ kind: 'transferFailed', target, name, reason });
  } else if (result.kind !== 'ended') {
    host.notice({ kind: 'transferResult', target, name, reason: '', confirmed: result.kind === 'succeeded' });
  }
}

async function dropTransferred(host: TransferHost, ids: string[]): Promise<void> {
  host.confirmPending(ids);
  for (const id of ids) {
    host.settle(id);
    await host.bridge?.hangup(id).catch(() => undefined);
    host.removeLeg(id);
  }
}

export async function blindTransfer(host: TransferHost, id: string, rawTarget: string, name: string | null = null): Promise<TransferResult | null> {
  const target = rawTarget.trim();
  const leg = host.leg(id);
  if (!leg || target === '' || !host.bridge) return null;
  host.keepPending(id, { target, name, origin: id });
  let kept: string | null = null;
  let result: TransferResult;
  try {
    await host.bridge.transfer(id, target);
    result = await waitForTransfer(host, id);
  } catch (failure) {
    kept = failureText(failure);
    result = { kind: 'failed', statusCode: null };
  }
  if (result.kind === 'succeeded') await dropTransferred(host, leg.consultId ? [id, leg.consultId] : [id]);
  await host.reconcile();
  raiseResult(host, result, target, name, kept);
  return result;
}

export async function startAttended(host: TransferHost, id: string, rawTarget: string): Promise<void> {
  const target = rawTarget.trim();
  if (target === '' || !host.bridge || !host.leg(id)) return;
  const consultId = String(await host.bridge.startAttendedTransfer(id, target));
  const hit = await host.directory(target);
  host.patchLeg(id, { consultId, consultTarget: target, phase: 'held' });
  if (!host.leg(consultId)) {
    host.addLeg(
      newLeg({
        id: consultId,
        remote: target,
        displayName: hit.displayName,
        department: hit.department,
        direction: 'outbound',
        phase: 'dialing',
        startedAt: host.now(),
      }),
    );
  }
  host.setCurrent(consultId);
}

export async function endConsultation(host: TransferHost, id: string): Promise<void> {
  const leg = host.leg(id);
  if (!leg?.consultId) return;
  const consultId = leg.consultId;
  host.settle(consultId);
  await host.bridge?.hangup(consultId).catch(() => undefined);
  await host.bridge?.resume(id).catch(() => undefined);
  host.removeLeg(consultId);
  host.patchLeg(id, { consultId: null, consultTarget: null, phase: 'active' });
  host.setCurrent(id);
}

export async function completeAttended(host: TransferHost, id: string): Promise<TransferResult | null> {
  const leg = host.leg(id);
  if (!leg || !host.bridge) return null;
  const target = leg.consultTarget ?? '';
  const consult = leg.consultId ? host.leg(leg.consultId) : null;
  const record = { target, name: consult?.displayName ?? null, origin: id };
  host.keepPending(id, record);
  if (leg.consultId) host.keepPending(leg.consultId, record);
  let kept: string | null = null;
  let result: TransferResult;
  try {
    await host.bridge.completeAttendedTransfer(id);
    result = await waitForTransfer(host, id);
  } catch (failure) {
    kept = failureText(failure);
    result = { kind: 'failed', statusCode: null };
  }
  if (result.kind === 'succeeded') await dropTransferred(host, leg.consultId ? [id, leg.consultId] : [id]);
  else if (result.kind === 'failed' || result.kind === 'timed_out') await endConsultation(host, id);
  await host.reconcile();
  raiseResult(host, result, target, null, kept);
  return result;
}
