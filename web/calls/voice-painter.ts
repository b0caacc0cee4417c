// Draws the voice strip's canvas from the ring of level pairs, and only when the picture would
// change: a call's silence, or a steady level, draws nothing frame after frame. The canvas is
// sized again only when its box or the pixel ratio changed (setting its size throws its pixels
// away), the colours are read from the style at most once a second, and each colour is one path.
import { VOICE_SAMPLES, VoiceLevels } from './voice-levels';

const COLOUR_READ_MS = 1000;

export class VoicePainter {
  /** Each column's line lengths as last drawn, in whole device pixels: remote then local. */
  private readonly drawn = new Int32Array(VOICE_SAMPLES * 2).fill(-1);
  private readonly next = new Int32Array(VOICE_SAMPLES * 2);
  private width = -1;
  private height = -1;
  private ratio = -1;
  private colours = ['', '', ''];
  private coloursReadAt = -Infinity;

  /** Draws when something visible changed; true when it drew. */
  paint(canvas: HTMLCanvasElement, levels: VoiceLevels, now: number): boolean {
    const box = canvas.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const resized = box.width !== this.width || box.height !== this.height || ratio !== this.ratio;
    let recoloured = false;
    if (resized || now - this.coloursReadAt >= COLOUR_READ_MS) {
      this.coloursReadAt = now;
      const style = getComputedStyle(canvas);
      // Without the tokens (a page that lacks the sheet) the bars take the text colour.
      const remote = style.getPropertyValue('--sp-wave-remote').trim() || style.color;
      const local = style.getPropertyValue('--sp-wave-local').trim() || style.color;
      const idle = style.getPropertyValue('--sp-ring-idle').trim() || style.color;
      recoloured = remote !== this.colours[0] || local !== this.colours[1] || idle !== this.colours[2];
      if (recoloured) this.colours = [remote, local, idle];
    }
    const mid = box.height / 2;
    let changed = resized || recoloured;
    for (let i = 0; i < VOICE_SAMPLES; i += 1) {
      const up = Math.round(Math.max(1, levels.remote(i) * (mid - 1)) * ratio);
      const down = Math.round(Math.max(1, levels.local(i) * (mid - 1)) * ratio);
      this.next[i * 2] = up;
      this.next[i * 2 + 1] = down;
      if (up !== this.drawn[i * 2] || down !== this.drawn[i * 2 + 1]) changed = true;
    }
    if (!changed) return false;
    if (resized) {
      canvas.width = Math.round(box.width * ratio);
      canvas.height = Math.round(box.height * ratio);
      this.width = box.width;
      this.height = box.height;
      this.ratio = ratio;
    }
    const ctx = canvas.getContext('2d');
    if (!ctx) return false;
    this.drawn.set(this.next);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, box.width, box.height);
    const w = box.width / VOICE_SAMPLES;
    ctx.lineCap = 'round';
    ctx.lineWidth = Math.max(1.5, 0.55 * w);
    for (const side of [0, 1]) {
      ctx.strokeStyle = this.colours[side] as string;
      ctx.beginPath();
      for (let i = 0; i < VOICE_SAMPLES; i += 1) {
        const x = i * w + w / 2;
        const length = Math.max(1, (side === 0 ? levels.remote(i) : levels.local(i)) * (mid - 1));
        ctx.moveTo(x, mid);
        ctx.lineTo(x, side === 0 ? mid - length : mid + length);
      }
      ctx.stroke();
    }
    ctx.globalAlpha = 0.5;
    ctx.strokeStyle = this.colours[2] as string;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(0, mid);
    ctx.lineTo(box.width, mid);
    ctx.stroke();
    ctx.globalAlpha = 1;
    return true;
  }
}
