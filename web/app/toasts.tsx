// In-app toasts: at most three shown, timers that pause on hover or focus, undo with countdown.
import { createContext, type ComponentChildren } from 'preact';
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useLocale } from './locale-context';
import { Icon } from './icons';

export type ToastTone = 'default' | 'ok' | 'bad';

export interface InAppToast {
  id: string;
  message: string;
  tone: ToastTone;
  action?: { label: string; testId: string; onPress: () => unknown };
  countdownMs?: number;
  leaving: boolean;
}

export interface ToastApi {
  info(message: string): string;
  success(message: string): string;
  error(message: string, options?: { retry?: () => unknown; durationMs?: number }): string;
  undo(message: string, undo: () => unknown, options?: { durationMs?: number }): string;
  dismiss(id: string): void;
  clearTransient(): void;
}

const LEAVE_MS = 220;
const MIN_RESUME_MS = 1200;
const MAX_SHOWN = 3;

const ToastContext = createContext<ToastApi | null>(null);

export function useToasts(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error('ToastHost missing');
  return api;
}

function newId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`;
}

interface Timer {
  handle: ReturnType<typeof setTimeout> | null;
  endsAt: number;
  left: number;
}

export function ToastHost({ children }: { children: ComponentChildren }) {
  const { t, locale } = useLocale();
  const [toasts, setToasts] = useState<InAppToast[]>([]);
  const list = useRef<InAppToast[]>([]);
  const timers = useRef(new Map<string, Timer>());
  const changingLocale = useRef(false);

  const commit = (next: InAppToast[]) => {
    list.current = next;
    setToasts(next);
  };

  const remove = useCallback((id: string) => {
    const timer = timers.current.get(id);
    if (timer?.handle) clearTimeout(timer.handle);
    timers.current.delete(id);
    commit(list.current.filter((x) => x.id !== id));
  }, []);

  const dismiss = useCallback(
    (id: string) => {
      const toast = list.current.find((x) => x.id === id);
      if (!toast || toast.leaving) return;
      const timer = timers.current.get(id);
      if (timer?.handle) clearTimeout(timer.handle);
      commit(list.current.map((x) => (x.id === id ? { ...x, leaving: true } : x)));
      setTimeout(() => remove(id), LEAVE_MS);
    },
    [remove],
  );

  const startTimer = useCallback(
    (id: string, ms: number) => {
      const handle = setTimeout(() => dismiss(id), ms);
      timers.current.set(id, { handle, endsAt: Date.now() + ms, left: ms });
    },
    [dismiss],
  );

  const add = useCallback(
    (toast: Omit<InAppToast, 'id' | 'leaving'>, durationMs: number): string => {
      const id = newId();
      if (changingLocale.current) return id;
      const same = list.current.some(
        (x) => !x.leaving && x.message === toast.message && x.tone === toast.tone && Boolean(x.action) === Boolean(toast.action),
      );
      if (same) return id;
      let next = [...list.current, { ...toast, id, leaving: false }];
      while (next.filter((x) => !x.leaving).length > MAX_SHOWN) {
        const shown = next.filter((x) => !x.leaving);
        const older = shown.slice(0, -1);
        const victim = older.find((x) => !x.action) ?? shown[0];
        if (!victim) break;
        const timer = timers.current.get(victim.id);
        if (timer?.handle) clearTimeout(timer.handle);
        timers.current.delete(victim.id);
        next = next.filter((x) => x.id !== victim.id);
      }
      commit(next);
      startTimer(id, durationMs);
      return id;
    },
    [startTimer],
  );

  const api = useMemo<ToastApi>(
    () => ({
      info: (message) => add({ message, tone: 'default' }, 3600),
      success: (message) => add({ message, tone: 'ok' }, 3600),
      error: (message, options = {}) =>
        options.retry
          ? add({ message, tone: 'bad', action: { label: t('common.retry'), testId: 'toast-retry', onPress: options.retry } }, options.durationMs ?? 12000)
          : add({ message, tone: 'bad' }, options.durationMs ?? 6000),
      undo: (message, undo, options = {}) => {
        const ms = options.durationMs ?? 8000;
        return add(
          {
            message,
            tone: 'ok',
            countdownMs: ms,
            action: {
              label: t('common.undo'),
              testId: 'toast-undo',
              onPress: async () => {
                try {
                  await undo();
                } catch {
                  api.error(t('toast.undoFailed'));
                }
              },
            },
          },
          ms,
        );
      },
      dismiss,
      clearTransient: () => {
        for (const x of list.current) if (!x.action && !x.leaving) dismiss(x.id);
      },
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [add, dismiss, t],
  );

  // A language change removes every toast; toasts raised during the change are dropped.
  const firstLocale = useRef(locale);
  useEffect(() => {
    if (firstLocale.current === locale) return;
    firstLocale.current = locale;
    changingLocale.current = true;
    for (const timer of timers.current.values()) if (timer.handle) clearTimeout(timer.handle);
    timers.current.clear();
    commit([]);
    const done = setTimeout(() => {
      changingLocale.current = false;
    }, 0);
    return () => clearTimeout(done);
  }, [locale]);

  useEffect(
    () => () => {
      for (const timer of timers.current.values()) if (timer.handle) clearTimeout(timer.handle);
    },
    [],
  );

  const pause = (id: string) => {
    const timer = timers.current.get(id);
    if (!timer || !timer.handle) return;
    clearTimeout(timer.handle);
    timers.current.set(id, { handle: null, endsAt: 0, left: Math.max(MIN_RESUME_MS, timer.endsAt - Date.now()) });
  };
  const resume = (id: string) => {
    const timer = timers.current.get(id);
    if (!timer || timer.handle) return;
    startTimer(id, timer.left);
  };

  const region = (tones: ToastTone[], role: 'status' | 'alert') => (
    <div class="oui-toast-region" role={role} aria-live={role === 'alert' ? 'assertive' : 'polite'}>
      {toasts
        .filter((x) => tones.includes(x.tone))
        .map((x) => (
          <div
            key={x.id}
            class={[
              'oui-toast',
              x.tone === 'ok' ? 'oui-toast--ok' : '',
              x.tone === 'bad' ? 'oui-toast--bad' : '',
              x.leaving ? 'oui-toast--leaving' : '',
              x.action ? 'oui-toast--actionable' : '',
            ]
              .filter(Boolean)
              .join(' ')}
            data-testid={`toast-${x.tone}`}
            onMouseEnter={() => pause(x.id)}
            onMouseLeave={() => resume(x.id)}
            onFocusIn={() => pause(x.id)}
            onFocusOut={() => resume(x.id)}
          >
            <Icon name={x.tone === 'ok' ? 'check' : x.tone === 'bad' ? 'alert' : 'info'} size={16} class="oui-icon" />
            <span class="oui-toast-message">{x.message}</span>
            {x.action ? (
              <button
                type="button"
                class="oui-toast-action"
                data-testid={x.action.testId}
                onClick={() => {
                  const run = x.action?.onPress;
                  dismiss(x.id);
                  void run?.();
                }}
              >
                {x.action.label}
              </button>
            ) : null}
            <button type="button" class="oui-toast-dismiss" aria-label={t('common.dismiss')} data-testid="toast-dismiss" onClick={() => dismiss(x.id)}>
              <Icon name="close" size={16} class="oui-icon" />
            </button>
            {x.countdownMs ? <span class="oui-toast-countdown" style={{ animationDuration: `${x.countdownMs}ms` }} /> : null}
          </div>
        ))}
    </div>
  );

  return (
    <ToastContext.Provider value={api}>
      {children}
      <div class="oui-toast-host">
        {region(['default', 'ok'], 'status')}
        {region(['bad'], 'alert')}
      </div>
    </ToastContext.Provider>
  );
}
