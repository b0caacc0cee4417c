// Meetings against the fake service and the fake host: the list on a fixed clock, scheduling
// with the calendar file, video joins through guest links, and meeting links from outside.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FakeEngine } from '../host/fake-engine';
import { enrolledRecord, routeCompany, seedStorage, startHarness, type Harness } from './support/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
  await routeCompany(h);
});
afterAll(async () => {
  await h.close();
});

const COMPANY = 'https://acme.vyn.test';
// Today at 10:00 local time; the session's token lives long enough for the page clock to sit there.
const today = new Date();
const NOW = new Date(today.getFullYear(), today.getMonth(), today.getDate(), 10, 0).getTime();
const at = (h: number, m = 0, days = 0) => new Date(today.getFullYear(), today.getMonth(), today.getDate() + days, h, m).toISOString();

beforeEach(async () => {
  await seedStorage(h);
  h.service.reset();
  h.host.document = null;
  h.host.engine = new FakeEngine();
  h.host.calls.length = 0;
  for (const name of ['open_meeting_window', 'set_meeting_origins', 'take_meeting_link'] as const) h.host.forget(name);
  h.host.reply('open_meeting_window', { value: null });
  h.host.reply('set_meeting_origins', { value: null });
  h.service.override({ method: 'GET', path: '/api/me/capabilities', status: 200, body: { features: { meetings: true, meetingVideo: true } } });
});

/**
 * Signed in to the company's https origin (as meeting links need), the page clock at NOW. The clock
 * is the context's, so every test here starts this way.
 */
async function signedInAtCompany(): Promise<Page> {
  const record = await enrolledRecord(h, 'ana@acme.test', { accessExpiresInMs: 3 * 86_400_000 });
  record.base = COMPANY;
  const page = await h.host.openPage(h.context, 'main');
  await page.clock.install({ time: NOW });
  h.host.document = JSON.stringify({ version: 1, values: { 'tovra-softphone-device-session-v1': JSON.stringify(record) } });
  await page.goto(`${h.origin}/index.html?sp_locale=en`);
  await expect.poll(() => page.getByTestId('softphone-connection').getAttribute('data-conn'), { timeout: 10_000 }).toBe('registered');
  return page;
}

async function openMeetings(page: Page): Promise<void> {
  await page.getByTestId('softphone-profile').click();
  await page.getByTestId('softphone-menu-meetings').click();
  await expect.poll(() => page.getByTestId('softphone-meetings').getAttribute('data-status')).not.toBe('loading');
}

const rowIds = (page: Page, group: 'today' | 'later') => page.locator(`[data-group="${group}"] [data-meeting]`).evaluateAll((els) => els.map((e) => e.getAttribute('data-meeting')));

describe('meetings list', () => {
  it('groups on a fixed clock: live window, hidden after an hour, today and later, and each row action', async () => {
    await h.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: h.origin });
    h.service.meetings = [
      { id: 'gone', title: 'Gone', startsAt: at(8), endsAt: at(8, 59), conferenceId: '8001' },
      { id: 'kept', title: 'Kept', startsAt: at(8), endsAt: at(9, 1), conferenceId: '8002' },
      { id: 'soon', title: 'Soon', startsAt: at(10, 9), endsAt: at(10, 30), conferenceId: '8003' },
      { id: 'later', title: 'Later today', startsAt: at(10, 11), endsAt: at(11), conferenceId: '8004' },
      { id: 'video', title: 'Video call', startsAt: at(9, 55), conferenceId: '8005', videoEnabled: true },
      { id: 'thu', title: '', startsAt: at(14, 0, 2), conferenceId: '8006' },
    ];
    const page = await signedInAtCompany();
    await openMeetings(page);
    expect(await rowIds(page, 'today')).toEqual(['kept', 'video', 'soon', 'later']);
    expect(await rowIds(page, 'later')).toEqual(['thu']);
    const row = (id: string) => page.locator(`[data-meeting="${id}"]`);
    expect(await row('soon').getByRole('button', { name: 'Join' }).count()).toBe(1);
    expect(await row('later').getByRole('button', { name: '8004' }).count()).toBe(1);
    expect(await row('soon').locator('.pp-row-meta').innerText()).toBe('10:09 AM – 10:30 AM');
    expect(await row('thu').innerText()).toContain('Meetings');
    const weekday = new Intl.DateTimeFormat('en', { weekday: 'short' }).format(new Date(at(14, 0, 2)));
    expect(await row('thu').locator('.pp-row-meta').innerText()).toBe(`${weekday} 02:00 PM`);

    await row('soon').getByRole('button', { name: 'Join' }).click();
    await expect.poll(() => h.host.invokes('softphone_dial').map((c) => c.args.target)).toEqual(['8003']);
    await page.getByTestId('softphone-hangup').click();
    await expect.poll(() => page.getByTestId('softphone-incall').count()).toBe(0);

    await row('later').getByRole('button', { name: '8004' }).click();
    await page.getByText('Copied').waitFor();
    const invitation = await page.evaluate(() => navigator.clipboard.readText());
    expect(invitation.split('\n')[0]).toBe('Later today');
    expect(invitation.split('\n')[2]).toBe('Conference ID: 8004');

    // A video meeting joins in the meeting window through a guest link; a failed link falls back to Join.
    h.service.override({ method: 'POST', path: '/api/me/meetings/video/guest-links', status: 500, body: {}, times: 1 });
    await row('video').getByRole('button', { name: 'Join the room' }).click();
    await page.getByText('The meeting link could not be created.').waitFor();
    expect(await row('video').getByRole('button', { name: 'Join' }).count()).toBe(1);
    await page.close();
  });

  it('a video join opens the guest link in the meeting window, allowing its origin', async () => {
    h.service.meetings = [{ id: 'video', title: 'Video call', startsAt: at(9, 55), endsAt: at(11), conferenceId: '8005', video: true }];
    const page = await signedInAtCompany();
    await openMeetings(page);
    await page.getByRole('button', { name: 'Join the room' }).click();
    await expect.poll(() => h.host.invokes('open_meeting_window').map((c) => c.args)).toEqual([{ url: 'https://meet.vyn.test/g/video', title: 'Meeting' }]);
    expect(h.service.requests('POST', '/api/me/meetings/video/guest-links').map((r) => r.body)).toEqual([{ label: 'Desktop', expiresInHours: 24 }]);
    expect(h.host.invokes('set_meeting_origins').at(-1)?.args).toEqual({ origins: [COMPANY, 'https://meet.vyn.test'] });
    await page.close();
  });

  it.each([
    ['empty', { status: 200, body: { meetings: [] } }, 'softphone-meetings-empty', 'No meetings'],
    ['service error', { status: 500, body: {} }, 'softphone-meetings-error', 'Contacts did not load'],
  ] as const)('%s', async (name, answer, testId, text) => {
    h.service.override({ method: 'GET', path: '/api/me/meetings', ...answer, times: 1 });
    const page = await signedInAtCompany();
    await openMeetings(page);
    expect(await page.getByTestId(testId).innerText()).toContain(text);
    if (name === 'service error') {
      await page.getByTestId(testId).getByRole('button', { name: 'Retry' }).click();
      await page.getByTestId('softphone-meetings-empty').waitFor();
    }
    await page.close();
  });
});

