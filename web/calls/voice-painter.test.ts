import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VOICE_SAMPLES, VoiceLevels } from './voice-levels';
import { VoicePainter } from './voice-painter';

// A canvas whose 2D context notes the calls that cost: strokes, clears and size changes.
function fakeCanvas(box = { width: 128, height: 40 }) {
  const calls: string[] = [];
  const lines: [number, number, number, number][] = [];
  let from: [number, number] = [0, 0];
  const ctx = {
    setTransform() {},
    clearRect: () => calls.push('clear'),
    beginPath() {},
    moveTo: (x: number, y: number) => (from = [x, y]),
    lineTo: (x: number, y: number) => lines.push([...from, x, y]),
    stroke: () => calls.push('stroke'),
    lineCap: '',
    lineWidth: 0,
    strokeStyle: '',
    globalAlpha: 1,
  };
  let width = 0;
  const canvas = {
    box,
    getBoundingClientRect: () => canvas.box,
    getContext: () => ctx,
    get width() {
      return width;
    },
    set width(v: number) {
      calls.push('resize');
      width = v;
    },
    height: 0,
  };
  return { canvas: canvas as unknown as HTMLCanvasElement & { box: typeof box }, calls, lines, ctx };
}

let colour = '#fff';
beforeEach(() => {
  colour = '#fff';
  vi.stubGlobal('window', { devicePixelRatio: 2 });
  vi.stubGlobal('getComputedStyle', () => ({ color: '#123', getPropertyValue: (name: string) => (name === '--sp-wave-remote' ? colour : '') }));
});
afterEach(() => vi.unstubAllGlobals());

describe('the voice strip draws only what changed', () => {
  it('draws the first frame with one path per colour and the sizes of the Part', () => {
    const { canvas, calls, lines } = fakeCanvas();
    const levels = new VoiceLevels();
    levels.push(0.5, 1);
    expect(new VoicePainter().paint(canvas, levels, 0)).toBe(true);
    expect(calls).toEqual(['resize', 'clear', 'stroke', 'stroke', 'stroke']);
    expect([canvas.width, canvas.height]).toEqual([256, 80]);
    // The newest pair is the last column: the far end up by 1 · (20 − 1), you down by 0.5 · 19.
    expect(lines[VOICE_SAMPLES - 1]).toEqual([127, 20, 127, 1]);
    expect(lines[2 * VOICE_SAMPLES - 1]).toEqual([127, 20, 127, 29.5]);
    expect(lines[0]).toEqual([1, 20, 1, 19]);
  });

  it.each([
    ['silence after silence', (l: VoiceLevels) => l.push(0, 0), false],
    ['a level below one device pixel', (l: VoiceLevels) => l.push(0.01, 0.01), false],
    ['a voice', (l: VoiceLevels) => l.push(0, 0.4), true],
  ])('%s: drawn again %s', (_name, change, drawn) => {
    const { canvas, calls } = fakeCanvas();
    const levels = new VoiceLevels();
    const painter = new VoicePainter();
    painter.paint(canvas, levels, 0);
    calls.length = 0;
    change(levels);
    expect(painter.paint(canvas, levels, 50)).toBe(drawn);
    expect(calls).toEqual(drawn ? ['clear', 'stroke', 'stroke', 'stroke'] : []);
  });

  it('a steady level draws until the strip is full of it, then nothing', () => {
    const { canvas } = fakeCanvas();
    const levels = new VoiceLevels();
    const painter = new VoicePainter();
    let draws = 0;
    for (let frame = 0; frame < 3 * VOICE_SAMPLES; frame += 1) {
      levels.push(0, 0.3);
      if (painter.paint(canvas, levels, frame * 50)) draws += 1;
    }
    expect(draws).toBe(VOICE_SAMPLES);
  });

  it('a new box size or a new colour draws again; the colour is read at most once a second', () => {
    const { canvas, calls } = fakeCanvas();
    const levels = new VoiceLevels();
    const painter = new VoicePainter();
    painter.paint(canvas, levels, 0);
    calls.length = 0;
    colour = '#000';
    expect(painter.paint(canvas, levels, 500)).toBe(false);
    expect(painter.paint(canvas, levels, 1000)).toBe(true);
    calls.length = 0;
    canvas.box = { width: 200, height: 40 };
    expect(painter.paint(canvas, levels, 1100)).toBe(true);
    expect(calls[0]).toBe('resize');
  });
});
