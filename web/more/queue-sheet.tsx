// The Queues sheet: one row per membership with log in/out and pause/resume, and the reason sheet.
import { useState } from 'preact/hooks';
import type { ApiResult } from '../app/api-request';
import { Icon } from '../app/icons';
import { Sheet } from '../app/sheet';
import { useToasts } from '../app/toasts';
import { useStore } from '../app/use-store';
import { useLocale } from '../app/locale-context';
import type { QueueController, QueueMembership } from './queue-controller';

export function QueueSheet({ controller, onClose }: { controller: QueueController; onClose: () => void }) {
  const { t } = useLocale();
  const toasts = useToasts();
  const state = useStore(controller, (c) => c.state);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [reasonFor, setReasonFor] = useState<string | null>(null);

  const run = async (memberId: string, send: () => Promise<ApiResult<null>>): Promise<void> => {
    setBusy((old) => new Set(old).add(memberId));
    const result = await send();
    setBusy((old) => {
      const next = new Set(old);
      next.delete(memberId);
      return next;
    });
    if (result.ok) return;
    if (result.status === 422 && result.error === 'reason_required') {
      setReasonFor(memberId);
      return;
    }
    toasts.error(t('softphone.queue.failed'), { retry: () => void run(memberId, send) });
  };

  const pause = (m: QueueMembership) => {
    if (state.reasons.length > 0) setReasonFor(m.memberId);
    else void run(m.memberId, () => controller.pause(m.memberId));
  };

  const stateText = (m: QueueMembership) =>
    m.paused ? (m.pauseReason?.label ? m.pauseReason.label : t('softphone.queue.paused')) : m.loggedIn ? t('sp.team.queue.in') : t('sp.team.queue.out');

  return (
    <>
      <Sheet title={t('softphone.queue.title')} testId="softphone-sheet-queue" onClose={onClose}>
        {state.memberships.length === 0 ? (
          <div class="sp-empty pp-empty" data-testid="softphone-queue-empty">
            <Icon name="users" size={32} />
            <p>{t('softphone.queue.empty')}</p>
          </div>
        ) : (
          <ul class="pp-list">
            {state.memberships.map((m) => {
              const isBusy = busy.has(m.memberId);
              return (
                <li key={m.memberId} class="pp-row pp-queue" data-testid="softphone-queue-row" data-member={m.memberId}>
                  <span class="pp-row-text">
                    <span class="pp-row-name">{m.queueName}</span>
                    <span class="pp-row-meta" data-testid="softphone-queue-state">
                      {stateText(m)}
                    </span>
                  </span>
                  <button
                    type="button"
                    class="pm-btn pm-btn--tonal"
                    data-testid="softphone-queue-logged-in"
                    disabled={isBusy}
                    onClick={() => void run(m.memberId, () => controller.setLoggedIn(m.memberId, !m.loggedIn))}
                  >
                    {m.loggedIn ? t('softphone.queue.logOut') : t('softphone.queue.logIn')}
                  </button>
                  {m.paused ? (
                    <button type="button" class="pm-btn pm-btn--tonal" data-testid="softphone-queue-resume" disabled={isBusy} onClick={() => void run(m.memberId, () => controller.resume(m.memberId))}>
                      {t('softphone.queue.resume')}
                    </button>
                  ) : (
                    <button type="button" class="pm-btn pm-btn--tonal" data-testid="softphone-queue-pause" disabled={isBusy} onClick={() => pause(m)}>
                      {t('softphone.queue.pause')}
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </Sheet>
      {reasonFor !== null ? (
        <Sheet title={t('softphone.queue.chooseReason')} testId="softphone-sheet-queue-reason" onClose={() => setReasonFor(null)}>
          {state.reasons.length === 0 ? (
            // The service wants a reason but none are known here: say so and fetch them again.
            <div class="pp-empty" data-testid="softphone-queue-reasons-missing">
              <p>{t('softphone.queue.failed')}</p>
              <button type="button" class="pm-btn pm-btn--primary" onClick={() => void controller.loadReasons()}>
                {t('common.retry')}
              </button>
            </div>
          ) : (
            <ul class="pm-menu">
              {state.reasons.map((r) => (
                <li key={r.id}>
                  <button
                    type="button"
                    class="pm-menu-row"
                    data-testid="softphone-queue-reason"
                    onClick={() => {
                      const memberId = reasonFor;
                      setReasonFor(null);
                      void run(memberId, () => controller.pause(memberId, r.id));
                    }}
                  >
                    {r.label}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </Sheet>
      ) : null}
    </>
  );
}
