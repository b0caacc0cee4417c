// Key under which the bridge-fallback layer remembers a route: origin and path, with UUIDs
// folded to ":id" so every message of one list shares one key.
const UUID_RUN = /[0-9a-f]{8}-[0-9a-f-]{27}/gi;

export function routeKey(url: string): string {
  const parsed = new URL(url);
  return `${parsed.origin}${parsed.pathname}`.replace(UUID_RUN, ':id');
}
