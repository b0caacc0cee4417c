// The voice strip under the call head: the far end's level upwards and yours downwards, 64 columns
// wide, read 4 times a second and drawn again when the picture changed; nothing is read or drawn
// while the page is hidden. Each drawing costs the web view a frame (a buffer handed to the host,
// and the host's display link ticking for a while after it), so at 20 a second the strip alone
// cost more than the call's audio; at 4 it still follows the voice, syllable by syllable.
import { useEffect, useRef } from 'preact/hooks';
import { useLocale } from '../app/locale-context';
import type { CallController } from './call-controller';
import type { CallLeg } from './call-leg';
import { readLevels, VoiceLevels } from './voice-levels';
import { VoicePainter } from './voice-painter';

const FRAME_MS = 250;

export function VoiceStrip(props: { controller: CallController; leg: CallLeg; name: string }) {
  const { t } = useLocale();
  const canvas = useRef<HTMLCanvasElement>(null);
  const leg = useRef(props.leg);
  leg.current = props.leg;
  const legId = props.leg.id;

  useEffect(() => {
    const levels = new VoiceLevels();
    const painter = new VoicePainter();
    let alive = true;
    let busy = false;
    const tick = async () => {
      if (busy || document.visibilityState === 'hidden') return;
      busy = true;
      let reply: unknown = null;
      // A dial in flight has only a provisional id the host does not know, and draws silence anyway.
      if (leg.current.phase !== 'dialing') {
        try {
          reply = props.controller.bridge ? await props.controller.bridge.callAudioLevels(leg.current.id) : null;
        } catch {
          reply = null;
        }
      }
      busy = false;
      if (!alive) return;
      const [local, remote] = readLevels(reply, leg.current);
      levels.push(local, remote);
      if (canvas.current) painter.paint(canvas.current, levels, performance.now());
    };
    const timer = setInterval(() => void tick(), FRAME_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [legId]);


  return <canvas ref={canvas} class="sp-voices" role="img" aria-label={t('sp.active.voices.a11y', { name: props.name })} data-testid="softphone-voices" />;
}
