// The page of the toast window: empty while nothing rings, else the incoming card.
import { useEffect, useRef } from 'preact/hooks';
import { desktopFacade } from '../app/desktop-host';
import { useTextScale } from '../app/text-scale';
import { IncomingCard } from './incoming-card';
import { useToastSubscriber } from './toast-channel';

export function ToastView() {
  useTextScale();
  const { snapshot, send } = useToastSubscriber();
  const page = useRef<HTMLDivElement>(null);
  const ringing = snapshot?.ringing ?? null;

  useEffect(() => {
    const el = page.current;
    if (!ringing || !el) return;
    const report = () => void desktopFacade.resizeToast(Math.ceil(el.getBoundingClientRect().height));
    report();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(report) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, [ringing?.id, ringing?.briefing, ringing?.lastLine]);

  useEffect(() => {
    if (!ringing) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        send('decline', ringing.id);
      } else if (e.key === 'Enter') {
        if ((document.activeElement as HTMLElement | null)?.tagName === 'BUTTON') return;
        e.preventDefault();
        send('answer', ringing.id);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [ringing?.id]);

  return (
    <div class="sp-toast" data-testid="softphone-toast-view">
      {ringing ? (
        <div class="sp-toast-ringing" ref={page} data-testid="toast-ringing">
          <IncomingCard
            inToast
            ringing={ringing}
            extension={snapshot?.extension ?? ''}
            onAnswer={() => send('answer', ringing.id)}
            onDecline={() => send('decline', ringing.id)}
            onSilence={() => send('silence', ringing.id)}
          />
        </div>
      ) : (
        <div data-testid="toast-waiting" />
      )}
    </div>
  );
}
