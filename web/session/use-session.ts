import { useEffect, useState } from 'preact/hooks';
import type { SessionController, SessionState } from './session-controller';

/** The controller's state, redrawn on every change. */
export function useSession(controller: SessionController): SessionState {
  const [state, setState] = useState(controller.state);
  useEffect(() => {
    setState(controller.state);
    return controller.subscribe(() => setState(controller.state));
  }, [controller]);
  return state;
}
