// Theme choice: stored under `vyn.theme`, applied as `data-theme` on the root element.
import { readLocal, writeLocal } from './local-store';
import { THEME_KEY } from './storage-keys';

export type Theme = 'system' | 'light' | 'dark';

export function isTheme(value: unknown): value is Theme {
  return value === 'system' || value === 'light' || value === 'dark';
}

export function readTheme(): Theme {
  const stored = readLocal(THEME_KEY);
  return isTheme(stored) ? stored : 'system';
}

export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  if (theme === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
}

export function storeTheme(theme: Theme): void {
  applyTheme(theme);
  writeLocal(THEME_KEY, theme);
}
