// The update controller's hook in the main shell: attaches the host's updater, hands it the
// interface language on every draw and the call flag on every change, and says when an
// automatic update was installed.
import { useEffect } from 'preact/hooks';
import { hostHandle } from '../app/host-handle';
import { useToasts } from '../app/toasts';
import { useLocale } from '../app/locale-context';
import { createUpdaterBridge } from './update-bridge';
import { updates } from './update-state';

export function useUpdates(callBusy: boolean): void {
  const { t, locale } = useLocale();
  const toasts = useToasts();
  updates.setLocale(locale);
  useEffect(() => {
    const handle = hostHandle();
    if (!handle) return;
    const bridge = createUpdaterBridge(handle);
    updates.attach(bridge);
    void bridge
      .takeAutomaticReceipt()
      .then((version) => {
        if (version) toasts.success(t('softphone.update.updatedTo', { version }));
      })
      .catch(() => undefined);
    return () => updates.attach(null);
  }, []);
  useEffect(() => updates.setCallBusy(callBusy), [callBusy]);
}
