import { useEffect, useState } from 'preact/hooks';
import type { CallController, CallState } from './call-controller';

/** The call controller's state, redrawn on every change. */
export function useCalls(controller: CallController): CallState {
  const [state, setState] = useState(controller.state);
  useEffect(() => {
    setState(controller.state);
    return controller.subscribe(() => setState(controller.state));
  }, [controller]);
  return state;
}
