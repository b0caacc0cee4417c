// The "Support and about" sheet: the product, its version, the update panel and the suite.
import { Sheet } from '../app/sheet';
import { useToasts } from '../app/toasts';
import { BrandLockup } from '../app/ui';
import { useLocale } from '../app/locale-context';
import { readBrand } from '../i18n/text';
import { updates } from './update-state';
import { UpdatePanel } from './update-views';

const COPYRIGHT_YEAR = 2026;
const SUITE = ['console', 'pbx', 'softphone'] as const;

export function AboutSheet({ version, onClose }: { version: string | null; onClose(): void }) {
  const { t } = useLocale();
  const toasts = useToasts();
  const brand = readBrand();
  const copy = async (): Promise<void> => {
    try {
      await navigator.clipboard.writeText(`${t('sp.brand.appName')} ${version ?? ''}`);
      toasts.success(t('common.copied'));
    } catch {
      toasts.error(t('softphone.diag.copyFailed'), { retry: () => copy() });
    }
  };
  return (
    <Sheet title={t('about.title')} testId="softphone-about" onClose={onClose}>
      <div class="sp-about">
        {/* The application icon the desktop host serves beside the page's assets. */}
        <img class="sp-about-icon" src="/assets/app-icon.png" width={96} height={96} alt="" data-testid="softphone-about-icon" />
        <BrandLockup size="lg" />
        {version ? (
          <dl class="sp-facts" data-testid="softphone-about-version">
            <dt>{t('about.version')}</dt>
            <dd>{version}</dd>
          </dl>
        ) : null}
        <UpdatePanel state={updates} versionLine={false} />
        <div class="sp-about-suite">
          <span>{t('softphone.about.suite')}</span>
          <ul class="sp-about-chips" data-testid="softphone-about-suite">
            {SUITE.map((id) => (
              <li key={id} class="sp-about-chip" aria-current={id === 'softphone' ? 'true' : undefined}>
                {t(`softphone.about.suite.${id}`)}
              </li>
            ))}
          </ul>
        </div>
        <div class="sp-about-actions">
          {brand.ownerName !== '' && brand.ownerUrl !== '' ? (
            <a href={brand.ownerUrl} target="_blank" rel="noreferrer noopener" data-testid="softphone-about-owner">
              {t('footer.copyright', { year: COPYRIGHT_YEAR, owner: brand.ownerName })}
            </a>
          ) : null}
          {version ? (
            <button type="button" class="pm-btn pm-btn--tonal" data-testid="softphone-about-copy" onClick={() => void copy()}>
              {t('common.copy')}
            </button>
          ) : null}
        </div>
      </div>
    </Sheet>
  );
}
