// The twelve-key keypad (shared with the in-call keypad sheet) and the keypad tab: number field,
// call button with redial, delete and clear.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useLocale } from '../i18n/locale-context';
import { CallIcon } from './call-icons';
import { displayNumber, displayNumberWhileTyping as displayWhileTyping } from '../people/format';
import { sounds } from './sounds';

export const KEYS: readonly [string, string][] = [
  ['1', ''],
  ['2', 'ABC'],
  ['3', 'DEF'],
  ['4', 'GHI'],
  ['5', 'JKL'],
  ['6', 'MNO'],
  ['7', 'PQRS'],
  ['8', 'TUV'],
  ['9', 'WXYZ'],
  ['*', ''],
  ['0', '+'],
  ['#', ''],
];
export const MAX_NUMBER = 32;
const LONG_ZERO_MS = 480;
const FLASH_MS = 140;
const BACKSPACE_HOLD_MS = 400;

/** Keeps only what a number may hold, cut to the field's limit. */
export function cleanNumber(text: string): string {
  return text.replace(/[^0-9*#+]/g, '').slice(0, MAX_NUMBER);
}

export function Keypad(props: { onDigit: (digit: string) => void; compact?: boolean; onLongZero?: () => void; flash?: string | null; silent?: boolean }) {
  const { t } = useLocale();
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const swallow = useRef(false);
  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancel, []);
  const press = (digit: string) => {
    if (!props.silent) sounds.keyTone(digit);
    props.onDigit(digit);
  };
  return (
    <div class={props.compact ? 'sp-keypad sp-keypad--compact' : 'sp-keypad'} data-testid="softphone-keypad">
      {KEYS.map(([digit, letters]) => {
        const label = digit === '*' ? t('sp.keypad.star.a11y') : digit === '#' ? t('sp.keypad.pound.a11y') : digit;
        const zeroHold = digit === '0' && props.onLongZero;
        return (
          <button
            key={digit}
            type="button"
            class={props.flash === digit ? 'sp-key sp-key--flash' : 'sp-key'}
            aria-label={label}
            data-key={digit}
            onPointerDown={
              zeroHold
                ? () => {
                    swallow.current = false;
                    cancel();
                    timer.current = setTimeout(() => {
                      timer.current = null;
                      swallow.current = true;
                      props.onLongZero?.();
                    }, LONG_ZERO_MS);
                  }
                : undefined
            }
            onPointerUp={zeroHold ? cancel : undefined}
            onPointerLeave={zeroHold ? cancel : undefined}
            onContextMenu={zeroHold ? (e) => e.preventDefault() : undefined}
            onClick={() => {
              if (swallow.current) {
                swallow.current = false;
                return;
              }
              press(digit);
            }}
          >
            <span class="sp-key-digit">{digit}</span>
            <span class="sp-key-letters">{letters}</span>
          </button>
        );
      })}
    </div>
  );
}

function editableFocused(): boolean {
  const el = document.activeElement as HTMLElement | null;
  if (!el) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable || el.getAttribute('role') === 'listbox';
}

function enterBlocked(): boolean {
  const el = document.activeElement as HTMLElement | null;
  if (!el) return false;
  if (el.closest('[role="dialog"], [role="alertdialog"], .sp-sheet')) return true;
  return el.tagName === 'BUTTON' && el.closest('.sp-keypad, .sp-dial-actions, .sp-dial-number') !== null;
}

export interface Prefill {
  number: string;
  nonce: number;
}

export function KeypadTab(props: { canCall: boolean; lastDialled: string | null; onDial: (number: string, name: string | null) => void; prefill: Prefill | null }) {
  const { t } = useLocale();
  const [number, setNumber] = useState(props.prefill?.number ? cleanNumber(props.prefill.number) : '');
  const [flash, setFlash] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const holdTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const swallowBackspace = useRef(false);
  const state = useRef({ number, canCall: props.canCall });
  state.current = { number, canCall: props.canCall };

  const append = (text: string) => setNumber((n) => cleanNumber(n + text));
  const dial = () => {
    const current = state.current.number;
    if (current === '' || !state.current.canCall) return;
    props.onDial(current, null);
  };

  useEffect(() => {
    if (props.prefill) setNumber(cleanNumber(props.prefill.number));
  }, [props.prefill?.nonce]);

  // Attached as soon as the tab is drawn, so a key typed at once is not lost.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.metaKey || e.altKey || editableFocused()) return;
      if (e.ctrlKey && e.key === 'Backspace') {
        setNumber('');
        e.preventDefault();
        return;
      }
      if (e.ctrlKey) return;
      if (/^[0-9*#+]$/.test(e.key)) {
        sounds.keyTone(e.key === '+' ? '0' : e.key);
        append(e.key);
        const key = e.key === '+' ? '0' : e.key;
        setFlash(key);
        if (flashTimer.current) clearTimeout(flashTimer.current);
        flashTimer.current = setTimeout(() => setFlash(null), FLASH_MS);
        e.preventDefault();
      } else if (e.key === 'Backspace') {
        setNumber((n) => n.slice(0, -1));
        e.preventDefault();
      } else if (e.key === 'Escape') {
        setNumber('');
      } else if (e.key === 'Enter' && !enterBlocked()) {
        dial();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      if (flashTimer.current) clearTimeout(flashTimer.current);
      if (holdTimer.current) clearTimeout(holdTimer.current);
    };
  }, []);

  const redial = number === '' && props.lastDialled ? props.lastDialled : null;
  const callLabel = redial ? t('softphone.dial.redial', { number: displayNumber(redial) }) : t('softphone.call');
  const display = displayWhileTyping(number);
  const size = number.length > 22 ? ' sp-dial-field--xl' : number.length > 15 ? ' sp-dial-field--long' : '';

  return (
    <section class="sp-dial" aria-label={t('softphone.dialer')} data-testid="softphone-keypad-tab">
      <div class="sp-dial-number">
        <input
          ref={field}
          class={`sp-dial-field${size}`}
          data-testid="softphone-number"
          inputMode="tel"
          autoComplete="off"
          aria-label={t('sp.keypad.placeholder')}
          placeholder={t('sp.keypad.placeholder')}
          value={display}
          onInput={(e) => {
            const next = cleanNumber((e.currentTarget as HTMLInputElement).value);
            (e.currentTarget as HTMLInputElement).value = displayWhileTyping(next);
            setNumber(next);
          }}
          onPaste={(e) => {
            e.preventDefault();
            append(e.clipboardData?.getData('text') ?? '');
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') dial();
          }}
        />
      </div>
      <Keypad onDigit={append} onLongZero={() => append('+')} flash={flash} />
      <div class="sp-dial-actions">
        <span class="sp-dial-side" />
        <button
          type="button"
          class="pm-btn pm-btn--round sp-call-btn"
          data-testid="softphone-call"
          aria-label={callLabel}
          title={callLabel}
          disabled={!props.canCall || (number === '' && !props.lastDialled)}
          onClick={() => {
            if (redial) {
              setNumber(cleanNumber(redial));
              field.current?.focus();
              return;
            }
            dial();
          }}
        >
          <CallIcon name="phone" size={26} />
        </button>
        {number !== '' ? (
          <button
            type="button"
            class="pm-btn pm-btn--ghost sp-dial-side"
            data-testid="softphone-backspace"
            aria-label={t('sp.keypad.backspace.a11y')}
            title={`${t('sp.keypad.backspace.a11y')} · ${t('sp.keypad.clear')}`}
            onPointerDown={() => {
              swallowBackspace.current = false;
              holdTimer.current = setTimeout(() => {
                swallowBackspace.current = true;
                setNumber('');
              }, BACKSPACE_HOLD_MS);
            }}
            onPointerUp={() => holdTimer.current && clearTimeout(holdTimer.current)}
            onPointerLeave={() => holdTimer.current && clearTimeout(holdTimer.current)}
            onClick={() => {
              if (swallowBackspace.current) {
                swallowBackspace.current = false;
                return;
              }
              setNumber((n) => n.slice(0, -1));
            }}
          >
            <CallIcon name="backspace" />
          </button>
        ) : (
          <span class="sp-dial-side" />
        )}
      </div>
    </section>
  );
}
