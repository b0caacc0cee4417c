// The user's own status as the service sends it; do-not-disturb is the status `dnd`.

export const OWN_STATUSES = ['available', 'away', 'dnd', 'lunch', 'business_trip'] as const;
export type OwnStatus = (typeof OWN_STATUSES)[number];

export interface OwnStatusRecord {
  status: OwnStatus;
  until: string | null;
}

function trimmedText(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
}

/** Reads a response body: its `status` object when there is one, else the body itself. */
export function readOwnStatus(body: unknown): OwnStatusRecord {
  const outer = body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
  const inner = outer.status && typeof outer.status === 'object' ? (outer.status as Record<string, unknown>) : outer;
  const word = typeof inner.status === 'string' ? inner.status.trim() : '';
  const status: OwnStatus = (OWN_STATUSES as readonly string[]).includes(word) ? (word as OwnStatus) : inner.dnd === true ? 'dnd' : 'available';
  return { status, until: trimmedText(inner.until) ?? trimmedText(inner.statusUntil) };
}

/** The body of PUT /api/me/status. */
export function ownStatusBody(status: OwnStatus, until: string | null): Record<string, unknown> {
  return until ? { status, until } : { status };
}
