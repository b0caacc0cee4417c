import { describe, expect, it } from 'vitest';
import { dialEnd, historyOutcome } from './dial-end';

describe('dial end words', () => {
  it.each([
    ['INVITE failed: 486 Busy Here', 'busy'],
    ['Busy Here', 'busy'],
    ['INVITE failed: 600 Busy Everywhere', 'busy'],
    ['user BUSY', 'busy'],
    ['INVITE timed out while ringing: nobody answered', 'noanswer'],
    ['INVITE timeout waiting for final response', 'noanswer'],
    ['call ended: no-answer', 'noanswer'],
    ['no_answer', 'noanswer'],
    ['No Answer', 'noanswer'],
    ['noanswer', 'noanswer'],
    ['time out', 'noanswer'],
    ['INVITE failed: 480 Temporarily Unavailable', 'noanswer'],
    ['INVITE failed: 408 Request Timeout', 'noanswer'],
    ['INVITE failed: 504 Server Time-out', 'noanswer'],
    ['INVITE failed: 504', 'noanswer'],
    ['INVITE failed: 404 Not Found', 'unavailable'],
    ['INVITE failed: 410 Gone', 'unavailable'],
    ['INVITE failed: 503 Service Unavailable', 'unavailable'],
    ['peer unreachable', 'unavailable'],
    ['extension offline', 'unavailable'],
    ['INVITE failed: 603 Decline', 'failed'],
    ['no audio codec in common with the caller', 'failed'],
    // Not whole words.
    ['code 4860', 'failed'],
    ['busyness', 'failed'],
    ['x404y', 'failed'],
    ['timeouts', 'failed'],
    ['notfound', 'failed'],
  ])('%s -> %s', (reason, end) => {
    expect(dialEnd(reason)).toBe(end);
  });

  it('history keeps busy and records the other ends as failed', () => {
    expect(['busy', 'noanswer', 'unavailable', 'failed'].map((e) => historyOutcome(e as never))).toEqual(['busy', 'failed', 'failed', 'failed']);
  });
});
