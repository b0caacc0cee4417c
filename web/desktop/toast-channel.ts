// Both ends of the broadcast channel between the main window and the toast window.
import { useEffect, useRef, useState } from 'preact/hooks';
import { desktopFacade } from '../app/desktop-host';
import { HELLO_MS, readToastMessage, sameSnapshot, TOAST_CHANNEL, type ToastActionType, type ToastSnapshot } from './toast-record';

function openChannel(): BroadcastChannel | null {
  try {
    return typeof BroadcastChannel === 'function' ? new BroadcastChannel(TOAST_CHANNEL) : null;
  } catch {
    return null;
  }
}

/**
 * Main window: publishes the snapshot whenever its content changes and answers every hello;
 * actions for the ringing call go to `onAction`. Opens and closes the toast window as the
 * ringing id changes.
 */
export function useToastPublisher(snapshot: ToastSnapshot, onAction: (type: Exclude<ToastActionType, 'hello'>, id: string | undefined) => void): void {
  const channel = useRef<BroadcastChannel | null>(null);
  const latest = useRef(snapshot);
  const posted = useRef<ToastSnapshot | null>(null);
  const handler = useRef(onAction);
  latest.current = snapshot;
  handler.current = onAction;

  const post = (s: ToastSnapshot) => {
    const stamped = { ...s, at: Date.now() };
    posted.current = stamped;
    channel.current?.postMessage({ kind: 'snapshot', snapshot: stamped });
  };

  useEffect(() => {
    const ch = openChannel();
    channel.current = ch;
    if (!ch) return;
    ch.onmessage = (e: MessageEvent) => {
      const message = readToastMessage(e.data);
      if (message?.kind !== 'action') return;
      if (message.action.type === 'hello') post(latest.current);
      else handler.current(message.action.type, message.action.id);
    };
    post(latest.current);
    return () => {
      ch.close();
      channel.current = null;
    };
  }, []);

  useEffect(() => {
    if (!sameSnapshot(posted.current, snapshot)) post(snapshot);
  }, [snapshot]);

  const ringingId = snapshot.ringing?.id ?? null;
  const first = useRef(true);
  useEffect(() => {
    if (first.current && ringingId === null) {
      first.current = false;
      return;
    }
    first.current = false;
    if (ringingId !== null) void desktopFacade.openToast(null);
    else void desktopFacade.closeToast();
  }, [ringingId]);
}

/** Toast window: says hello every 2 s and keeps the last snapshot it was sent. */
export function useToastSubscriber(): { snapshot: ToastSnapshot | null; send: (type: Exclude<ToastActionType, 'hello'>, id: string) => void } {
  const [snapshot, setSnapshot] = useState<ToastSnapshot | null>(null);
  const channel = useRef<BroadcastChannel | null>(null);
  useEffect(() => {
    const ch = openChannel();
    channel.current = ch;
    if (!ch) return;
    ch.onmessage = (e: MessageEvent) => {
      const message = readToastMessage(e.data);
      if (message?.kind === 'snapshot') setSnapshot(message.snapshot);
    };
    const hello = () => ch.postMessage({ kind: 'action', action: { type: 'hello' } });
    hello();
    const timer = setInterval(hello, HELLO_MS);
    return () => {
      clearInterval(timer);
      ch.close();
      channel.current = null;
    };
  }, []);
  return {
    snapshot,
    send: (type, id) => channel.current?.postMessage({ kind: 'action', action: { type, id } }),
  };
}
