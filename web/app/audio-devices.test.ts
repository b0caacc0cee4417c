import { beforeEach, describe, expect, it } from 'vitest';
import { installMemoryStorage, type MemoryStorage } from '../tests/support/memory-storage';
import { endpointLabel, pickEndpoint, readDeviceNames, readEndpoints, readMicGain, readStoredEndpoints, type AudioEndpoint } from './audio-devices';
import { AUDIO_ENDPOINTS_KEY } from './storage-keys';

const ep = (id: string, role: AudioEndpoint['role'] = '', isDefault = false): AudioEndpoint => ({ id, name: `N${id}`, role, isDefault });

describe('device answers', () => {
  it('reads endpoints: bad entries dropped, unknown roles emptied, default only when exactly true', () => {
    expect(
      readEndpoints(
        JSON.stringify({
          inputs: [{ id: 'a', name: 'Mic', role: 'communications', isDefault: 'yes' }, { id: '', name: 'x' }, { id: 'b', name: 'Mic 2', role: 'loud', isDefault: true }],
          outputs: [],
        }),
      ),
    ).toEqual({
      kind: 'list',
      lists: {
        inputs: [
          { id: 'a', name: 'Mic', role: 'communications', isDefault: false },
          { id: 'b', name: 'Mic 2', role: '', isDefault: true },
        ],
        outputs: [],
      },
    });
  });

  it.each([
    ['pending', '{"pending":true}', { kind: 'pending' }],
    ['one list missing', '{"inputs":[]}', null],
    ['not JSON', 'nope', null],
    ['null', null, null],
  ])('endpoints answer %s', (_n, answer, out) => expect(readEndpoints(answer)).toEqual(out));

  it('plain device names: names are ids and the first is the default', () => {
    expect(readDeviceNames('{"inputs":["default-input","USB"],"outputs":["default-output"]}')).toEqual({
      kind: 'list',
      lists: {
        inputs: [
          { id: 'default-input', name: 'default-input', role: '', isDefault: true },
          { id: 'USB', name: 'USB', role: '', isDefault: false },
        ],
        outputs: [{ id: 'default-output', name: 'default-output', role: '', isDefault: true }],
      },
    });
    expect(readDeviceNames({ pending: true })).toEqual({ kind: 'pending' });
  });
});

describe('choice', () => {
  let local: MemoryStorage;
  beforeEach(() => {
    local = installMemoryStorage().local;
  });

  it.each([
    ['stored and listed', [ep('a'), ep('b', 'communications')], 'a', { id: 'a', missing: false }],
    ['stored gone: communications', [ep('a', '', true), ep('b', 'communications')], 'zz', { id: 'b', missing: true }],
    ['nothing stored: default', [ep('a'), ep('b', 'console', true)], '', { id: 'b', missing: false }],
    ['no default: first', [ep('a'), ep('b')], '', { id: 'a', missing: false }],
    ['empty list', [], 'zz', { id: '', missing: false }],
  ])('%s', (_n, list, stored, out) => expect(pickEndpoint(list, stored)).toEqual(out));

  it('stored endpoints read leniently', () => {
    expect(readStoredEndpoints()).toEqual({ input: '', output: '' });
    local.setItem(AUDIO_ENDPOINTS_KEY, '{"input":"a","output":5}');
    expect(readStoredEndpoints()).toEqual({ input: 'a', output: '' });
    local.setItem(AUDIO_ENDPOINTS_KEY, '{');
    expect(readStoredEndpoints()).toEqual({ input: '', output: '' });
  });

  it.each([
    [null, 100],
    ['', 100],
    ['abc', 100],
    ['250', 200],
    ['-3', 0],
    ['72.6', 73],
  ])('mic gain %j -> %i', (text, gain) => expect(readMicGain(text)).toBe(gain));

  it('labels', () => {
    const t = (k: string) => ({ 'softphone.settings.audio.defaultInput': 'System default microphone', 'softphone.settings.audio.role.calls': 'call default', 'softphone.settings.audio.role.system': 'system default' })[k] ?? k;
    expect(endpointLabel({ id: 'x', name: 'default-input', role: '', isDefault: true }, t)).toBe('System default microphone');
    expect(endpointLabel({ id: 'x', name: 'Headset', role: 'communications', isDefault: false }, t)).toBe('Headset - call default');
    expect(endpointLabel({ id: 'x', name: 'Speakers', role: 'console', isDefault: false }, t)).toBe('Speakers - system default');
    expect(endpointLabel({ id: 'x', name: 'HDMI', role: 'multimedia', isDefault: false }, t)).toBe('HDMI');
  });
});
