// The transfer sheet: transfer now or ask first, to a typed number or extension; and the
// in-call banners and consultation section that follow a transfer.
import { useState } from 'preact/hooks';
import { Sheet } from '../app/sheet';
import { Banner } from '../app/ui';
import { useLocale } from '../i18n/locale-context';
import { displayNumber } from '../people/format';
import type { CallController, CallLeg } from './call-controller';

/** A typed target that reads as a number: "+", a digit, "*" or "#", then dial characters, 2 digits at least. */
export function looksLikeNumber(q: string): boolean {
  return /^[+\d*#][\d\s()+*#-]*$/.test(q) && (q.match(/\d/g)?.length ?? 0) >= 2;
}

export function dialDigits(q: string): string {
  return q.replace(/[^\d+*#]/g, '');
}

export type TransferMode = 'now' | 'ask';

export function TransferSheet(props: { leg: CallLeg; name: string; controller: CallController; onClose: () => void }) {
  const { t } = useLocale();
  const [query, setQuery] = useState('');
  const [mode, setMode] = useState<TransferMode>('now');
  const q = query.trim();
  const canConfirm = looksLikeNumber(q);
  const confirm = (number: string) => {
    props.onClose();
    if (mode === 'now') void props.controller.blindTransfer(props.leg.id, number, null);
    else void props.controller.startAttended(props.leg.id, number).catch(() => undefined);
  };
  const label = !canConfirm
    ? t(mode === 'now' ? 'softphone.call.transfer.blind' : 'softphone.transfer.ask')
    : t(mode === 'now' ? 'softphone.transfer.confirm.now' : 'softphone.transfer.confirm.ask', { to: displayNumber(q) });
  return (
    <Sheet title={t('softphone.call.transferTo', { name: props.name })} testId="softphone-transfer-sheet" onClose={props.onClose}>
      <div role="radiogroup" aria-label={t('softphone.transfer.mode')} class="sp-segmented">
        {(['now', 'ask'] as const).map((m) => (
          <label key={m} class="sp-segment">
            <input type="radio" name="sp-transfer-mode" checked={mode === m} data-testid={`softphone-transfer-mode-${m}`} onChange={() => setMode(m)} />
            {t(m === 'now' ? 'softphone.call.transfer.blind' : 'softphone.transfer.ask')}
          </label>
        ))}
      </div>
      <input
        class="sp-field"
        data-testid="softphone-transfer-target"
        aria-label={t('softphone.call.transfer.label')}
        placeholder={t('softphone.call.transfer.placeholder')}
        value={query}
        onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && canConfirm) confirm(q);
        }}
      />
      {q !== '' && canConfirm ? (
        <button type="button" class="pm-menu-row" data-testid="softphone-transfer-use-number" onClick={() => confirm(dialDigits(q))}>
          {t('softphone.transfer.useNumber')} <span class="mono">{displayNumber(q)}</span>
        </button>
      ) : q !== '' ? (
        <p class="sp-empty">{t('softphone.dial.noMatch')}</p>
      ) : null}
      <div class="sp-sheet-actions">
        <button type="button" class="pm-btn pm-btn--primary" data-testid="softphone-transfer-confirm" disabled={!canConfirm} onClick={() => confirm(q)}>
          {label}
        </button>
      </div>
    </Sheet>
  );
}

/** The banner for the transfer status of the consulting leg, else of the current leg. */
export function TransferBanner(props: { status: string | null }) {
  const { t } = useLocale();
  const status = props.status;
  if (status === null || status === 'succeeded') return null;
  // The host's in-progress words read as pending, never as a failure.
  if (status === 'pending' || status === 'dialing' || status === 'accepted' || status === 'attended') {
    return <Banner tone="info" title={t('softphone.transfer.pending')} text={t('softphone.transfer.pending.body')} testId="softphone-transfer-pending" />;
  }
  if (status === 'timed_out') return <Banner tone="info" title={t('softphone.transfer.sent')} testId="softphone-transfer-sent" />;
  return <Banner tone="bad" title={t('softphone.transfer.failed')} testId="softphone-transfer-failed" />;
}

export function ConsultationSection(props: { held: CallLeg; consult: CallLeg | null; controller: CallController; nameOf: (leg: CallLeg) => string }) {
  const { t } = useLocale();
  const target = props.consult ? props.nameOf(props.consult) : displayNumber(props.held.consultTarget ?? '');
  return (
    <section class="sp-consult" aria-label={t('softphone.call.consulting', { target })} data-testid="softphone-consulting">
      <p class="sp-consult-title">{t('softphone.call.consulting', { target })}</p>
      <div class="sp-consult-parties">
        <span>
          {t(props.held.phase === 'held' ? 'softphone.onHold' : 'softphone.call.leg.active')} · {props.nameOf(props.held)}
        </span>
        <span aria-hidden="true">→</span>
        <span data-testid="softphone-consulted">
          {props.consult ? `${t(props.consult.phase === 'held' ? 'softphone.onHold' : 'softphone.call.leg.active')} · ` : ''}
          {target}
        </span>
      </div>
      <div class="sp-state-actions">
        <button type="button" class="pm-btn pm-btn--primary" data-testid="softphone-complete-transfer" onClick={() => void props.controller.completeAttended(props.held.id)}>
          {t('softphone.completeAttended')}
        </button>
        <button type="button" class="pm-btn pm-btn--tonal" data-testid="softphone-cancel-transfer" onClick={() => void props.controller.cancelAttended(props.held.id)}>
          {t('softphone.call.cancelTransfer')}
        </button>
        <button type="button" class="pm-btn pm-btn--tonal" data-testid="softphone-consult-swap" onClick={() => void props.controller.swap().catch(() => undefined)}>
          {t('softphone.call.swap')}
        </button>
      </div>
    </section>
  );
}
