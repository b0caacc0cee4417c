import { afterEach, describe, expect, it } from 'vitest';
import type { FetchLike } from './api-request';
import type { HostInvoke } from './host-bridge-contract';
import { bridgeFallbackFetch, bridgedRouteKeys, resetBridgedRoutesForTests } from './fetch-layers';

const URL_A = 'https://acme.vyn.test/api/public/branding';
const BRIDGE_REPLY = { status: 200, headers: [['content-type', 'application/json']], body_b64: btoa('{"via":"bridge"}') };

/** A web view whose fetch never answers and fails only when the caller aborts. */
const hungWebView: FetchLike = (input, init) =>
  new Promise((_resolve, reject) => {
    const signal = input instanceof Request ? input.signal : init?.signal;
    signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')));
  });

const downWebView: FetchLike = () => Promise.reject(new TypeError('Failed to fetch'));

function recordingBridge(reply: () => Promise<unknown>) {
  const calls: string[] = [];
  const invoke: HostInvoke = (name, ..._args) => (calls.push(name), reply());
  return { calls, invoke };
}

afterEach(() => resetBridgedRoutesForTests());

describe('bridge fallback and the caller\'s abort', () => {
  it('a web-view network failure goes through the bridge and moves the route there', async () => {
    const bridge = recordingBridge(async () => BRIDGE_REPLY);
    const response = await bridgeFallbackFetch(downWebView, bridge.invoke)(URL_A);
    expect(await response.json()).toEqual({ via: 'bridge' });
    expect(bridge.calls).toEqual(['softphone_http']);
    expect(bridgedRouteKeys()).toEqual([URL_A]);
  });

  it('a request its caller aborts fails with the abort and never reaches the bridge', async () => {
    const bridge = recordingBridge(async () => BRIDGE_REPLY);
    const abort = new AbortController();
    const pending = bridgeFallbackFetch(hungWebView, bridge.invoke)(URL_A, { signal: abort.signal });
    abort.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(bridge.calls).toEqual([]);
    expect(bridgedRouteKeys()).toEqual([]);
  });

  it('on a route already on the bridge, the caller\'s abort ends the wait for a hung bridge', async () => {
    const fetchOf = bridgeFallbackFetch(downWebView, recordingBridge(async () => BRIDGE_REPLY).invoke);
    await fetchOf(URL_A);
    const hung = recordingBridge(() => new Promise(() => undefined));
    const abort = new AbortController();
    const pending = bridgeFallbackFetch(downWebView, hung.invoke)(URL_A, { signal: abort.signal });
    abort.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(hung.calls).toEqual(['softphone_http']);
  });
});
