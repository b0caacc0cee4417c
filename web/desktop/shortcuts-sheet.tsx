// The sheet listing the window's keys, group by group.
import { Sheet } from '../app/sheet';
import { useLocale } from '../app/locale-context';

/** Keys joined by "+" (a combination) or "/" (alternatives). */
type Row = { keys: string[]; join: '+' | '/'; label: string };

const GROUPS: { title: string; rows: Row[] }[] = [
  {
    title: 'softphone.shortcuts.group.incoming',
    rows: [
      { keys: ['A', 'Enter'], join: '/', label: 'softphone.answer' },
      { keys: ['D', 'Esc'], join: '/', label: 'softphone.decline' },
      { keys: ['S'], join: '/', label: 'softphone.incoming.silence' },
      { keys: ['R'], join: '/', label: 'softphone.incoming.remind' },
    ],
  },
  {
    title: 'softphone.shortcuts.group.call',
    rows: [
      { keys: ['Alt', 'M'], join: '+', label: 'softphone.mute' },
      { keys: ['Alt', 'H'], join: '+', label: 'softphone.hold' },
      { keys: ['Alt', 'E'], join: '+', label: 'softphone.hangup' },
      { keys: ['Alt', '↓'], join: '+', label: 'sp.desktop.collapse' },
      { keys: ['Alt', '↑'], join: '+', label: 'sp.desktop.expand' },
      { keys: ['M'], join: '/', label: 'softphone.mute' },
      { keys: ['H'], join: '/', label: 'softphone.hold' },
      { keys: ['T'], join: '/', label: 'softphone.transfer' },
      { keys: ['A'], join: '/', label: 'softphone.call.add' },
      { keys: ['K'], join: '/', label: 'softphone.dtmf' },
      { keys: ['0-9', '*', '#'], join: '/', label: 'softphone.shortcuts.sendTones' },
      { keys: ['Shift', 'E'], join: '+', label: 'softphone.hangup' },
    ],
  },
  {
    title: 'softphone.shortcuts.group.keypad',
    rows: [
      { keys: ['0-9', '*', '#'], join: '/', label: 'softphone.shortcuts.typeNumber' },
      { keys: ['Backspace'], join: '/', label: 'softphone.dialer.backspace' },
      { keys: ['Enter'], join: '/', label: 'softphone.call' },
      { keys: ['Esc'], join: '/', label: 'softphone.shortcuts.clear' },
    ],
  },
  {
    title: 'softphone.shortcuts.group.contacts',
    rows: [
      { keys: ['/'], join: '/', label: 'softphone.shortcuts.search' },
      { keys: ['↑', '↓'], join: '/', label: 'softphone.shortcuts.moveRows' },
    ],
  },
  {
    title: 'softphone.shortcuts.group.window',
    rows: [
      { keys: ['Alt', '1-4'], join: '+', label: 'softphone.shortcuts.tabs' },
      { keys: ['?'], join: '/', label: 'softphone.shortcuts.title' },
      { keys: ['Esc'], join: '/', label: 'softphone.shortcuts.closeSheet' },
    ],
  },
];

export function ShortcutsSheet(props: { onClose: () => void }) {
  const { t } = useLocale();
  return (
    <Sheet title={t('softphone.shortcuts.title')} tall testId="softphone-sheet-shortcuts" onClose={props.onClose}>
      {GROUPS.map((group) => (
        <section key={group.title} class="sp-keys-group">
          <h3>{t(group.title)}</h3>
          <dl class="sp-keys-rows">
            {group.rows.map((row, i) => (
              <div key={i} class="sp-keys-row" data-testid="softphone-shortcut-row">
                <dt>{t(row.label)}</dt>
                <dd>
                  {row.keys.map((key, k) => (
                    <span key={k}>
                      {k > 0 ? <span class="sp-keys-join">{row.join}</span> : null}
                      <kbd class="sp-keycap">{key}</kbd>
                    </span>
                  ))}
                </dd>
              </div>
            ))}
          </dl>
        </section>
      ))}
    </Sheet>
  );
}
