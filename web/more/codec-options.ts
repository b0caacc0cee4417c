// Which codec preferences the account can use: Opus and G.711 only when the provisioned codec list
// holds them; without a list, all of them.
import type { CodecPreference } from '../session/device-record';

const G711 = ['PCMA', 'PCMU', 'G711A', 'G711U', 'G.711A', 'G.711U'];

export function codecOptions(codecs: unknown): CodecPreference[] {
  if (!Array.isArray(codecs)) return ['auto', 'opus', 'g711'];
  const names = codecs.filter((c): c is string => typeof c === 'string').map((c) => c.trim().toUpperCase());
  const out: CodecPreference[] = ['auto'];
  if (names.includes('OPUS')) out.push('opus');
  if (names.some((n) => G711.includes(n))) out.push('g711');
  return out;
}
