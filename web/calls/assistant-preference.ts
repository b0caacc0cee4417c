// Whether the in-call assistant panel is wanted: a stored choice, announced by an event when the
// settings change it so that an open call screen follows at once.
import { useEffect, useState } from 'preact/hooks';
import { readLocal } from '../app/local-store';
import { COPILOT_KEY } from '../app/storage-keys';

export const COPILOT_PREF_EVENT = 'tovra-softphone-copilot-pref';

/** The in-call assistant preference, following its change event. */
export function useAssistantPreference(): boolean {
  const read = () => readLocal(COPILOT_KEY) !== '0';
  const [on, setOn] = useState(read);
  useEffect(() => {
    const changed = () => setOn(read());
    window.addEventListener(COPILOT_PREF_EVENT, changed);
    return () => window.removeEventListener(COPILOT_PREF_EVENT, changed);
  }, []);
  return on;
}
