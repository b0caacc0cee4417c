// The search field and suggestions the transfer and add-call sheets share. Names from the
// directory are drawn as text pieces; the highlight never builds markup from them.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { useLocale } from '../app/locale-context';
import { Avatar } from '../people/avatar';
import type { ContactEntry } from '../people/contact-entry';
import { displayNumber } from '../people/format';
import { people } from '../people/people-directory';
import { PRESENCE_LABEL } from '../people/presence-icon';
import { highlight } from '../people/search-ranking';
import { dialDigits, targetView, type TargetView } from './target-choice';

/** Redraws whenever the people directory changes. */
export function usePeople(): typeof people {
  const [, changed] = useState(0);
  useEffect(() => people.subscribe(() => changed((n) => n + 1)), []);
  return people;
}

export function ContactFace({ entry, size = 32 }: { entry: ContactEntry; size?: number }) {
  return <Avatar name={entry.name} number={entry.number} presence={entry.presence} size={size} />;
}

export function TargetPicker(props: {
  /** Test ids start with it: `<prefix>-target`, `-suggestion`, `-use-number`, `-confirm`. */
  prefix: string;
  excluded: readonly string[];
  /** Drawn above the search field (the transfer sheet's mode). */
  head?: ComponentChildren;
  confirmLabel: (view: TargetView) => string;
  onConfirm: (number: string, name: string | null) => void;
}) {
  const { t } = useLocale();
  const directory = usePeople();
  const [query, setQuery] = useState('');
  const [picked, setPicked] = useState<ContactEntry | null>(null);
  const view = targetView({ contacts: directory.contacts, favourites: directory.favouriteContacts, query, picked, excluded: props.excluded });
  const confirm = () => {
    if (view.canConfirm) props.onConfirm(view.number, view.name);
  };
  return (
    <div class="sp-picker">
      {props.head}
      <input
        class="sp-picker-field"
        data-testid={`${props.prefix}-target`}
        aria-label={t('softphone.call.transfer.label')}
        placeholder={t('softphone.call.transfer.placeholder')}
        value={query}
        onInput={(e) => {
          setQuery((e.currentTarget as HTMLInputElement).value);
          setPicked(null);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') confirm();
        }}
      />
      {view.q === '' && view.suggestions.length > 0 ? <p class="sp-picker-heading">{t('softphone.transfer.suggested')}</p> : null}
      <div class="sp-picker-list" role="listbox" aria-label={t('softphone.transfer.suggested')}>
        {view.suggestions.map((c) => {
          const chosen = picked !== null && picked.id === c.id && picked.number === c.number;
          return (
            <button
              key={`${c.id}|${c.number}`}
              type="button"
              role="option"
              aria-selected={chosen}
              class="pm-menu-row sp-picker-row"
              data-testid={`${props.prefix}-suggestion`}
              data-number={c.number}
              onClick={() => setPicked(c)}
            >
              <ContactFace entry={c} />
              <span class="sp-picker-text">
                <span class="sp-picker-name">
                  {highlight(c.name, view.q).map((p, i) => (p.marked ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}
                </span>
                <span class="sp-picker-meta">
                  <span class="mono">{displayNumber(c.number)}</span>
                  {c.company ? ` · ${c.company}` : ''}
                  {c.presence ? ` · ${t(PRESENCE_LABEL[c.presence])}` : ''}
                </span>
              </span>
              {chosen ? <span aria-hidden="true" class="sp-picker-check">✓</span> : null}
            </button>
          );
        })}
      </div>
      {view.offerNumber ? (
        <button type="button" class="pm-menu-row" data-testid={`${props.prefix}-use-number`} onClick={() => props.onConfirm(dialDigits(view.q), null)}>
          {t('softphone.transfer.useNumber')} <span class="mono">{displayNumber(view.q)}</span>
        </button>
      ) : view.q !== '' && view.suggestions.length === 0 ? (
        <p class="sp-empty">{t('softphone.dial.noMatch')}</p>
      ) : null}
      <div class="sp-sheet-actions">
        <button type="button" class="pm-btn pm-btn--primary" data-testid={`${props.prefix}-confirm`} disabled={!view.canConfirm} onClick={confirm}>
          {props.confirmLabel(view)}
        </button>
      </div>
    </div>
  );
}
