import { useEffect, useState } from 'preact/hooks';
import { desktopFacade } from '../app/desktop-host';
import { readLocal } from '../app/local-store';
import { currentLeg, incomingLeg, type CallController } from '../calls/call-controller';
import { useAssistantPreference } from '../calls/assistant-preference';
import { useCalls } from '../calls/use-calls';
import { chooseSurface, readMiniOnTop, surfaceOnTop, type Surface, type WindowChrome } from './window-chrome';
import { MINI_ON_TOP_KEY } from '../app/storage-keys';

/**
 * The main view's surface; the host hears of every change of surface, text scale or pin.
 * `callShown` is true while a call screen stands in for the tabs: a current or ringing call, or
 * the microphone block of a call being placed or answered.
 */
export function useWindowSurface(chrome: WindowChrome, calls: CallController, assistantFeature: boolean, textScale: number): { surface: Surface; callCurrent: boolean; callShown: boolean } {
  const state = useCalls(calls);
  const [, redraw] = useState(0);
  useEffect(() => chrome.subscribe(() => redraw((n) => n + 1)), [chrome]);
  const preference = useAssistantPreference();
  const callCurrent = currentLeg(state) !== null;
  useEffect(() => {
    if (!callCurrent) chrome.expand();
  }, [callCurrent]);
  const surface = chooseSurface({ callCurrent, collapsed: chrome.collapsed && callCurrent, assistantOn: assistantFeature && preference });
  const pinned = chrome.pinned;
  useEffect(() => {
    void desktopFacade.setSurface(surface, textScale, surfaceOnTop(surface, pinned, readMiniOnTop(readLocal(MINI_ON_TOP_KEY))));
  }, [surface, textScale, pinned]);
  return { surface, callCurrent, callShown: callCurrent || incomingLeg(state) !== null || state.micBlock !== null };
}
