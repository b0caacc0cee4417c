// Moving the frameless window: a press on a drag area (never on one of its buttons) hands the
// drag to the window shell, since the web view draws no title bar of its own.
import { hostHandle } from '../app/host-handle';

const START_DRAGGING = 'shell:window|start_dragging';

export function startWindowDrag(event: PointerEvent): void {
  if (event.button !== 0) return;
  const target = event.target as Element | null;
  if (target?.closest('button, input, select, textarea, a')) return;
  const handle = hostHandle();
  if (!handle) return;
  void Promise.resolve()
    .then(() => handle.invoke(START_DRAGGING, {}))
    .catch(() => undefined);
}
