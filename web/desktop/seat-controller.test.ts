import { describe, expect, it } from 'vitest';
import { readCallSettings, readForwarding, readForwardingTargets, readProfile } from './seat-records';
import { SeatController, type SeatToast } from './seat-controller';
import { chipPressed, chipTime } from './status-times';

type Reply = { status: number; body?: unknown };

/** A service answering each "METHOD path" from a queue (the last answer repeats). */
function service(routes: Record<string, Reply[]>) {
  const sent: { key: string; body: unknown }[] = [];
  const fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const key = `${init?.method ?? 'GET'} ${new URL(String(input), 'http://x').pathname}`;
    sent.push({ key, body: init?.body ? JSON.parse(String(init.body)) : undefined });
    const queue = routes[key] ?? [{ status: 404, body: { error: 'not_found' } }];
    const reply = (queue.length > 1 ? queue.shift() : queue[0]) as Reply;
    return new Response(reply.body === undefined ? null : JSON.stringify(reply.body), { status: reply.status });
  };
  return { fetch, sent, writes: () => sent.filter((s) => !s.key.startsWith('GET')) };
}

async function seat(routes: Record<string, Reply[]>, ownStatus = false) {
  const s = service(routes);
  const toasts: SeatToast[] = [];
  const c = new SeatController({ fetch: s.fetch, toast: (t) => toasts.push(t) });
  c.setAuth('tok', ownStatus);
  for (let i = 0; i < 50 && c.state.status === 'loading'; i++) await new Promise((r) => setTimeout(r, 0));
  return { c, s, toasts };
}

const SETTINGS = { revision: 4, dnd: false, dndMode: 'voicemail', dndDestination: null, callWaiting: true };

describe('seat records', () => {
  it('read with their defaults', () => {
    expect(readCallSettings({ revision: 'x', dnd: 'yes', dndMode: 'other', callWaiting: null })).toEqual({ revision: 0, dnd: false, dndMode: 'busy', dndDestination: null, callWaiting: true });
    expect(readForwarding({ forwardBusy: '300', forwardNoAnswer: '', forwardNoAnswerSeconds: -5 })).toEqual({ forwardUnconditional: null, forwardBusy: '300', forwardNoAnswer: null, forwardNoAnswerSeconds: 20 });
    expect(readForwardingTargets({ extensions: [{ id: 7, number: '201', displayName: 'Bea' }, { number: '202' }, { id: 'x' }] })).toEqual([
      { id: '7', number: '201', displayName: 'Bea' },
      { id: '202', number: '202', displayName: '202' },
    ]);
    expect(readForwardingTargets({})).toEqual([]);
    expect(readProfile({ profile: { extension: { number: '201', callerId: '' } } })).toEqual({ number: '201', displayName: '201', callerId: null });
    expect(readProfile({ profile: {} })).toBeNull();
  });
});

describe('seat loading', () => {
  it.each<[string, Record<string, Reply[]>, boolean, string]>([
    ['call settings read', { 'GET /api/me/call-settings': [{ status: 200, body: SETTINGS }] }, false, 'ready'],
    ['only the own status read', { 'GET /api/me/status': [{ status: 200, body: { status: 'dnd' } }] }, true, 'ready'],
    ['neither read', {}, true, 'error'],
  ])('%s gives %s', async (_, routes, own, status) => {
    const { c } = await seat(routes, own);
    expect(c.state.status).toBe(status);
  });

  it('in own-status mode the flag wins over the call settings once known', async () => {
    const { c } = await seat({ 'GET /api/me/call-settings': [{ status: 200, body: { ...SETTINGS, dnd: false } }], 'GET /api/me/status': [{ status: 200, body: { status: { status: 'dnd' } } }] }, true);
    expect(c.dnd).toBe(true);
  });
});

