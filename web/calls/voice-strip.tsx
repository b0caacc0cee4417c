// The voice strip under the call head: the far end's level upwards and yours downwards, 64 columns
// wide. Once a second, on the beat the call's timer ticks on, the strip asks the host for that
// second's four quarter-second levels and draws them at once, so the voice still shows syllable
// by syllable. Each question wakes the web view and the host, and each drawing costs a frame and
// keeps the display link ticking for a while after it: one of each a second, lined up with the
// timer's tick, lets that link rest for the rest of the second. Nothing is read or drawn while the
// page is hidden.
import { useEffect, useRef } from 'preact/hooks';
import { useLocale } from '../app/locale-context';
import type { CallController } from './call-controller';
import type { CallLeg } from './call-leg';
import { untilBeat } from '../app/beat';
import { readLevels, VoiceLevels } from './voice-levels';
import { VoicePainter } from './voice-painter';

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
      for (const [local, remote] of readLevels(reply, leg.current)) levels.push(local, remote);
      if (canvas.current) painter.paint(canvas.current, levels, performance.now());
    };
    let timer: ReturnType<typeof setTimeout> | undefined;
    const next = () => {
      timer = setTimeout(() => {
        next();
        void tick();
      }, untilBeat(Date.now()));
    };
    next();
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [legId]);


  return <canvas ref={canvas} class="sp-voices" role="img" aria-label={t('sp.active.voices.a11y', { name: props.name })} data-testid="softphone-voices" />;
}
