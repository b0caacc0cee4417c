// The voice strip under the call head: the far end's level upwards and yours downwards, 64 columns
// wide. The levels are read 4 times a second, and the strip is drawn once a second, on the beat the
// call's timer ticks on, with the second's four readings at once, so the voice still shows
// syllable by syllable. Each drawing costs the web view a frame and keeps its display link ticking
// for a while after it: drawn on its own quarter seconds the strip kept that link from ever
// resting. Nothing is read or drawn while the page is hidden.
import { useEffect, useRef } from 'preact/hooks';
import { useLocale } from '../app/locale-context';
import type { CallController } from './call-controller';
import type { CallLeg } from './call-leg';
import { BEAT_MS, untilBeat } from './call-beat';
import { readLevels, VoiceLevels } from './voice-levels';
import { VoicePainter } from './voice-painter';

const READ_MS = 250;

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
    let drawnBeat = -1;
    const tick = async () => {
      if (busy || document.visibilityState === 'hidden') return;
      busy = true;
      const beat = Math.floor(Date.now() / BEAT_MS);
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
      // The first reading of each second draws (the one on the beat, unless a slow read made it skip).
      if (beat !== drawnBeat && canvas.current) {
        drawnBeat = beat;
        painter.paint(canvas.current, levels, performance.now());
      }
    };
    let timer: ReturnType<typeof setTimeout> | undefined;
    const next = () => {
      timer = setTimeout(() => {
        next();
        void tick();
      }, untilBeat(Date.now(), READ_MS));
    };
    next();
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [legId]);


  return <canvas ref={canvas} class="sp-voices" role="img" aria-label={t('sp.active.voices.a11y', { name: props.name })} data-testid="softphone-voices" />;
}
