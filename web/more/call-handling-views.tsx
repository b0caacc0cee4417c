// The call-handling views of the settings page: what callers get under do-not-disturb, the three
// forwarding rules and the caller id. Values live on the service behind the seat controller; a
// view keeps the user's edits until a save succeeds or the record changes under it.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Icon } from '../app/icons';
import { Banner, Spinner } from '../app/ui';
import { useStore } from '../app/use-store';
import type { SeatController } from '../desktop/seat-controller';
import type { DndMode } from '../desktop/seat-records';
import { useLocale } from '../app/locale-context';
import { Avatar } from '../people/avatar';
import type { ContactEntry } from '../people/contact-entry';
import { displayNumber } from '../people/format';
import {
  DND_MODES,
  dndChanged,
  dndErrorShown,
  dndFormOf,
  dndInvalid,
  dndSaveArgs,
  FORWARD_RULES,
  forwardingChange,
  forwardingFormOf,
  forwardingInvalid,
  RING_TIMES,
  ruleInvalid,
  toggleRule,
  type ForwardRule,
} from './call-handling-form';

export interface Suggestion {
  id: string;
  name: string;
  number: string;
}

export interface CallHandlingProps {
  seat: SeatController;
  /** The people list's contacts; those with a known presence are offered as destinations. */
  contacts: readonly ContactEntry[];
  offline: boolean;
}

const knownPresence = (contacts: readonly ContactEntry[]): Suggestion[] =>
  contacts.filter((c) => c.presence !== null).slice(0, 5).map((c) => ({ id: c.id, name: c.name, number: c.number }));

/** Ready: the view. Offline or failed: a notice. Otherwise a placeholder while the seat loads. */
function SeatGate(props: { seat: SeatController; offline: boolean; children: () => ComponentChildren }) {
  const { t } = useLocale();
  const status = useStore(props.seat, (s) => s.state.status);
  if (status === 'ready') return <>{props.children()}</>;
  if (props.offline) return <Banner tone="warn" glyph="wifiOff" title={t('softphone.seat.offline.title')} testId="softphone-seat-offline" />;
  if (status === 'error') {
    return (
      <Banner
        tone="warn"
        title={t('softphone.seat.error.title')}
        testId="softphone-seat-error"
        action={
          <button type="button" class="pm-btn pm-btn--primary" onClick={() => void props.seat.reload()}>
            <Icon name="refresh" size={16} />
            {t('common.retry')}
          </button>
        }
      />
    );
  }
  return (
    <div class="sp-card sp-seat-placeholder" aria-hidden="true" data-testid="softphone-seat-loading">
      <span class="pp-skel-line" style={{ width: '48%' }} />
      <span class="pp-skel-line" style={{ width: '72%' }} />
      <span class="sp-seat-placeholder-block" />
    </div>
  );
}

