// The tenant a fake service serves: read from a folder holding tenant.json.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export interface FixtureUser {
  email: string;
  password: string;
  /** When set, sign-in asks for this two-factor code. */
  mfaCode?: string;
  displayName: string;
  extension: { id: string; number: string };
  /** The provisioning fields of this user's extension. */
  provisioning: Record<string, unknown>;
}

export interface Fixture {
  tenant: { displayName: string; publicHost: string };
  users: FixtureUser[];
  branding: Record<string, unknown>;
  capabilities: Record<string, unknown>;
  /** Lifetime of issued access tokens, seconds. */
  accessTtlSeconds: number;
  refreshTtlSeconds: number;
  /** The call records of `/api/me/calls`, newest first, shared by every user. */
  calls?: Record<string, unknown>[];
  /** The messages of `/api/me/voicemail`, shared by every user. */
  voicemail?: Record<string, unknown>[];
  /** The phone book (`/api/phonebook/lookup`) and company directory (`/api/directory`). */
  phoneBook?: Record<string, unknown>[];
  directory?: { people: Record<string, unknown>[]; departments: Record<string, unknown>[] };
  /** The queue memberships and pause reasons of `/api/me/queues`. */
  queueMemberships?: Record<string, unknown>[];
  pauseReasons?: Record<string, unknown>[];
  /** The meetings of `/api/me/meetings`. */
  meetings?: Record<string, unknown>[];
}

export function loadFixture(folder: string): Fixture {
  return JSON.parse(readFileSync(join(folder, 'tenant.json'), 'utf8')) as Fixture;
}
