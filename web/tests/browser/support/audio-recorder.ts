// Notes each oscillator the page starts (frequency, wave, start and stop times), so call sounds
// are checked exactly without listening. Install before the page loads.
import type { Page } from 'playwright-core';

export interface RecordedTone {
  hz: number;
  type: string;
  start: number;
  stop: number | null;
}

export async function installAudioRecorder(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const tones: { hz: number; type: string; start: number; stop: number | null }[] = [];
    (window as unknown as { __vynTones: typeof tones }).__vynTones = tones;
    const Ctor = window.AudioContext;
    if (!Ctor) return;
    const create = Ctor.prototype.createOscillator;
    Ctor.prototype.createOscillator = function (this: AudioContext) {
      const osc = create.call(this);
      let tone: (typeof tones)[number] | null = null;
      const start = osc.start.bind(osc);
      const stop = osc.stop.bind(osc);
      osc.start = (when?: number) => {
        tone = { hz: osc.frequency.value, type: osc.type, start: when ?? 0, stop: null };
        tones.push(tone);
        start(when);
      };
      osc.stop = (when?: number) => {
        if (tone) tone.stop = when ?? 0;
        stop(when);
      };
      return osc;
    };
  });
}

export async function recordedTones(page: Page): Promise<RecordedTone[]> {
  return page.evaluate(() => (window as unknown as { __vynTones?: RecordedTone[] }).__vynTones ?? []);
}
