// The platform word of the view's classes, fixed when the module is first evaluated.
import { hostBridge } from './host-bridge-contract';

export type PlatformClass = 'web' | 'mac' | 'windows';

export function computePlatformClass(): PlatformClass {
  const labHost = (globalThis as { __tovraLabHost?: unknown }).__tovraLabHost;
  if (!hostBridge() && labHost === undefined) return 'web';
  const nav = globalThis.navigator;
  const text = nav?.platform || nav?.userAgent || '';
  return /mac/i.test(text) ? 'mac' : 'windows';
}

export const PLATFORM_CLASS: PlatformClass = computePlatformClass();

export function appClasses(): string {
  return `app app--soft app--${PLATFORM_CLASS}`;
}
