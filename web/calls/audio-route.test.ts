import { beforeEach, describe, expect, it } from 'vitest';
import { installMemoryStorage, type MemoryStorage } from '../tests/support/memory-storage';
import { loadRoute, startChoice, switchRoute, type RouteBridge } from './audio-route';
import { AUDIO_ENDPOINTS_KEY } from '../app/storage-keys';

type Answer = { value: unknown } | { error: unknown };

function bridge(answers: { endpoints?: Answer; devices?: Answer; set?: Answer }) {
  const sent: [string, Record<string, unknown>][] = [];
  const reply = (a: Answer | undefined) => (a === undefined ? Promise.reject('unknown command') : 'error' in a ? Promise.reject(a.error) : Promise.resolve(a.value));
  const strip = (o: Record<string, unknown>) => Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined));
  const b: RouteBridge = {
    audioEndpointsJson: () => reply(answers.endpoints),
    listAudioDevices: () => reply(answers.devices),
    setAudioEndpoints: (input, output) => {
      sent.push(['softphone_set_audio_endpoints', strip({ input, output })]);
      return reply(answers.set ?? { value: null });
    },
    setAudioDevices: (input, output) => {
      sent.push(['softphone_set_audio_devices', strip({ input, output })]);
      return reply(answers.set ?? { value: null });
    },
  };
  return { b, sent };
}

const ENDPOINTS = JSON.stringify({
  inputs: [
    { id: 'mic-int', name: 'Built-in', role: 'console', isDefault: true },
    { id: 'mic-usb', name: 'USB Headset', role: 'communications', isDefault: false },
  ],
  outputs: [{ id: 'spk', name: 'default-output', role: '', isDefault: true }],
});

let local: MemoryStorage;
beforeEach(() => {
  local = installMemoryStorage().local;
});

describe('the device lists', () => {
  it.each([
    ['endpoints', { endpoints: { value: ENDPOINTS } }, { inputs: 2, outputs: 1, viaEndpoints: true, failed: false }],
    ['endpoints pending: empty lists', { endpoints: { value: '{"pending":true}' } }, { inputs: 0, outputs: 0, viaEndpoints: true, failed: false }],
    ['no endpoint command: device names', { devices: { value: '{"inputs":["Mic A","Mic B"],"outputs":["Out"]}' } }, { inputs: 2, outputs: 1, viaEndpoints: false, failed: false }],
    ['device names pending', { endpoints: { value: 'nonsense' }, devices: { value: '{"pending":true}' } }, { inputs: 0, outputs: 0, viaEndpoints: false, failed: false }],
    ['both fail: empty lists and the failure line', { endpoints: { error: 'x' }, devices: { error: 'y' } }, { inputs: 0, outputs: 0, viaEndpoints: false, failed: true }],
  ])('%s', async (_name, answers, expected) => {
    const r = await loadRoute(bridge(answers).b);
    expect({ inputs: r.lists.inputs.length, outputs: r.lists.outputs.length, viaEndpoints: r.viaEndpoints, failed: r.failed }).toEqual(expected);
  });

  it('device names: the name is the id and the first of each list the default', async () => {
    const r = await loadRoute(bridge({ devices: { value: '{"inputs":["Mic A","Mic B"],"outputs":[]}' } }).b);
    expect(r.lists.inputs).toEqual([
      { id: 'Mic A', name: 'Mic A', role: '', isDefault: true },
      { id: 'Mic B', name: 'Mic B', role: '', isDefault: false },
    ]);
  });
});

describe('the starting choice', () => {
  it.each([
    ['nothing stored: the communications endpoint, else the default', null, { input: 'mic-usb', output: 'spk' }],
    ['a stored endpoint still listed', '{"input":"mic-int","output":"spk"}', { input: 'mic-int', output: 'spk' }],
    ['a stored endpoint that vanished', '{"input":"gone","output":"gone"}', { input: 'mic-usb', output: 'spk' }],
    ['an unreadable store', '{', { input: 'mic-usb', output: 'spk' }],
  ])('%s', async (_name, stored, expected) => {
    if (stored !== null) local.setItem(AUDIO_ENDPOINTS_KEY, stored);
    const r = await loadRoute(bridge({ endpoints: { value: ENDPOINTS } }).b);
    expect(startChoice(r.lists)).toEqual(expected);
  });

  it('empty lists choose nothing', () => {
    expect(startChoice({ inputs: [], outputs: [] }, { input: 'x', output: '' })).toEqual({ input: '', output: '' });
  });
});

describe('switching', () => {
  it('sends the ids (an empty side left out) and stores the choice once taken', async () => {
    const { b, sent } = bridge({});
    expect(await switchRoute(b, true, { input: 'mic-usb', output: '' })).toBe(true);
    expect(sent).toEqual([['softphone_set_audio_endpoints', { input: 'mic-usb' }]]);
    expect(JSON.parse(local.getItem(AUDIO_ENDPOINTS_KEY) ?? 'null')).toEqual({ input: 'mic-usb', output: '' });
  });

  it('device names go through the device command', async () => {
    const { b, sent } = bridge({});
    await switchRoute(b, false, { input: 'Mic B', output: 'Out' });
    expect(sent).toEqual([['softphone_set_audio_devices', { input: 'Mic B', output: 'Out' }]]);
  });

  it('a refusal stores nothing', async () => {
    local.setItem(AUDIO_ENDPOINTS_KEY, '{"input":"mic-int","output":""}');
    const { b } = bridge({ set: { error: '{"code":"device_unavailable","detail":"gone"}' } });
    expect(await switchRoute(b, true, { input: 'mic-usb', output: '' })).toBe(false);
    expect(local.getItem(AUDIO_ENDPOINTS_KEY)).toBe('{"input":"mic-int","output":""}');
  });
});
