// Values fixed when the front end is built. Each comes from an environment variable of the
// build (VYN_API_BASE, VYN_DISCOVERY_BASE, VYN_PRODUCTION, VYN_DEVELOPMENT, VYN_LAB_EMAIL,
// VYN_LAB_PASSWORD, VYN_APP_VERSION); the shipped build sets none of the lab or development ones.

function flag(value: string | undefined, fallback: boolean): boolean {
  if (value === undefined || value === '') return fallback;
  return value === '1' || value.toLowerCase() === 'true';
}

const env = import.meta.env as Record<string, string | undefined>;

export const BUILD_API_BASE: string = env.VYN_API_BASE ?? '';
export const BUILD_DISCOVERY_BASE: string = env.VYN_DISCOVERY_BASE ?? '';
export const BUILD_PRODUCTION: boolean = flag(env.VYN_PRODUCTION, true);
export const BUILD_DEVELOPMENT: boolean = flag(env.VYN_DEVELOPMENT, false);
export const LAB_EMAIL: string = env.VYN_LAB_EMAIL ?? '';
export const LAB_PASSWORD: string = env.VYN_LAB_PASSWORD ?? '';
export const BUILD_VERSION: string = env.VYN_APP_VERSION ?? '0.2.57';
