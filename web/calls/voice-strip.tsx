// The voice strip under the call head: the far end's level upwards and yours downwards, 64 columns
// wide, redrawn 20 times a second (4 with reduced motion).
import { useEffect, useRef } from 'preact/hooks';
import { useLocale } from '../i18n/locale-context';
import type { CallController, CallLeg } from './call-controller';
import { readLevels, VOICE_SAMPLES, VoiceLevels } from './voice-levels';

const FRAME_MS = 50;
const REDUCED_FRAME_MS = 250;

function draw(canvas: HTMLCanvasElement, levels: VoiceLevels): void {
  const box = canvas.getBoundingClientRect();
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(box.width * ratio);
  canvas.height = Math.round(box.height * ratio);
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  const style = getComputedStyle(canvas);
  // Without the tokens (a page that lacks the sheet) the bars take the text colour.
  const remoteColour = style.getPropertyValue('--sp-wave-remote').trim() || style.color;
  const localColour = style.getPropertyValue('--sp-wave-local').trim() || style.color;
  const idle = style.getPropertyValue('--sp-ring-idle').trim() || style.color;
  const w = box.width / VOICE_SAMPLES;
  const h = box.height;
  const mid = h / 2;
  ctx.clearRect(0, 0, box.width, h);
  ctx.lineCap = 'round';
  ctx.lineWidth = Math.max(1.5, 0.55 * w);
  for (let i = 0; i < VOICE_SAMPLES; i += 1) {
    const x = i * w + w / 2;
    ctx.strokeStyle = remoteColour;
    ctx.beginPath();
    ctx.moveTo(x, mid);
    ctx.lineTo(x, mid - Math.max(1, levels.remote(i) * (mid - 1)));
    ctx.stroke();
    ctx.strokeStyle = localColour;
    ctx.beginPath();
    ctx.moveTo(x, mid);
    ctx.lineTo(x, mid + Math.max(1, levels.local(i) * (mid - 1)));
    ctx.stroke();
  }
  ctx.globalAlpha = 0.5;
  ctx.strokeStyle = idle;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(0, mid);
  ctx.lineTo(box.width, mid);
  ctx.stroke();
  ctx.globalAlpha = 1;
}

export function VoiceStrip(props: { controller: CallController; leg: CallLeg; name: string }) {
  const { t } = useLocale();
  const canvas = useRef<HTMLCanvasElement>(null);
  const leg = useRef(props.leg);
  leg.current = props.leg;
  const legId = props.leg.id;

  useEffect(() => {
    const levels = new VoiceLevels();
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;
    let alive = true;
    let busy = false;
    const tick = async () => {
      if (busy) return;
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
      if (canvas.current) draw(canvas.current, levels);
    };
    const timer = setInterval(() => void tick(), reduced ? REDUCED_FRAME_MS : FRAME_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [legId]);


  return <canvas ref={canvas} class="sp-voices" role="img" aria-label={t('sp.active.voices.a11y', { name: props.name })} data-testid="softphone-voices" />;
}
