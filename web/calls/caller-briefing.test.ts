import { describe, expect, it } from 'vitest';
import { applyBriefingFrame, BRIEFING_START, briefingRoute, shownBriefing, streamBriefing, type Briefing } from './caller-briefing';

describe('briefing route', () => {
  it.each<[string, unknown, string | null]>([
    ['an API path', { routes: { briefingStream: '/api/me/briefing' } }, '/api/me/briefing'],
    ['not under /api/', { routes: { briefingStream: 'https://elsewhere.test/api/x' } }, null],
    ['not a text', { routes: { briefingStream: true } }, null],
    ['no routes', { features: {} }, null],
    ['no document', null, null],
  ])('%s', (_, doc, want) => expect(briefingRoute(doc)).toBe(want));
});

describe('briefing frames', () => {
  const run = (frames: [string, string][]) => shownBriefing(frames.reduce((p, [event, data]) => applyBriefingFrame(p, { event, data }), BRIEFING_START));
  it.each<[string, [string, string][], Briefing | null]>([
    ['text pieces join', [['text', '{"text":"Called "}'], ['text', '{"text":"twice"}']], { text: 'Called twice', done: false }],
    ['done marks it done', [['text', '{"text":"VIP"}'], ['done', '{}']], { text: 'VIP', done: true }],
    ['data that is not JSON is skipped', [['text', 'Called'], ['text', '{"text":"VIP"}']], { text: 'VIP', done: false }],
    ['a text that is not a string adds nothing', [['text', '{"text":7}'], ['text', '{"text":"VIP"}']], { text: 'VIP', done: false }],
    ['blank text shows nothing', [['text', '{"text":"  "}'], ['done', '{}']], null],
    ['an error ends it with nothing shown', [['text', '{"text":"VIP"}'], ['error', '{}'], ['text', '{"text":"more"}']], null],
  ])('%s', (_, frames, want) => expect(run(frames)).toEqual(want));
});

describe('briefing stream', () => {
  const body = (chunks: string[]) =>
    new ReadableStream<Uint8Array>({
      start(c) {
        for (const chunk of chunks) c.enqueue(new TextEncoder().encode(chunk));
        c.close();
      },
    });
  const fetchOf = (caps: unknown, stream: () => Response) => {
    const asked: { url: string; headers: unknown }[] = [];
    const fetchImpl = async (input: RequestInfo | URL, init?: RequestInit) => {
      asked.push({ url: String(input), headers: init?.headers });
      if (String(input).endsWith('/api/me/capabilities')) return new Response(JSON.stringify(caps), { status: 200 });
      return stream();
    };
    return { asked, fetchImpl };
  };
  const CAPS = { routes: { briefingStream: '/api/me/briefing' } };

  it('asks for the call key and shows each chunk, done when the stream ends; a frame split across chunks still counts', async () => {
    const { asked, fetchImpl } = fetchOf(CAPS, () => new Response(body(['event: text\ndata: {"text":"Ca', 'lled twice"}\n\n'])));
    const shown: (Briefing | null)[] = [];
    await streamBriefing('tok', 'abc@pbx/1', new AbortController().signal, (b) => shown.push(b), fetchImpl);
    expect(asked[1]).toEqual({ url: '/api/me/briefing?callId=abc%40pbx%2F1', headers: { authorization: 'Bearer tok', accept: 'text/event-stream' } });
    expect(shown).toEqual([null, { text: 'Called twice', done: false }, { text: 'Called twice', done: true }]);
  });

  it.each<[string, unknown, () => Response]>([
    ['no route offered', {}, () => new Response('')],
    ['a refused stream', CAPS, () => new Response('no', { status: 503 })],
    ['a failed stream', CAPS, () => { throw new Error('offline'); }],
  ])('%s shows nothing', async (_, caps, stream) => {
    const { fetchImpl } = fetchOf(caps, stream);
    const shown: (Briefing | null)[] = [];
    await streamBriefing('tok', 'k', new AbortController().signal, (b) => shown.push(b), fetchImpl);
    expect(shown.every((b) => b === null)).toBe(true);
  });
});
