// Server-sent events: the frame reader and the reconnect schedule of persistent streams.

export interface StreamFrame {
  event: string;
  data: string;
}

/** Reads every complete block of the buffer; the unfinished tail is handed back as `rest`. */
export function readFrames(buffer: string): { frames: StreamFrame[]; rest: string } {
  const blocks = buffer.replace(/\r\n/g, '\n').split('\n\n');
  const rest = blocks.pop() ?? '';
  const frames: StreamFrame[] = [];
  for (const block of blocks) {
    let event = 'message';
    const data: string[] = [];
    for (const line of block.split('\n')) {
      if (line.startsWith(':')) continue;
      if (line.startsWith('event:')) event = line.slice(6).trim();
      else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^\s+/, ''));
    }
    if (data.length > 0) frames.push({ event: event || 'message', data: data.join('\n') });
  }
  return { frames, rest };
}

/**
 * Feeds text as it arrives. The unfinished rest keeps its raw characters, so a CR that ends one
 * write and the LF that starts the next still make one line break.
 */
export class FrameReader {
  private buffer = '';

  push(chunk: string): StreamFrame[] {
    const { frames, rest } = readFrames(this.buffer + chunk);
    this.buffer = rest;
    return frames;
  }
}

/** Wait before reconnect number `attempt` (0-based): 1 s doubling, at most 30 s. */
/** The frames of an event-stream body, chunk by chunk: the frames each chunk completes. */
export async function* bodyFrames(body: ReadableStream<Uint8Array>): AsyncGenerator<StreamFrame[]> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  const frames = new FrameReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return;
    yield frames.push(decoder.decode(value, { stream: true }));
  }
}

export function streamBackoffMs(attempt: number): number {
  return Math.min(30_000, 1000 * 2 ** attempt);
}

export type StreamFetch = (url: string, init: RequestInit) => Promise<Response>;
export type StreamWait = (ms: number, signal: AbortSignal) => Promise<void>;

export interface JsonStreamCallbacks {
  /** A frame whose data is JSON; other frames are skipped. */
  frame(event: string, data: unknown): void;
  state(s: 'open' | 'closed'): void;
}

export const abortableWait: StreamWait = (ms, signal) =>
  new Promise((done) => {
    const timer = setTimeout(done, ms);
    signal.addEventListener('abort', () => {
      clearTimeout(timer);
      done();
    });
  });

/**
 * Keeps a bearer-authorised event stream open until the returned stop is called: every failure,
 * refusal or end waits on the reconnect schedule, and an opened stream starts the schedule over.
 */
export function runJsonStream(
  url: string,
  token: string,
  on: JsonStreamCallbacks,
  fetchImpl: StreamFetch = (u, i) => globalThis.fetch(u, i),
  wait: StreamWait = abortableWait,
): () => void {
  const stopper = new AbortController();
  let failures = 0;
  const run = async () => {
    while (!stopper.signal.aborted) {
      try {
        const response = await fetchImpl(url, { headers: { authorization: `Bearer ${token}`, accept: 'text/event-stream' }, signal: stopper.signal });
        if (response.status < 200 || response.status > 299 || !response.body) throw new Error(`status ${response.status}`);
        failures = 0;
        on.state('open');
        for await (const chunk of bodyFrames(response.body)) {
          for (const frame of chunk) {
            if (stopper.signal.aborted) return;
            let data: unknown;
            try {
              data = JSON.parse(frame.data);
            } catch {
              continue;
            }
            on.frame(frame.event, data);
          }
        }
      } catch {
        // Every failure ends the same way as a closed stream: report it and try again later.
      }
      if (stopper.signal.aborted) return;
      on.state('closed');
      await wait(streamBackoffMs(failures), stopper.signal);
      failures += 1;
    }
  };
  void run();
  return () => stopper.abort();
}
