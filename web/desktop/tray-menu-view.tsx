// The page of the tray-menu window: a status line and six items from the record the main
// window pushed to the host; keyboard driven, and it reports its height to the host.
import { useEffect, useRef, useState } from 'preact/hooks';
import { desktopHost } from '../app/desktop-host';
import { readLocal } from '../app/local-store';
import { applyTheme, isTheme } from '../app/theme';
import { nextEnabled, readTrayLabels, trayItems, type TrayLabels } from './tray-record';
import { THEME_KEY } from '../app/storage-keys';

const READY_DELAY_MS = 30;
const PAGE_PADDING = 16;

export function TrayMenuView() {
  const [record, setRecord] = useState<TrayLabels | null>(null);
  const [showings, setShowings] = useState(0);
  const card = useRef<HTMLDivElement>(null);

  const refresh = () => {
    const theme = readLocal(THEME_KEY);
    if (isTheme(theme)) applyTheme(theme);
    void desktopHost
      .trayMenuState()
      .then((value) => {
        const read = readTrayLabels(value);
        if (read) setRecord(read);
      })
      .catch(() => undefined);
  };

  useEffect(() => {
    document.documentElement.classList.add('sp-traymenu-root');
    refresh();
    let alive = true;
    const removers: (() => void)[] = [];
    const keep = (p: Promise<() => void>) =>
      void p.then((r) => {
        if (alive) removers.push(r);
        else r();
      });
    keep(desktopHost.onTrayMenuState(refresh));
    keep(
      desktopHost.onTrayMenuShow(() => {
        setShowings((n) => n + 1);
        refresh();
      }),
    );
    return () => {
      alive = false;
      for (const r of removers) r();
      document.documentElement.classList.remove('sp-traymenu-root');
    };
  }, []);

  const items = record ? trayItems(record) : [];
  const buttons = () => [...(card.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]') ?? [])];

  useEffect(() => {
    if (!record) return;
    const timer = setTimeout(() => {
      const el = card.current;
      if (!el) return;
      void desktopHost.trayMenuReady(Math.ceil(el.getBoundingClientRect().height) + PAGE_PADDING).catch(() => undefined);
      buttons().find((b) => b.getAttribute('aria-disabled') !== 'true')?.focus();
    }, READY_DELAY_MS);
    return () => clearTimeout(timer);
  }, [JSON.stringify(record), showings]);

  if (!record) {
    return (
      <div class="sp-traymenu" data-testid="softphone-traymenu-view">
        <div data-testid="traymenu-waiting" />
      </div>
    );
  }

  const choose = (id: string, enabled: boolean) => {
    if (enabled) void desktopHost.trayMenuAction(id).catch(() => undefined);
  };
  const onKey = (e: KeyboardEvent) => {
    const list = buttons();
    const enabled = list.map((b) => b.getAttribute('aria-disabled') !== 'true');
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    let target = -2;
    if (e.key === 'Escape') {
      e.preventDefault();
      void desktopHost.trayMenuClose().catch(() => undefined);
      return;
    }
    if (e.key === 'ArrowDown' || (e.key === 'Tab' && !e.shiftKey)) target = nextEnabled(enabled, at, 1);
    else if (e.key === 'ArrowUp' || (e.key === 'Tab' && e.shiftKey)) target = nextEnabled(enabled, at < 0 ? 0 : at, -1);
    else if (e.key === 'Home') target = enabled.indexOf(true);
    else if (e.key === 'End') target = enabled.lastIndexOf(true);
    else return;
    e.preventDefault();
    if (target >= 0) list[target]?.focus();
  };

  return (
    <div class="sp-traymenu" data-testid="softphone-traymenu-view">
      <div ref={card} class="sp-traymenu-card" role="menu" aria-label={record.tooltip} data-testid="traymenu" onKeyDown={onKey}>
        <p class="sp-traymenu-status">
          <span class={`sp-traymenu-dot sp-traymenu-dot--${record.tone}`} aria-hidden="true" />
          {record.status}
        </p>
        {items.map((item, i) =>
          'separator' in item ? (
            <hr key={`sep-${i}`} class="sp-traymenu-sep" />
          ) : (
            <button
              key={item.id}
              type="button"
              role="menuitem"
              class="sp-traymenu-item"
              aria-disabled={item.enabled ? undefined : 'true'}
              data-testid={`traymenu-${item.id}`}
              onClick={() => choose(item.id, item.enabled)}
            >
              {item.label}
            </button>
          ),
        )}
      </div>
    </div>
  );
}
