// Form values of the call-handling views: what callers get under do-not-disturb and the three
// forwarding rules. The seat controller holds the records; these rules say what the user has
// changed, what is invalid and what a save sends.
import type { CallSettings, DndMode, Forwarding } from '../desktop/seat-records';
import { validForwardDestination } from './forwarding-rule';

export const DND_MODES: readonly DndMode[] = ['busy', 'voicemail', 'forward'];
export const RING_TIMES = [10, 15, 20, 30, 45, 60] as const;

export type ForwardRule = 'forwardUnconditional' | 'forwardBusy' | 'forwardNoAnswer';
export const FORWARD_RULES: readonly { rule: ForwardRule; key: string }[] = [
  { rule: 'forwardUnconditional', key: 'softphone.forward.always' },
  { rule: 'forwardBusy', key: 'softphone.forward.busy' },
  { rule: 'forwardNoAnswer', key: 'softphone.forward.noanswer' },
];

const trimmedOrNull = (text: string): string | null => text.trim() || null;

export interface DndForm {
  mode: DndMode;
  destination: string;
}

export function dndFormOf(record: CallSettings | null): DndForm {
  return { mode: record?.dndMode ?? 'busy', destination: record?.dndDestination ?? '' };
}

export function dndInvalid(form: DndForm): boolean {
  return form.mode === 'forward' && !validForwardDestination(form.destination);
}

/** The field's error shows only once something is typed. */
export function dndErrorShown(form: DndForm): boolean {
  return form.mode === 'forward' && form.destination.trim() !== '' && dndInvalid(form);
}

export function dndChanged(form: DndForm, record: CallSettings | null): boolean {
  if (!record) return false;
  if (form.mode !== record.dndMode) return true;
  return form.mode !== 'busy' && trimmedOrNull(form.destination) !== record.dndDestination;
}

/** What saveDndSettings receives: busy never carries a destination. */
export function dndSaveArgs(form: DndForm): { mode: DndMode; destination: string | null } {
  return { mode: form.mode, destination: form.mode === 'busy' ? null : trimmedOrNull(form.destination) };
}

export interface ForwardingForm {
  values: Record<ForwardRule, string | null>;
  seconds: number;
  touched: Record<ForwardRule, boolean>;
}

const UNTOUCHED: Record<ForwardRule, boolean> = { forwardUnconditional: false, forwardBusy: false, forwardNoAnswer: false };

export function forwardingFormOf(record: Forwarding | null): ForwardingForm {
  return {
    values: {
      forwardUnconditional: record?.forwardUnconditional ?? null,
      forwardBusy: record?.forwardBusy ?? null,
      forwardNoAnswer: record?.forwardNoAnswer ?? null,
    },
    seconds: record?.forwardNoAnswerSeconds ?? 20,
    touched: { ...UNTOUCHED },
  };
}

/** A switch turned on starts from the record's target (or nothing typed); off is null. */
export function toggleRule(form: ForwardingForm, record: Forwarding | null, rule: ForwardRule, on: boolean): ForwardingForm {
  return {
    ...form,
    values: { ...form.values, [rule]: on ? (record?.[rule] ?? '') : null },
    touched: { ...form.touched, [rule]: false },
  };
}

export function ruleInvalid(value: string | null): boolean {
  return value !== null && !validForwardDestination(value);
}

export function forwardingInvalid(form: ForwardingForm): boolean {
  return FORWARD_RULES.some(({ rule }) => ruleInvalid(form.values[rule]));
}

/** Only the members that differ from the record; the ring time only while no-answer is on. */
export function forwardingChange(form: ForwardingForm, record: Forwarding | null): Partial<Forwarding> {
  const change: Partial<Forwarding> = {};
  for (const { rule } of FORWARD_RULES) {
    const value = form.values[rule];
    const sent = value === null ? null : trimmedOrNull(value);
    if (sent !== (record?.[rule] ?? null)) change[rule] = sent;
  }
  if (form.values.forwardNoAnswer !== null && form.seconds !== (record?.forwardNoAnswerSeconds ?? 20)) change.forwardNoAnswerSeconds = form.seconds;
  return change;
}

/** How many of the three rules have a target, for the Calls view's summary. */
export function forwardedCount(record: Forwarding): number {
  return FORWARD_RULES.filter(({ rule }) => record[rule] !== null).length;
}
