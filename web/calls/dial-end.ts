// How a failed dial ended, read from the host's failure text: busy, no answer, unavailable or
// plainly failed. Each word must stand alone ("4860" is not busy, "busyness" is not busy).

export type DialEnd = 'busy' | 'noanswer' | 'unavailable' | 'failed';

const EDGE_BEFORE = '(?<![A-Za-z0-9])';
const EDGE_AFTER = '(?![A-Za-z0-9])';

function words(...forms: string[]): RegExp {
  return new RegExp(`${EDGE_BEFORE}(?:${forms.join('|')})${EDGE_AFTER}`, 'i');
}

const BUSY = words('486', '600', 'busy');
const NO_ANSWER = words('408', '480', '504', 'no[ _-]?answer', 'timeout', 'timed? ?out');
const UNAVAILABLE = words('404', '410', '503', 'unavailable', 'unreachable', 'not found', 'offline');

export function dialEnd(reason: string): DialEnd {
  if (BUSY.test(reason)) return 'busy';
  if (NO_ANSWER.test(reason)) return 'noanswer';
  if (UNAVAILABLE.test(reason)) return 'unavailable';
  return 'failed';
}

/** The host's history keeps eight outcome words; the two dial ends it lacks are kept as failures. */
export function historyOutcome(end: DialEnd): 'busy' | 'failed' {
  return end === 'busy' ? 'busy' : 'failed';
}
