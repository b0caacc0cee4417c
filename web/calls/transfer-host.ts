// What the transfer actions may see and change of the calls: the legs, the transfers still
// waiting for the host's word, and the notices.
import { reconcile } from './call-list-sync';
import { resolveDirectoryHit } from './call-steps';
import type { CallStore } from './call-store';
import type { TransferHost } from './transfer-actions';

export function transferHost(calls: CallStore): TransferHost {
  return {
    bridge: calls.bridge,
    now: () => calls.deps.now(),
    sleep: (ms) => new Promise((resolve) => calls.deps.setTimeout(resolve, ms)),
    leg: (id) => calls.state.legs.find((l) => l.id === id) ?? null,
    keepPending: (id, record) => calls.pendingTransfers.set(id, record),
    confirmPending: (ids) => {
      const transferredCalls = { ...calls.state.transferredCalls };
      for (const id of ids) {
        const record = calls.pendingTransfers.get(id);
        if (record) transferredCalls[id] = record;
        calls.pendingTransfers.delete(id);
      }
      calls.set({ transferredCalls });
    },
    settle: (id) => calls.settled.add(id),
    removeLeg: (id) => calls.removeLeg(id),
    patchLeg: (id, patch) => calls.patchLeg(id, patch),
    addLeg: (leg) => calls.updateLegs((legs) => [...legs, leg]),
    setCurrent: (id) => calls.set({ currentId: id }),
    reconcile: () => reconcile(calls),
    notice: (notice) => calls.set({ notice }),
    directory: (target) => resolveDirectoryHit(calls, target),
  };
}
