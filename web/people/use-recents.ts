// Keeps the Recents store loaded while the main window's shell lives: the device's list at sign-in
// and on lab data, the service's list when the token or the device's list changes and on focus.
import { useEffect } from 'preact/hooks';
import { useStore } from '../app/use-store';
import { LAB_DATA_EVENT, recents, type RecentsState } from './recents-store';
import { voicemail } from './voicemail-store';

/**
 * `engineHistory` is the call controller's copy of the device's list: it is read again after
 * every call the controller sees end, and Recents follows it.
 */
export function useRecents(token: string | null, voicemailViaApi: boolean, engineHistory?: unknown): RecentsState {
  const state = useStore(recents, (s) => s.state);
  // The shell's voicemail badge is drawn from the store, so its changes redraw the shell too.
  useStore(voicemail, (v) => v.messages);
  useEffect(() => {
    voicemail.configure(token, voicemailViaApi);
  }, [token, voicemailViaApi]);
  useEffect(() => {
    if (token) void recents.loadLocal();
  }, [token, engineHistory]);
  const localCount = state.local.length;
  useEffect(() => {
    void recents.loadService(token);
  }, [token, localCount]);
  useEffect(() => {
    const onFocus = () => void recents.loadService(token);
    const onLabData = () => {
      void recents.loadLocal();
      void voicemail.refresh();
    };
    window.addEventListener('focus', onFocus);
    window.addEventListener(LAB_DATA_EVENT, onLabData);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener(LAB_DATA_EVENT, onLabData);
    };
  }, [token]);
  return state;
}
