// The automation entry points of the main window: present and cancel a simulated incoming call,
// age the answered calls, and reload the history on the lab's data event.
import { LAB_DATA_EVENT } from '../people/recents-store';
import type { CallController } from './call-controller';

interface LabWindow {
  __tovraSoftphonePresentIncoming?: (remote: string, displayName?: string | null) => Promise<void>;
  __tovraSoftphoneCancelIncoming?: () => Promise<void>;
  __tovraSoftphoneAgeCall?: (seconds: number) => void;
}

/** Installs the entry points on the window; the returned function removes them. */
export function installLabHooks(win: Window, calls: CallController): () => void {
  const lab = win as unknown as LabWindow & Window;
  lab.__tovraSoftphonePresentIncoming = (remote, displayName) => calls.presentIncoming(String(remote ?? ''), typeof displayName === 'string' ? displayName : null);
  lab.__tovraSoftphoneCancelIncoming = () => calls.cancelPresented();
  lab.__tovraSoftphoneAgeCall = (seconds) => calls.ageCalls(Number(seconds));
  const onData = () => void calls.reloadHistory();
  win.addEventListener(LAB_DATA_EVENT, onData);
  return () => {
    delete lab.__tovraSoftphonePresentIncoming;
    delete lab.__tovraSoftphoneCancelIncoming;
    delete lab.__tovraSoftphoneAgeCall;
    win.removeEventListener(LAB_DATA_EVENT, onData);
  };
}
