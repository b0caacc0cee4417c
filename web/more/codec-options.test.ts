import { describe, expect, it } from 'vitest';
import { codecOptions } from './codec-options';

describe('codec options', () => {
  it.each([
    [undefined, ['auto', 'opus', 'g711']],
    [['PCMU', 'PCMA'], ['auto', 'g711']],
    [[' opus ', 'g.711u'], ['auto', 'opus', 'g711']],
    [['G722', 7], ['auto']],
    [[], ['auto']],
  ])('%j', (codecs, options) => expect(codecOptions(codecs)).toEqual(options));
});
