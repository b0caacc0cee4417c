import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { literalColours } from './literal-colours';

const WEB = resolve(new URL('..', import.meta.url).pathname);
// Only the token sheet may hold colour values; every other rule names a token or an alias.
const TOKEN_FILES = new Set(['style/tokens.css']);
const SKIP = new Set(['node_modules', 'dist', 'dist-test', 'public']);

function sheets(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    if (SKIP.has(e.name)) return [];
    const path = join(dir, e.name);
    return e.isDirectory() ? sheets(path) : e.name.endsWith('.css') ? [path] : [];
  });
}

describe('literal colours', () => {
  it.each([
    ['a hex colour', '.a { color: #fff; }', ['color: #fff']],
    ['a colour function', '.a { box-shadow: 0 1px 2px rgba(0,0,0,.2); }', ['box-shadow: 0 1px 2px rgba(0,0,0,.2)']],
    ['a named colour in a mix', '.a { background: color-mix(in srgb, orange 30%, transparent); }', ['background: color-mix(in srgb, orange 30%, transparent)']],
    ['a fallback after a token', '.a { color: var(--sp-ok, #1f9d55); }', ['color: var(--sp-ok, #1f9d55)']],
    ['tokens, aliases and keywords', '.pp-avatar--red { color: var(--sp-dept-red-text); border: 1px solid currentColor; background: transparent; }', []],
    ['inside a media query', '@media (max-height: 520px) { .a { outline-color: white; } }', ['outline-color: white']],
  ])('%s', (_name, css, expected) => {
    expect(literalColours(css)).toEqual(expected);
  });

  it('no style sheet outside the token files spells out a colour', () => {
    const found = sheets(WEB)
      .map((path) => relative(WEB, path))
      .filter((path) => !TOKEN_FILES.has(path))
      .flatMap((path) => literalColours(readFileSync(join(WEB, path), 'utf8')).map((d) => `${path}: ${d}`));
    expect(found).toEqual([]);
  });
});
