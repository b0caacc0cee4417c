// Prints the size of every file of web/dist: plain, Brotli (as the host embeds it) and gzip.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

const root = new URL('../dist', import.meta.url).pathname;
const files = [];
const walk = (dir) => {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path);
    else files.push(path);
  }
};
walk(root);
const rows = files.sort().map((path) => {
  const bytes = readFileSync(path);
  const brotli = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  return { file: relative(root, path), plain: bytes.length, brotli, gzip: gzipSync(bytes, { level: 9 }).length };
});
const total = rows.reduce((t, r) => ({ plain: t.plain + r.plain, brotli: t.brotli + r.brotli, gzip: t.gzip + r.gzip }), { plain: 0, brotli: 0, gzip: 0 });
console.log('| file | plain | brotli | gzip |\n|---|---:|---:|---:|');
for (const r of rows) console.log(`| ${r.file} | ${r.plain} | ${r.brotli} | ${r.gzip} |`);
console.log(`| total | ${total.plain} | ${total.brotli} | ${total.gzip} |`);
