// The main window's surface (full window, call card or collapsed strip), the collapsed and pinned
// flags behind it, and what the host is told to make of the window.
import { readLocal, writeLocal } from '../app/local-store';
import { PINNED_KEY } from '../app/storage-keys';

export type Surface = 'main' | 'card' | 'strip';

export function chooseSurface(input: { callCurrent: boolean; collapsed: boolean; assistantOn: boolean }): Surface {
  if (!input.callCurrent) return 'main';
  if (input.collapsed) return 'strip';
  return input.assistantOn ? 'main' : 'card';
}

export function readPinned(text: string | null): boolean {
  return text === '1';
}

/** Any value but "off", and a store that cannot be read, leave the switch on. */
export function readMiniOnTop(text: string | null): boolean {
  return text !== 'off';
}

/** On top while pinned, and as the strip unless the user turned "Keep the mini window on top" off. */
export function surfaceOnTop(surface: Surface, pinned: boolean, miniOnTop: boolean): boolean {
  return pinned || (surface === 'strip' && miniOnTop);
}

/** The collapsed and pinned flags of the main view. */
export class WindowChrome {
  collapsed = false;
  pinned = readPinned(readLocal(PINNED_KEY));
  private listeners = new Set<() => void>();

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  /** Collapsing needs a current call; without one the flag stays down. */
  collapse(callCurrent: boolean): void {
    if (!callCurrent || this.collapsed) return;
    this.collapsed = true;
    this.changed();
  }

  expand(): void {
    if (!this.collapsed) return;
    this.collapsed = false;
    this.changed();
  }

  togglePin(): void {
    this.pinned = !this.pinned;
    writeLocal(PINNED_KEY, this.pinned ? '1' : '0');
    this.changed();
  }
}