describe('do-not-disturb', () => {
  it('call-settings mode: on with Undo, which turns it off silently', async () => {
    const { c, s, toasts } = await seat({
      'GET /api/me/call-settings': [{ status: 200, body: SETTINGS }],
      'PUT /api/me/call-settings': [{ status: 200, body: { ...SETTINGS, revision: 5, dnd: true } }, { status: 200, body: { ...SETTINGS, revision: 6 } }],
    });
    expect(await c.setDnd(true)).toBe(true);
    expect(c.dnd).toBe(true);
    expect(s.writes()[0]?.body).toEqual({ revision: 4, dnd: true, dndMode: 'voicemail', dndDestination: null, callWaiting: true });
    expect(toasts.map((t) => [t.tone, t.key])).toEqual([['undo', 'softphone.dnd.on.toast']]);
    const undo = toasts[0];
    if (undo?.tone === 'undo') await undo.action();
    expect(s.writes()[1]?.body).toMatchObject({ revision: 5, dnd: false });
    expect(c.dnd).toBe(false);
    expect(toasts).toHaveLength(1);
  });

  it('a stale revision is read again once and sent again; a second 409 fails and puts the old value back', async () => {
    const stale = { status: 409, body: { error: 'stale_revision' } };
    const once = await seat({
      'GET /api/me/call-settings': [{ status: 200, body: SETTINGS }, { status: 200, body: { ...SETTINGS, revision: 9 } }],
      'PUT /api/me/call-settings': [stale, { status: 200, body: { ...SETTINGS, revision: 10, dnd: true } }],
    });
    expect(await once.c.setDnd(true)).toBe(true);
    expect(once.s.sent.map((x) => x.key).slice(-3)).toEqual(['PUT /api/me/call-settings', 'GET /api/me/call-settings', 'PUT /api/me/call-settings']);
    expect(once.s.writes().map((w) => (w.body as { revision: number }).revision)).toEqual([4, 9]);

    const twice = await seat({ 'GET /api/me/call-settings': [{ status: 200, body: SETTINGS }], 'PUT /api/me/call-settings': [stale] });
    expect(await twice.c.setDnd(true)).toBe(false);
    expect(twice.s.writes()).toHaveLength(2);
    expect(twice.c.dnd).toBe(false);
    expect(twice.toasts.map((t) => t.key)).toEqual(['softphone.dnd.failed']);
  });

  it('without call settings read, call-settings mode fails with no request and no toast', async () => {
    const { c, s, toasts } = await seat({});
    expect(await c.setDnd(true)).toBe(false);
    expect(s.writes()).toEqual([]);
    expect(toasts).toEqual([]);
  });

  it('own-status mode: PUT status dnd, the settings follow; a failure puts the flag back', async () => {
    const { c, s } = await seat(
      {
        'GET /api/me/call-settings': [{ status: 200, body: SETTINGS }],
        'GET /api/me/status': [{ status: 200, body: { status: 'available' } }],
        'PUT /api/me/status': [{ status: 200, body: { status: 'dnd' } }, { status: 500 }],
      },
      true,
    );
    expect(await c.setDnd(true, true)).toBe(true);
    expect(s.writes()).toEqual([{ key: 'PUT /api/me/status', body: { status: 'dnd' } }]);
    expect(c.state.callSettings?.dnd).toBe(true);
    expect(await c.setDnd(false, true)).toBe(false);
    expect(c.dnd).toBe(true);
  });

  it('saving the options: busy drops the destination; an invalid destination has no Retry', async () => {
    const { c, s, toasts } = await seat({
      'GET /api/me/call-settings': [{ status: 200, body: SETTINGS }],
      'PUT /api/me/call-settings': [{ status: 200, body: { ...SETTINGS, dndMode: 'busy' } }, { status: 422, body: { error: 'invalid_destination' } }],
    });
    expect(await c.saveDndSettings('busy', '300')).toBe(true);
    expect(s.writes()[0]?.body).toMatchObject({ dndMode: 'busy', dndDestination: null });
    expect(await c.saveDndSettings('forward', 'x')).toBe(false);
    expect(toasts).toEqual([
      { tone: 'success', key: 'softphone.dnd.saved' },
      { tone: 'error', key: 'softphone.dnd.invalidDestination' },
    ]);
  });
});

describe('status end times', () => {
  it('end of day is today 23:59, tomorrow once passed; a chip is pressed within 2 minutes', () => {
    const late = new Date(2026, 11, 13, 23, 59, 30);
    expect(chipTime('eod', late).getTime()).toBe(new Date(2026, 11, 14, 23, 59, 0, 0).getTime());
    const noon = new Date(2026, 11, 13, 12, 0, 0);
    expect(chipTime('eod', noon).getTime()).toBe(new Date(2026, 11, 13, 23, 59, 0, 0).getTime());
    const in30 = noon.getTime() + 30 * 60_000;
    expect(chipPressed('30', new Date(in30 + 90_000).toISOString(), noon)).toBe(true);
    expect(chipPressed('30', new Date(in30 + 180_000).toISOString(), noon)).toBe(false);
    expect(chipPressed('1h', null, noon)).toBe(false);
  });
});
