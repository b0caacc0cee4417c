import { describe, expect, it } from 'vitest';
import { routeKey } from './route-key';

describe('route key', () => {
  it.each([
    ['https://a.example/api/me/voicemail/3F2504E0-4F89-11D3-9A0C-0305E82C3301/transcript?x=1', 'https://a.example/api/me/voicemail/:id/transcript'],
    ['https://a.example/api/me/voicemail/3f2504e0-4f89-11d3-9a0c-0305e82c3301/transcript', 'https://a.example/api/me/voicemail/:id/transcript'],
    ['http://127.0.0.1:3410/api/me/calls?limit=5', 'http://127.0.0.1:3410/api/me/calls'],
    ['https://a.example/api/me/x/1234567-not-a-uuid', 'https://a.example/api/me/x/1234567-not-a-uuid'],
  ])('%s', (url, key) => {
    expect(routeKey(url)).toBe(key);
  });
});
