import { describe, expect, it } from 'vitest';
import { FrameReader, readFrames, streamBackoffMs } from './event-stream';

const SAMPLE =
  ': keep-alive\r\n\r\n' +
  'event: presence\r\ndata: {"ext":"201","state":"available"}\r\n\r\n' +
  'id: 7\r\nretry: 1000\r\n\r\n' +
  'data: line one\ndata:   line two\n\n' +
  'event:message\r\ndata:{"a":1}\r\n\r\n';

const EXPECTED = [
  { event: 'presence', data: '{"ext":"201","state":"available"}' },
  { event: 'message', data: 'line one\nline two' },
  { event: 'message', data: '{"a":1}' },
];

describe('stream frame reader', () => {
  it('reads a block and holds back an unfinished one', () => {
    const buffer = 'event: presence\r\ndata: {"x":1}\r\n\r\nevent: presence\r\ndata: {"y":2}\r\n';
    expect(readFrames(buffer)).toEqual({
      frames: [{ event: 'presence', data: '{"x":1}' }],
      rest: 'event: presence\ndata: {"y":2}\n',
    });
  });

  it.each([
    ['only an id line', 'id: 5\n\n', []],
    ['a lone CR is no line break', 'data: a\rdata: b\n\n', [{ event: 'message', data: 'a\rdata: b' }]],
    ['comment only', ': hi\n\n', []],
    ['empty event name', 'event:\ndata: x\n\n', [{ event: 'message', data: 'x' }]],
  ])('%s', (_name, buffer, frames) => {
    expect(readFrames(buffer).frames).toEqual(frames);
  });

  it('every split point of the sample stream gives the same frames', () => {
    for (let at = 0; at <= SAMPLE.length; at += 1) {
      const reader = new FrameReader();
      const frames = [...reader.push(SAMPLE.slice(0, at)), ...reader.push(SAMPLE.slice(at))];
      expect(frames, `split at ${at}`).toEqual(EXPECTED);
    }
  });

  it('every pair of split points gives the same frames', () => {
    for (let a = 0; a <= SAMPLE.length; a += 3) {
      for (let b = a; b <= SAMPLE.length; b += 5) {
        const reader = new FrameReader();
        const frames = [SAMPLE.slice(0, a), SAMPLE.slice(a, b), SAMPLE.slice(b)].flatMap((c) => reader.push(c));
        expect(frames).toEqual(EXPECTED);
      }
    }
  });

  it('a CR LF split across writes is one line break', () => {
    const reader = new FrameReader();
    expect(reader.push('data: x\r')).toEqual([]);
    expect(reader.push('\n\r')).toEqual([]);
    expect(reader.push('\n')).toEqual([{ event: 'message', data: 'x' }]);
  });
});

describe('stream back-off', () => {
  it.each([
    [0, 1000], [1, 2000], [2, 4000], [3, 8000], [4, 16000], [5, 30000], [6, 30000], [20, 30000],
  ])('attempt %i waits %i ms', (attempt, ms) => {
    expect(streamBackoffMs(attempt)).toBe(ms);
  });
});
