// The transfer and add-call sheets (a directory contact or a typed number), and the
// in-call banners and consultation section that follow a transfer.
import { useState } from 'preact/hooks';
import { Sheet } from '../app/sheet';
import { Banner } from '../app/ui';
import { useLocale } from '../app/locale-context';
import { Avatar } from '../people/avatar';
import { displayNumber, sipUserPart } from '../people/format';
import { people } from '../people/people-directory';
import type { CallController } from './call-controller';
import type { CallLeg } from './call-leg';
import { buttonName, type TargetView } from './target-choice';
import { TargetPicker } from './target-picker';

export type TransferMode = 'now' | 'ask';

/** The name a confirm button shows, else the number in display form. */
function confirmTo(view: TargetView): string {
  return view.name !== null ? buttonName(view.name) : displayNumber(view.number);
}

export function TransferSheet(props: { leg: CallLeg; name: string; excluded: readonly string[]; controller: CallController; onClose: () => void }) {
  const { t } = useLocale();
  const [mode, setMode] = useState<TransferMode>('now');
  const confirm = (number: string, name: string | null) => {
    props.onClose();
    if (mode === 'now') void props.controller.blindTransfer(props.leg.id, number, name);
    else void props.controller.startAttended(props.leg.id, number).catch(() => undefined);
  };
  const label = (view: TargetView) =>
    !view.canConfirm
      ? t(mode === 'now' ? 'softphone.call.transfer.blind' : 'softphone.transfer.ask')
      : t(mode === 'now' ? 'softphone.transfer.confirm.now' : 'softphone.transfer.confirm.ask', { to: confirmTo(view) });
  const head = (
    <div role="radiogroup" aria-label={t('softphone.transfer.mode')} class="sp-segmented">
      {(['now', 'ask'] as const).map((m) => (
        <label key={m} class="sp-segment">
          <input type="radio" name="sp-transfer-mode" checked={mode === m} data-testid={`softphone-transfer-mode-${m}`} onChange={() => setMode(m)} />
          {t(m === 'now' ? 'softphone.call.transfer.blind' : 'softphone.transfer.ask')}
        </label>
      ))}
    </div>
  );
  return (
    <Sheet title={t('softphone.call.transferTo', { name: props.name })} testId="softphone-transfer-sheet" onClose={props.onClose}>
      <TargetPicker prefix="softphone-transfer" excluded={props.excluded} head={head} confirmLabel={label} onConfirm={confirm} />
    </Sheet>
  );
}

/** A second call while the first waits on hold: the controller holds the active leg as it dials. */
export function AddCallSheet(props: { excluded: readonly string[]; controller: CallController; onClose: () => void }) {
  const { t } = useLocale();
  const label = (view: TargetView) => (view.canConfirm ? t('softphone.call.addCall.confirm', { to: confirmTo(view) }) : t('softphone.call'));
  return (
    <Sheet title={t('sp.active.addCall')} testId="softphone-add-sheet" onClose={props.onClose}>
      <TargetPicker
        prefix="softphone-add"
        excluded={props.excluded}
        confirmLabel={label}
        onConfirm={(number, name) => {
          props.onClose();
          void props.controller.dial(number, name);
        }}
      />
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
        <Avatar name={props.nameOf(props.held)} size="sm" number={sipUserPart(props.held.remote)} />
        <span>
          {t(props.held.phase === 'held' ? 'softphone.onHold' : 'softphone.call.leg.active')} · {props.nameOf(props.held)}
        </span>
        <span aria-hidden="true">→</span>
        <Avatar name={target} size="sm" number={props.consult ? sipUserPart(props.consult.remote) : (props.held.consultTarget ?? '')} presence={people.byNumber(props.consult ? sipUserPart(props.consult.remote) : (props.held.consultTarget ?? ''))?.presence ?? null} />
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
