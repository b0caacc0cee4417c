// The one sheet container: modal dialog, focus kept inside, Escape closes, focus given back.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { useLocale } from './locale-context';
import { Icon } from './icons';

const FOCUSABLE = 'input:not([disabled]), select:not([disabled]), textarea:not([disabled]), button:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

function visible(el: HTMLElement): boolean {
  return el.offsetParent !== null || el.getClientRects().length > 0;
}

export function Sheet(props: { title: string; onClose: () => void; testId?: string; tall?: boolean; hideTitle?: boolean; children: ComponentChildren }) {
  const { t } = useLocale();
  const ref = useRef<HTMLDivElement>(null);
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    const sheet = ref.current;
    const first = sheet?.querySelector<HTMLElement>('input, select, button:not([data-sheet-close])');
    first?.focus({ preventScroll: true });
    const onKey = (event: KeyboardEvent) => {
      if (!sheet) return;
      if (event.key === 'Escape') {
        event.stopPropagation();
        event.preventDefault();
        onClose.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = [...sheet.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(visible);
      if (items.length === 0) return;
      const firstItem = items[0] as HTMLElement;
      const lastItem = items[items.length - 1] as HTMLElement;
      const active = document.activeElement;
      if (event.shiftKey && (active === firstItem || !sheet.contains(active))) {
        event.preventDefault();
        lastItem.focus();
      } else if (!event.shiftKey && (active === lastItem || !sheet.contains(active))) {
        event.preventDefault();
        firstItem.focus();
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      previous?.focus?.({ preventScroll: true });
    };
  }, []);

  return (
    <>
      <div class="sp-scrim" aria-hidden="true" onClick={() => props.onClose()} />
      <div ref={ref} class={props.tall ? 'sp-sheet sp-sheet--tall' : 'sp-sheet'} role="dialog" aria-modal="true" aria-label={props.title} data-testid={props.testId}>
        <div class="sp-sheet-handle" />
        <div class="sp-sheet-head">
          <h2 class={props.hideTitle ? 'sp-sheet-title pm-vh' : 'sp-sheet-title'}>{props.title}</h2>
          <button type="button" class="sp-iconbtn" aria-label={t('softphone.close')} data-sheet-close onClick={() => props.onClose()}>
            <Icon name="close" />
          </button>
        </div>
        {props.children}
      </div>
    </>
  );
}
