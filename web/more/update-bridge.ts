// The host's updater reached through the command bridge: update_* commands, set_call_busy and
// the download's progress events.
import { BUILD_VERSION } from '../app/build-config';
import { hostBridge } from '../app/host-bridge-contract';
import type { HostHandle } from '../app/host-handle';
import { readStoredDevice } from '../session/device-record';
import type { UpdateChannel, UpdateInfo, UpdaterBridge } from './update-state';

export const UPDATE_PROGRESS_EVENT = 'softphone://update-progress';

function objectOf(value: unknown): Record<string, unknown> | null {
  if (typeof value === 'string') {
    try {
      return objectOf(JSON.parse(value));
    } catch {
      return null;
    }
  }
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

/** The host's update record; null for "nothing new" or an answer without a version. */
export function readUpdateInfo(value: unknown): UpdateInfo | null {
  const o = objectOf(value);
  if (!o || typeof o.version !== 'string' || o.version === '') return null;
  return {
    version: o.version,
    notes: typeof o.notes === 'string' ? o.notes : null,
    pubDate: typeof o.pubDate === 'string' ? o.pubDate : null,
    ready: o.ready === true,
    required: o.required === true,
  };
}

export function createUpdaterBridge(host: HostHandle): UpdaterBridge {
  return {
    async available() {
      try {
        return objectOf(await host.invoke('desktop_info'))?.updater === true;
      } catch {
        return false;
      }
    },
    async currentVersion() {
      return hostBridge()?.version ?? BUILD_VERSION;
    },
    async check(locale) {
      if (!(await this.available?.())) return null;
      // Loaded on demand: only an update check needs the feed rules.
      const { updateEnrollment } = await import('./update-enrollment');
      const enrollment = updateEnrollment(readStoredDevice());
      return readUpdateInfo(await host.invoke('update_check', { locale, enrollment }));
    },
    async download(onProgress) {
      const stop = host.listen(UPDATE_PROGRESS_EVENT, (payload) => onProgress(typeof payload === 'number' && Number.isFinite(payload) ? payload : null));
      try {
        const done = readUpdateInfo(await host.invoke('update_download'));
        onProgress(100);
        return done;
      } finally {
        stop();
      }
    },
    install: () => host.invoke('update_install'),
    async channel(): Promise<UpdateChannel> {
      return objectOf(await host.invoke('update_settings'))?.channel === 'beta' ? 'beta' : 'stable';
    },
    setChannel: (channel) => host.invoke('update_set_channel', { channel }),
    setCallBusy: (busy) => host.invoke('set_call_busy', { busy }),
    async takeAutomaticReceipt() {
      if (!(await this.available?.())) return null;
      const receipt = await host.invoke('update_take_receipt');
      return typeof receipt === 'string' && receipt !== '' ? receipt : null;
    },
  };
}