function DestinationField(props: { id: string; value: string; error: boolean; suggestions: Suggestion[]; onInput(value: string): void; onLeave?(): void }) {
  const { t } = useLocale();
  const errorId = `${props.id}-error`;
  return (
    <div class="sp-field sp-destination">
      <label for={props.id}>{t('softphone.forward.to')}</label>
      <input
        id={props.id}
        type="tel"
        inputMode="tel"
        autoComplete="off"
        value={props.value}
        placeholder={t('softphone.call.transfer.placeholder')}
        aria-invalid={props.error}
        aria-describedby={props.error ? errorId : undefined}
        data-testid={props.id}
        onInput={(e) => props.onInput((e.currentTarget as HTMLInputElement).value)}
        onBlur={() => props.onLeave?.()}
      />
      {props.error ? (
        <p id={errorId} class="sp-field-error" role="alert">
          {t('softphone.forward.invalid')}
        </p>
      ) : null}
      {props.suggestions.length > 0 ? (
        <div class="pp-chips sp-destination-chips">
          {props.suggestions.map((s) => (
            <button key={s.id} type="button" class="pp-chip" onClick={() => props.onInput(s.number)}>
              <Avatar name={s.name} size={20} />
              {s.name}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

function SaveBar(props: { changed: boolean; enabled: boolean; saving: boolean; onSave(): void }) {
  const { t } = useLocale();
  return (
    <div class="sp-savebar">
      {props.changed ? <span class="sp-note">{t('softphone.unsaved')}</span> : null}
      <button type="button" class="pm-btn pm-btn--primary" data-testid="softphone-settings-save" disabled={!props.enabled} onClick={props.onSave}>
        {props.saving ? <Spinner /> : null}
        {t('common.save')}
      </button>
    </div>
  );
}

function DndOptions({ seat, contacts }: { seat: SeatController; contacts: readonly ContactEntry[] }) {
  const { t } = useLocale();
  const record = useStore(seat, (s) => s.state.callSettings);
  const dnd = useStore(seat, (s) => s.dnd);
  const [form, setForm] = useState(() => dndFormOf(record));
  const [saving, setSaving] = useState(false);
  useEffect(() => setForm(dndFormOf(record)), [record?.dndMode, record?.dndDestination, record?.revision]);
  const changed = dndChanged(form, record);
  const save = async () => {
    setSaving(true);
    const { mode, destination } = dndSaveArgs(form);
    await seat.saveDndSettings(mode, destination);
    setSaving(false);
  };
  const pick = (mode: DndMode) => setForm((f) => ({ ...f, mode }));
  return (
    <div class="sp-settings-body" data-testid="softphone-settings-dnd-view">
      <div class="sp-card">
        <label class="sp-switchrow">
          <span class="sp-switchrow-text">{t('presence.dnd')}</span>
          <span class="sp-switch-track">
            <input type="checkbox" role="switch" data-testid="softphone-dnd-switch" checked={dnd} onChange={(e) => void seat.setDnd((e.currentTarget as HTMLInputElement).checked)} />
          </span>
        </label>
      </div>
      <fieldset class="sp-card sp-modes">
        <legend>{t('softphone.dnd.when')}</legend>
        {DND_MODES.map((mode) => (
          <label key={mode} class="sp-mode">
            <input type="radio" name="dnd-mode" value={mode} checked={form.mode === mode} onChange={() => pick(mode)} />
            {t(`softphone.dnd.mode.${mode}`)}
          </label>
        ))}
      </fieldset>
      {form.mode === 'forward' ? (
        <DestinationField
          id="softphone-dnd-destination"
          value={form.destination}
          error={dndErrorShown(form)}
          suggestions={knownPresence(contacts)}
          onInput={(destination) => setForm((f) => ({ ...f, destination }))}
        />
      ) : null}
      <SaveBar changed={changed} enabled={changed && !dndInvalid(form) && !saving} saving={saving} onSave={() => void save()} />
    </div>
  );
}

function ForwardingRules({ seat, contacts }: { seat: SeatController; contacts: readonly ContactEntry[] }) {
  const { t } = useLocale();
  const record = useStore(seat, (s) => s.state.forwarding);
  const targets = useStore(seat, (s) => s.state.targets);
  const [form, setForm] = useState(() => forwardingFormOf(record));
  const [saving, setSaving] = useState(false);
  useEffect(() => setForm(forwardingFormOf(record)), [record]);
  const change = forwardingChange(form, record);
  const changed = Object.keys(change).length > 0;
  const suggestions = targets.length > 0 ? targets.slice(0, 5).map((x) => ({ id: x.id, name: x.displayName, number: x.number })) : knownPresence(contacts);
  const setValue = (rule: ForwardRule, value: string) => setForm((f) => ({ ...f, values: { ...f.values, [rule]: value } }));
  const save = async () => {
    setSaving(true);
    await seat.saveForwarding(change);
    setSaving(false);
  };
  return (
    <div class="sp-settings-body" data-testid="softphone-settings-forwarding-view">
      {FORWARD_RULES.map(({ rule, key }) => {
        const value = form.values[rule];
        return (
          <div key={rule} class="sp-card" data-rule={rule}>
            <label class="sp-switchrow">
              <span class="sp-switchrow-text">{t(key)}</span>
              <span class="sp-switch-track">
                <input
                  type="checkbox"
                  role="switch"
                  data-testid={`softphone-forward-${rule}`}
                  checked={value !== null}
                  onChange={(e) => {
                    const on = (e.currentTarget as HTMLInputElement).checked;
                    setForm((f) => toggleRule(f, record, rule, on));
                  }}
                />
              </span>
            </label>
            {value !== null ? (
              <>
                <DestinationField
                  id={`softphone-forward-${rule}-to`}
                  value={value}
                  error={form.touched[rule] && ruleInvalid(value)}
                  suggestions={suggestions}
                  onInput={(v) => setValue(rule, v)}
                  onLeave={() => setForm((f) => ({ ...f, touched: { ...f.touched, [rule]: true } }))}
                />
                {rule === 'forwardNoAnswer' ? (
                  <label class="sp-field">
                    {t('softphone.forward.after')}
                    <select
                      data-testid="softphone-forward-seconds"
                      value={String(form.seconds)}
                      onChange={(e) => {
                        const seconds = Number((e.currentTarget as HTMLSelectElement).value);
                        setForm((f) => ({ ...f, seconds }));
                      }}
                    >
                      {RING_TIMES.map((n) => (
                        <option key={n} value={String(n)}>
                          {t('softphone.forward.seconds', { n })}
                        </option>
                      ))}
                    </select>
                  </label>
                ) : null}
              </>
            ) : null}
          </div>
        );
      })}
      <SaveBar changed={changed} enabled={changed && !forwardingInvalid(form) && !saving} saving={saving} onSave={() => void save()} />
    </div>
  );
}

function CallerId({ seat, extension }: { seat: SeatController; extension: string }) {
  const { t } = useLocale();
  const callerId = useStore(seat, (s) => s.state.profile?.callerId ?? null);
  return (
    <div class="sp-settings-body" data-testid="softphone-settings-callerid-view">
      <div role="radiogroup" aria-label={t('softphone.callerid.title')} class="sp-card">
        <div role="radio" aria-checked="true" aria-disabled="true" tabIndex={0} class="sp-mode sp-mode--locked" data-testid="softphone-callerid">
          <Icon name="lock" size={16} />
          <span class="sp-switchrow-text">
            <span>{callerId ? displayNumber(callerId) : t('softphone.callerid.default')}</span>
            {callerId ? <span class="sp-switchrow-sub">{t('softphone.callerid.extension', { ext: extension })}</span> : null}
          </span>
        </div>
      </div>
      <p class="sp-note">
        <Icon name="lock" size={14} />
        {t('softphone.callerid.locked')}
      </p>
    </div>
  );
}

export function DndView(props: CallHandlingProps) {
  return <SeatGate seat={props.seat} offline={props.offline}>{() => <DndOptions seat={props.seat} contacts={props.contacts} />}</SeatGate>;
}

export function ForwardingView(props: CallHandlingProps) {
  return <SeatGate seat={props.seat} offline={props.offline}>{() => <ForwardingRules seat={props.seat} contacts={props.contacts} />}</SeatGate>;
}

export function CallerIdView(props: CallHandlingProps & { extension: string }) {
  return <SeatGate seat={props.seat} offline={props.offline}>{() => <CallerId seat={props.seat} extension={props.extension} />}</SeatGate>;
}
