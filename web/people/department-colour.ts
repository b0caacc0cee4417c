// A stable colour for a department or a person: the department's own palette word, else a hash.
export const PALETTE = ['blue', 'teal', 'green', 'amber', 'orange', 'red', 'pink', 'violet', 'slate'] as const;
export type DeptColour = (typeof PALETTE)[number];

/** FNV-1a over the first UTF-16 unit of each code point of the key, NFD and lower case. */
export function fnv1a(key: string): number {
  let hash = 2166136261;
  for (const c of key.normalize('NFD').toLowerCase()) {
    hash ^= c.charCodeAt(0);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

export function departmentColour(key: string, own?: string | null): DeptColour {
  if (own && (PALETTE as readonly string[]).includes(own)) return own as DeptColour;
  return PALETTE[fnv1a(key) % PALETTE.length] as DeptColour;
}
