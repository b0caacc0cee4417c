// The setting-up card that follows provisioning and registration, then the ready card.
import { useEffect, useRef } from 'preact/hooks';
import { apiBase } from '../app/api-base';
import { Icon } from '../app/icons';
import { readLocal } from '../app/local-store';
import { useLocale } from '../app/locale-context';
import { COMPANY_NAME_KEY } from '../app/storage-keys';

export type OnboardingPhase = 'none' | 'progress' | 'ready';

/** The company name from discovery, else one made from the API base's first label. */
export function companyName(stored: string | null, base: string): string {
  const name = stored?.trim() ?? '';
  if (name !== '') return name;
  const head = base.replace(/^[a-z]+:\/\//i, '').split(/[./:]/)[0] ?? '';
  return head
    .split(/[-_]/)
    .filter((p) => p !== '')
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
    .join(' ');
}

export function companyInitials(name: string): string {
  const words = name.split(/\s+/).filter((w) => w !== '');
  if (words.length === 0) return '?';
  if (words.length === 1) return (words[0] as string).slice(0, 2).toUpperCase();
  return `${(words[0] as string).charAt(0)}${(words[words.length - 1] as string).charAt(0)}`.toUpperCase();
}

const STEPS: [string, string][] = [
  ['globe', 'sp.onboard.step.server'],
  ['user', 'sp.onboard.step.account'],
  ['phone', 'sp.onboard.step.phone'],
  ['mic', 'sp.onboard.step.audio'],
];

export function ProgressCard({ done }: { done: number }) {
  const { t } = useLocale();
  const name = companyName(readLocal(COMPANY_NAME_KEY, 'session'), apiBase());
  const circumference = 2 * Math.PI * 62;
  return (
    <section class="pm-onboard" aria-label={t('sp.onboard.provisioning')} data-testid="onboarding-progress">
      <div class="pm-onboard-company">
        <span class="pm-tile pm-tile--accent" aria-hidden="true">
          {companyInitials(name)}
        </span>
        <div>
          <h2 class="pm-onboard-name">{name}</h2>
          <p class="pm-onboard-line">{t('sp.onboard.provisioning')}</p>
        </div>
      </div>
      <div
        class="pm-onboard-ring"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={4}
        aria-valuenow={done}
        aria-label={t('sp.onboard.progress.a11y', { step: Math.min(4, done + 1), total: 4 })}
      >
        <svg width="140" height="140" viewBox="0 0 140 140" aria-hidden="true">
          <circle cx="70" cy="70" r="62" class="pm-onboard-track" fill="none" stroke-width="6" />
          <circle
            cx="70"
            cy="70"
            r="62"
            class="pm-onboard-arc"
            fill="none"
            stroke-width="6"
            stroke-dasharray={`${(done / 4) * circumference} ${circumference}`}
            transform="rotate(-90 70 70)"
          />
        </svg>
        <Icon name="phone" size={32} class="pm-onboard-glyph" />
      </div>
      <ol class="pm-onboard-steps">
        {STEPS.map(([glyph, key], i) => (
          <li key={key} class={i < done ? 'pm-step pm-step--done' : i === done ? 'pm-step pm-step--current' : 'pm-step'} title={t(key)} aria-current={i === done ? 'step' : undefined}>
            <Icon name={glyph} size={18} />
            <span class="pm-vh">{t(key)}</span>
          </li>
        ))}
      </ol>
    </section>
  );
}

export function ReadyCard({ name, number, onStart }: { name: string; number: string; onStart: () => void }) {
  const { t } = useLocale();
  const start = useRef<HTMLButtonElement>(null);
  useEffect(() => start.current?.focus(), []);
  return (
    <section class="pm-onboard pm-onboard--ready" aria-label={t('sp.onboard.done')} data-testid="onboarding-ready">
      <span class="pm-av pm-av--xl" aria-hidden="true">
        {companyInitials(name)}
      </span>
      <h2 class="pm-onboard-name">{name}</h2>
      <p class="pm-onboard-line">
        <span class="mono">{number}</span>
      </p>
      <button ref={start} type="button" class="pm-btn pm-btn--primary pm-btn--block" onClick={onStart}>
        {t('sp.onboard.start')}
        <Icon name="chevronLeft" class="sp-icon--flip" size={18} />
      </button>
    </section>
  );
}
