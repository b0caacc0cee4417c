import { describe, expect, it } from 'vitest';
import * as keys from './storage-keys';

describe('page storage keys', () => {
  it('no two features share a name, and no name starts another', () => {
    const names = Object.values(keys);
    expect(new Set(names).size).toBe(names.length);
    const clashes = names.flatMap((a) => names.filter((b) => a !== b && b.startsWith(`${a}-`)).map((b) => `${a} / ${b}`));
    expect(clashes).toEqual([]);
  });
});
