// The Accounts view's re-provision: fetch the configuration from the service again, after a
// confirmation, and say how it went.
import { useState } from 'preact/hooks';
import { Icon } from '../app/icons';
import { Sheet } from '../app/sheet';
import { useToasts } from '../app/toasts';
import { useLocale } from '../app/locale-context';

export function ReprovisionRow({ reprovision }: { reprovision: () => Promise<boolean> }) {
  const { t } = useLocale();
  const toasts = useToasts();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const run = async (): Promise<void> => {
    setBusy(true);
    const ok = await reprovision().catch(() => false);
    setBusy(false);
    setOpen(false);
    if (ok) toasts.success(t('sp.settings.reprovision'));
    else toasts.error(t('sp.settings.saveFailed'), { retry: () => run() });
  };
  return (
    <>
      <button type="button" class="pm-menu-row sp-navrow" data-testid="softphone-settings-reprovision" onClick={() => setOpen(true)}>
        <span class="sp-navrow-label">{t('sp.settings.reprovision')}</span>
        <Icon name="refresh" size={16} />
      </button>
      {open ? (
        <Sheet title={t('sp.settings.reprovision')} testId="softphone-sheet-reprovision" onClose={() => setOpen(false)}>
          <p>{t('sp.settings.reprovision.confirm')}</p>
          <div class="sp-sheet-actions">
            <button type="button" class="pm-btn pm-btn--tonal" onClick={() => setOpen(false)}>
              {t('softphone.dialer.cancel')}
            </button>
            <button type="button" class="pm-btn pm-btn--primary" data-testid="softphone-reprovision-confirm" disabled={busy} onClick={() => void run()}>
              {t('sp.settings.reprovision')}
            </button>
          </div>
        </Sheet>
      ) : null}
    </>
  );
}
