// Whether the window may show notifications, for the readiness checks: asked of the window shell
// when the view starts and again whenever the window gains the focus; a failed question keeps the
// last answer. Outside the desktop host it counts as granted.
import { useEffect, useState } from 'preact/hooks';
import { hostHandle } from '../app/host-handle';

const IS_PERMISSION_GRANTED = 'shell:notification|is_permission_granted';

export function useNotificationPermission(): boolean {
  const [granted, setGranted] = useState(true);
  useEffect(() => {
    const handle = hostHandle();
    if (!handle) return;
    let alive = true;
    const ask = () => {
      void Promise.resolve()
        .then(() => handle.invoke(IS_PERMISSION_GRANTED, {}))
        .then((answer) => {
          if (alive && typeof answer === 'boolean') setGranted(answer);
        })
        .catch(() => undefined);
    };
    ask();
    window.addEventListener('focus', ask);
    return () => {
      alive = false;
      window.removeEventListener('focus', ask);
    };
  }, []);
  return granted;
}
