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
export function streamBackoffMs(attempt: number): number {
  return Math.min(30_000, 1000 * 2 ** attempt);
}
