// The in-call audio route: which inputs and outputs the host offers, which one each side starts
// on, and switching with the previous choice kept when the host refuses.
import {
  pickEndpoint,
  readDeviceNames,
  readEndpoints,
  readStoredEndpoints,
  storeEndpoints,
  type DeviceAnswer,
  type EndpointLists,
  type StoredEndpoints,
} from '../app/audio-devices';

export interface RouteBridge {
  audioEndpointsJson(): Promise<unknown>;
  listAudioDevices(): Promise<unknown>;
  setAudioEndpoints(input?: string, output?: string): Promise<unknown>;
  setAudioDevices(input?: string, output?: string): Promise<unknown>;
}

export interface RouteList {
  lists: EndpointLists;
  /** Whether switching goes through endpoint ids or plain device names. */
  viaEndpoints: boolean;
  failed: boolean;
}

const EMPTY: EndpointLists = { inputs: [], outputs: [] };

async function read(ask: () => Promise<unknown>, reader: (answer: unknown) => DeviceAnswer): Promise<DeviceAnswer> {
  try {
    return reader(await ask());
  } catch {
    return null;
  }
}

/** Endpoints when the host has them, else its device names; a pending list reads as empty. */
export async function loadRoute(bridge: RouteBridge): Promise<RouteList> {
  const endpoints = await read(() => bridge.audioEndpointsJson(), readEndpoints);
  if (endpoints) return { lists: endpoints.kind === 'pending' ? EMPTY : endpoints.lists, viaEndpoints: true, failed: false };
  const names = await read(() => bridge.listAudioDevices(), readDeviceNames);
  if (names) return { lists: names.kind === 'pending' ? EMPTY : names.lists, viaEndpoints: false, failed: false };
  return { lists: EMPTY, viaEndpoints: false, failed: true };
}

/** Each side starts on its stored endpoint while listed, else the communications, default or first one. */
export function startChoice(lists: EndpointLists, stored: StoredEndpoints = readStoredEndpoints()): StoredEndpoints {
  return { input: pickEndpoint(lists.inputs, stored.input).id, output: pickEndpoint(lists.outputs, stored.output).id };
}

/** Sends the choice (an empty side left out) and stores it once the host took it; false when refused. */
export async function switchRoute(bridge: RouteBridge, viaEndpoints: boolean, choice: StoredEndpoints): Promise<boolean> {
  const input = choice.input === '' ? undefined : choice.input;
  const output = choice.output === '' ? undefined : choice.output;
  try {
    if (viaEndpoints) await bridge.setAudioEndpoints(input, output);
    else await bridge.setAudioDevices(input, output);
  } catch {
    return false;
  }
  storeEndpoints(choice);
  return true;
}
