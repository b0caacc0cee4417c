import { describe, expect, it } from 'vitest';
import { validForwardDestination } from './forwarding-rule';

describe('forwarding destination', () => {
  it.each([
    ['12', false],
    ['123', true],
    ['*97', true],
    ['#12', true],
    ['+55 (11) 9876-5432', true],
    ['  1001  ', true],
    ['3'.repeat(32), true],
    ['3'.repeat(33), false],
    ['+', false],
    ['(11) 98765', false],
    ['12a', false],
    ['', false],
  ])('%j -> %j', (text, valid) => expect(validForwardDestination(text)).toBe(valid));
});
