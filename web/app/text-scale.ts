// The host's text scale, kept on the root element for the style sheet.
import { useEffect, useState } from 'preact/hooks';
import { desktopFacade } from './desktop-host';

export function clampTextScale(value: unknown): number {
  const n = typeof value === 'number' ? value : Number.NaN;
  if (!Number.isFinite(n)) return 1;
  return Math.min(2.25, Math.max(1, n));
}

export function textScaleAttributes(scale: number): Record<string, string> {
  return {
    'data-text-scale': String(scale),
    'data-text-large': scale >= 1.5 ? '1' : '0',
    'data-text-labels': scale >= 1.3 ? '1' : '0',
  };
}

export function writeTextScale(scale: number, root: HTMLElement = document.documentElement): void {
  for (const [name, value] of Object.entries(textScaleAttributes(scale))) root.setAttribute(name, value);
}

/** Asks the host now and on every window focus while the view exists. */
export function useTextScale(): number {
  const [scale, setScale] = useState(1);
  useEffect(() => {
    let alive = true;
    const ask = () => {
      void desktopFacade.textScale().then((value) => {
        if (!alive) return;
        const next = clampTextScale(value);
        setScale(next);
        writeTextScale(next);
      });
    };
    ask();
    window.addEventListener('focus', ask);
    return () => {
      alive = false;
      window.removeEventListener('focus', ask);
    };
  }, []);
  return scale;
}