describe('schedule', () => {
  it('defaults to the next quarter hour; saves, downloads the calendar file and lists the meeting; a failure offers Retry', async () => {
    const page = await signedInAtCompany();
    await page.clock.setFixedTime(NOW + 15 * 60_000);
    await openMeetings(page);
    await page.getByTestId('softphone-meetings-schedule').click();
    const save = page.getByTestId('softphone-meeting-save');
    expect(await page.getByTestId('softphone-meeting-from-time').inputValue()).toBe('10:30');
    expect(await page.getByTestId('softphone-meeting-to-time').inputValue()).toBe('11:00');
    expect(await page.getByTestId('softphone-meeting-from-date').inputValue()).toBe(new Intl.DateTimeFormat('sv').format(new Date(NOW)));
    expect(await save.isDisabled()).toBe(true);
    await page.getByLabel('Meeting title').fill('  Planning  ');
    await page.getByTestId('softphone-meeting-to-time').fill('10:30');
    expect(await save.isDisabled()).toBe(true);
    await page.getByTestId('softphone-meeting-to-time').fill('11:15');
    await page.getByTestId('softphone-meeting-video').check();

    h.service.override({ method: 'POST', path: '/api/me/meetings', status: 500, body: {}, times: 1 });
    await save.click();
    await page.getByText('Could not schedule').waitFor();
    const download = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Retry' }).click();
    const file = await download;
    expect(file.suggestedFilename()).toBe('meeting.ics');
    await page.getByText('Conference ID 8100').waitFor();
    await page.getByTestId('softphone-meetings').waitFor();
    const bodies = h.service.requests('POST', '/api/me/meetings').map((r) => r.body);
    expect(bodies).toHaveLength(2);
    expect(bodies[1]).toEqual({
      title: 'Planning',
      startsAt: at(10, 30),
      endsAt: at(11, 15),
      video: true,
      videoEnabled: true,
    });
    expect(h.service.requests('GET', '/api/me/meetings/*').filter((r) => r.path.endsWith('/ics'))).toHaveLength(1);
    await page.close();
  });
});

describe('meeting links', () => {
  it('a link for this company opens the room (host case ignored); another host or a bad token is refused', async () => {
    const page = await signedInAtCompany();
    await h.host.emit('softphone://meeting-link', { token: 'abcd1234', host: 'ACME.VYN.test' }, 'main');
    await expect.poll(() => h.host.invokes('open_meeting_window').map((c) => c.args)).toEqual([{ url: `${COMPANY}/meet/abcd1234`, title: 'Meeting' }]);
    expect(h.host.invokes('set_meeting_origins').at(-1)?.args).toEqual({ origins: [COMPANY] });
    await h.host.emit('softphone://meeting-link', { token: 'abcd1234', host: 'evil.test' }, 'main');
    await page.getByText('This meeting link is not for this company.').waitFor();
    await h.host.emit('softphone://meeting-link', { token: 'abc.1234', host: null }, 'main');
    await page.waitForTimeout(300);
    expect(h.host.invokes('open_meeting_window')).toHaveLength(1);
    await page.close();
  });

  it('a link during a call asks first: Cancel drops it, End and join hangs up and opens', async () => {
    const page = await signedInAtCompany();
    await page.keyboard.type('2001');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    await h.host.emit('softphone://meeting-link', { token: 'abcd1234', host: null }, 'main');
    const sheet = page.getByTestId('softphone-sheet-meeting-join');
    await sheet.getByText('The current call will end to join the meeting.').waitFor();
    await sheet.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => sheet.count()).toBe(0);
    expect(h.host.invokes('open_meeting_window')).toHaveLength(0);
    await h.host.emit('softphone://meeting-link', { token: 'abcd1234', host: null }, 'main');
    await sheet.getByRole('button', { name: 'End and join' }).click();
    await expect.poll(() => h.host.invokes('open_meeting_window').length).toBe(1);
    expect(h.host.invokes('softphone_hangup')).toHaveLength(1);
    await expect.poll(() => page.getByTestId('softphone-incall').count()).toBe(0);
    await page.close();
  });
});
