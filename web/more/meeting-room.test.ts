import { describe, expect, it } from 'vitest';
import { MeetingRoom, readMeetingLink } from './meeting-room';

const settle = () => new Promise((r) => setTimeout(r, 0));

function fakeHost(pending: unknown = null, failing: string[] = []) {
  const invokes: [string, unknown][] = [];
  const listeners: ((p: unknown) => void)[] = [];
  const reports: string[] = [];
  const room = new MeetingRoom(
    {
      invoke: async (name, ...args) => {
        invokes.push([name, args[0]]);
        if (failing.includes(name)) throw 'refused';
        return name === 'take_meeting_link' ? pending : null;
      },
      listen: (_name, cb) => {
        listeners.push(cb);
        return () => undefined;
      },
      report: (key) => reports.push(key),
    },
    'Meeting',
  );
  return { room, invokes, reports, emit: (p: unknown) => listeners.forEach((l) => l(p)) };
}

const opened = (invokes: [string, unknown][]) => invokes.filter(([n]) => n === 'open_meeting_window').map(([, a]) => a);

describe('meeting room', () => {
  it('a pending link waits for the origin, then opens on the company origin only', async () => {
    const host = fakeHost({ token: 'abcd1234', host: 'ACME.vyn.test' });
    host.room.start();
    host.room.setContext(null, false, async () => undefined);
    await settle();
    expect(host.room.waitingForSignIn).toBe(true);
    expect(opened(host.invokes)).toEqual([]);
    host.room.setContext('https://acme.vyn.test', false, async () => undefined);
    await settle();
    expect(opened(host.invokes)).toEqual([{ url: 'https://acme.vyn.test/meet/abcd1234', title: 'Meeting' }]);
    expect(host.invokes.filter(([n]) => n === 'set_meeting_origins').map(([, a]) => a)).toEqual([
      { origins: [] },
      { origins: ['https://acme.vyn.test'] },
      { origins: ['https://acme.vyn.test'] },
    ]);
    expect(host.room.state.request).toBeNull();
  });

  it('the same link twice opens twice; a link for another company is refused', async () => {
    const host = fakeHost();
    host.room.start();
    host.room.setContext('https://acme.vyn.test', false, async () => undefined);
    host.emit({ token: 'abcd1234', host: null });
    await settle();
    host.emit({ token: 'abcd1234', host: null });
    await settle();
    expect(opened(host.invokes)).toHaveLength(2);
    host.emit({ token: 'abcd1234', host: 'evil.test' });
    host.emit({ token: '', host: null });
    await settle();
    expect(opened(host.invokes)).toHaveLength(2);
    expect(host.reports).toEqual(['meeting.error.badLink']);
  });

  it('during a call it asks; End and join hangs up first; Cancel drops the link', async () => {
    const host = fakeHost();
    const order: string[] = [];
    host.room.setContext('https://acme.vyn.test', true, async () => order.push('hangup'));
    host.room.request({ link: { token: 'abcd1234', host: null } });
    expect(host.room.state.confirm).toBe(true);
    await host.room.join();
    expect(order).toEqual(['hangup']);
    expect(opened(host.invokes)).toHaveLength(1);
    expect(host.room.state).toEqual({ request: null, confirm: false });
    host.room.request({ link: { token: 'abcd1234', host: null } });
    host.room.cancel();
    host.room.setContext('https://acme.vyn.test', false, async () => undefined);
    await settle();
    expect(opened(host.invokes)).toHaveLength(1);
  });

  it('a guest URL allows its own origin too; a window failure says so', async () => {
    const host = fakeHost(null, ['open_meeting_window']);
    host.room.setContext('https://acme.vyn.test', false, async () => undefined);
    host.room.openUrl('https://meet.vyn.test/r/1?g=2');
    await settle();
    expect(host.invokes.filter(([n]) => n === 'set_meeting_origins').at(-1)?.[1]).toEqual({ origins: ['https://acme.vyn.test', 'https://meet.vyn.test'] });
    expect(host.reports).toEqual(['meeting.error.openFailed']);
  });

  it('link payloads', () => {
    expect(readMeetingLink({ token: 't', host: 5 })).toEqual({ token: 't', host: null });
    expect(readMeetingLink({ token: '' })).toBeNull();
    expect(readMeetingLink('x')).toBeNull();
  });
});
