// The twelve-key keypad (shared with the in-call keypad sheet) and the keypad tab: number field,
// contact matches and quick tiles, call button with redial, delete and clear.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useLocale } from '../app/locale-context';
import type { ContactEntry } from '../people/contact-entry';
import { CallIcon } from '../app/call-icons';
import { exactMatch, keypadMatches, quickTiles } from './target-choice';
import { ContactFace, usePeople } from './target-picker';
import { displayNumber, displayNumberWhileTyping as displayWhileTyping } from '../people/format';
import { sounds } from '../app/sounds';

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
  return el.tagName === 'BUTTON' && el.closest('.sp-keypad, .sp-dial-actions, .sp-dial-number, .sp-dial-people') !== null;
}

export interface Prefill {
  number: string;
  nonce: number;
}

export interface KeypadPeople {
  canAddContact: boolean;
  onAddContact: (number: string) => void;
  isSaved: (number: string) => boolean;
  onSearch: () => void;
}

export function KeypadTab(props: { canCall: boolean; lastDialled: string | null; onDial: (number: string, name: string | null) => void; prefill: Prefill | null; people?: KeypadPeople }) {
  const { t } = useLocale();
  const directory = usePeople();
  const [number, setNumberText] = useState(props.prefill?.number ? cleanNumber(props.prefill.number) : '');
  const [picked, setPicked] = useState<ContactEntry | null>(null);
  // Every edit of the number lets go of a picked contact.
  const setNumber = (next: string | ((n: string) => string)) => {
    setNumberText(next);
    setPicked(null);
  };
  const [flash, setFlash] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const holdTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const swallowBackspace = useRef(false);
  const exact = exactMatch(directory.contacts, number);
  const chosen = number === '' ? null : (picked ?? exact);
  const state = useRef({ number, canCall: props.canCall, name: null as string | null });
  state.current = { number, canCall: props.canCall, name: chosen?.name ?? null };

  const append = (text: string) => setNumber((n) => cleanNumber(n + text));
  const dial = () => {
    const current = state.current.number;
    if (current === '' || !state.current.canCall) return;
    props.onDial(current, state.current.name);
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
  const callLabel = redial ? t('softphone.dial.redial', { number: displayNumber(redial) }) : chosen ? t('sp.keypad.callName', { name: chosen.name }) : t('softphone.call');
  const tiles = number === '' ? quickTiles(directory.favouriteContacts, directory.contacts) : keypadMatches(directory.contacts, number, exact);
  const hooks = props.people;
  const offerAdd = hooks !== undefined && hooks.canAddContact && number !== '' && chosen === null && !hooks.isSaved(number);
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
      <div class="sp-dial-people">
        {chosen ? (
          <p class="sp-match-line" data-testid="softphone-match-line">
            <ContactFace entry={chosen} size={24} />
            <span class="sp-match-name">{chosen.name}</span>
          </p>
        ) : tiles.length > 0 ? (
          <div class="sp-tiles" role="group" aria-label={t(number === '' ? 'softphone.quick.title' : 'softphone.dial.suggestions')} data-testid={number === '' ? 'softphone-quick-tiles' : 'softphone-matches'}>
            {tiles.map((c) => (
              <button
                key={`${c.id}|${c.number}`}
                type="button"
                class="sp-tile"
                data-testid="softphone-tile"
                data-number={c.number}
                aria-label={number === '' ? t('softphone.quick.call', { name: c.name }) : c.name}
                title={number === '' ? t('softphone.quick.call', { name: c.name }) : c.name}
                disabled={number === '' && !props.canCall}
                onClick={() => {
                  sounds.haptic('medium');
                  if (number === '') {
                    props.onDial(c.number, c.name);
                    return;
                  }
                  setNumberText(cleanNumber(c.number));
                  setPicked(c);
                }}
              >
                <ContactFace entry={c} size={32} />
                <span class="sp-tile-name">{c.name}</span>
              </button>
            ))}
          </div>
        ) : null}
      </div>
      <Keypad onDigit={append} onLongZero={() => append('+')} flash={flash} />
      <div class="sp-dial-actions">
        {hooks ? (
          <button
            type="button"
            class="pm-btn pm-btn--ghost sp-dial-side"
            data-testid={offerAdd ? 'softphone-add-contact' : 'softphone-search-directory'}
            aria-label={t(offerAdd ? 'sp.keypad.addContact' : 'sp.keypad.search')}
            title={t(offerAdd ? 'sp.keypad.addContact' : 'sp.keypad.search')}
            onClick={() => (offerAdd ? hooks.onAddContact(number) : hooks.onSearch())}
          >
            <CallIcon name={offerAdd ? 'userAdd' : 'search'} />
          </button>
        ) : (
          <span class="sp-dial-side" />
        )}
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
