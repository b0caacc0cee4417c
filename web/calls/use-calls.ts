import { useStore } from '../app/use-store';
import type { CallController, CallState } from './call-controller';

const readCalls = (controller: CallController): CallState => controller.state;

/** The call controller's state, redrawn on every change. */
export function useCalls(controller: CallController): CallState {
  return useStore(controller, readCalls);
}
