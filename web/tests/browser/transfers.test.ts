import type { Page } from 'playwright-core';
import { beforeEach, describe, expect, it } from 'vitest';
import { enrolledRecord, signedIn, useCallHarness } from './support/harness';

const h = useCallHarness();

async function inCall(options: { clock?: boolean; record?: Record<string, unknown> } = {}): Promise<Page> {
  const page = await signedIn(h, options);
  await page.keyboard.type('2001');
  await page.keyboard.press('Enter');
  await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
  return page;
}

async function transferTo(page: Page, target: string, mode: 'now' | 'ask' = 'now'): Promise<void> {
  await page.keyboard.press('t');
  const sheet = page.getByTestId('softphone-transfer-sheet');
  await expect.poll(() => sheet.count()).toBe(1);
  if (mode === 'ask') await sheet.getByTestId('softphone-transfer-mode-ask').check();
  await sheet.getByTestId('softphone-transfer-target').fill(target);
  await sheet.getByTestId('softphone-transfer-confirm').click();
}

describe('blind transfer', () => {
  it('pending, then succeeded: "Transferred", the call is gone and not recorded by the window', async () => {
    const page = await inCall();
    await transferTo(page, '300');
    await expect.poll(() => page.getByTestId('softphone-transfer-pending').count()).toBe(1);
    expect(h.host.invokes('softphone_transfer').map((c) => c.args)).toEqual([{ callId: 'call-1', target: '300' }]);
    h.host.engine.settleTransfer('call-1', 'succeeded');
    await expect.poll(() => page.getByText('Transferred', { exact: true }).count()).toBe(1);
    await expect.poll(() => page.getByTestId('softphone-keypad-tab').count()).toBe(1);
    expect(h.host.engine.history).toEqual([]);
  });

  it('failed with a status: the failure toast and banner, and the call stays', async () => {
    const page = await inCall();
    await transferTo(page, '300');
    await expect.poll(() => h.host.invokes('softphone_transfer').length).toBe(1);
    h.host.engine.settleTransfer('call-1', 'failed', 603);
    await expect.poll(() => page.getByText("Couldn't transfer to 300. You are still on the call. (SIP 603)").count()).toBe(1);
    await expect.poll(() => page.getByTestId('softphone-transfer-failed').count()).toBe(1);
    expect(await page.getByTestId('softphone-incall').count()).toBe(1);
  });

  it('an in-progress word of the host shows as pending, and no outcome after 40 s is "Transfer result unknown"', async () => {
    const page = await inCall({ clock: true });
    await transferTo(page, '300');
    await expect.poll(() => h.host.invokes('softphone_transfer').length).toBe(1);
    const call = h.host.engine.calls.get('call-1');
    if (call) call.transferStatus = { status: 'accepted' };
    await page.clock.runFor(1_500);
    await expect.poll(() => page.getByTestId('softphone-transfer-pending').count()).toBe(1);
    expect(await page.getByTestId('softphone-transfer-failed').count()).toBe(0);
    await page.clock.runFor(40_000);
    await expect.poll(() => page.getByText('Transfer result unknown', { exact: true }).count()).toBe(1);
    expect(await page.getByTestId('softphone-incall').count()).toBe(1);
  });
});

describe('attended transfer', () => {
  it('ask first, then complete: both calls go and "Transferred" shows', async () => {
    const page = await inCall();
    await transferTo(page, '301', 'ask');
    await expect.poll(() => page.getByTestId('softphone-consulting').innerText()).toContain('Consulting 301');
    expect(h.host.invokes('softphone_start_attended_transfer').map((c) => c.args)).toEqual([{ callId: 'call-1', target: '301' }]);
    await page.getByTestId('softphone-complete-transfer').click();
    await expect.poll(() => h.host.invokes('softphone_complete_attended_transfer').map((c) => c.args)).toEqual([{ callId: 'call-1' }]);
    h.host.engine.settleTransfer('call-1', 'succeeded');
    await expect.poll(() => page.getByText('Transferred', { exact: true }).count()).toBe(1);
    await expect.poll(() => page.getByTestId('softphone-keypad-tab').count()).toBe(1);
  });

  it('Swap goes back to the held caller and puts the consultation on hold', async () => {
    const page = await inCall();
    await transferTo(page, '303', 'ask');
    await expect.poll(() => page.getByTestId('softphone-consulted').innerText()).toBe('Active · 303');
    // The consultation is answered once the call list says so.
    await expect.poll(() => page.getByTestId('softphone-state-word').innerText()).toBe('Good connection');
    await page.getByTestId('softphone-consult-swap').click();
    await expect.poll(() => page.getByTestId('softphone-consulted').innerText()).toBe('On hold · 303');
    expect(h.host.invokes('softphone_hold').map((c) => c.args)).toEqual([{ callId: 'consult-2' }]);
    expect(h.host.invokes('softphone_resume').map((c) => c.args)).toEqual([{ callId: 'call-1' }]);
    await expect.poll(() => page.getByTestId('softphone-call-title').innerText()).toBe('2001');
  });

  it('cancelling the consultation resumes the held call', async () => {
    const page = await inCall();
    await transferTo(page, '302', 'ask');
    await expect.poll(() => page.getByTestId('softphone-consulting').count()).toBe(1);
    await page.getByTestId('softphone-cancel-transfer').click();
    await expect.poll(() => page.getByTestId('softphone-consulting').count()).toBe(0);
    expect(h.host.invokes('softphone_resume').map((c) => c.args)).toEqual([{ callId: 'call-1' }]);
    expect(h.host.invokes('softphone_hangup').map((c) => c.args)).toEqual([{ callId: 'consult-2' }]);
    await expect.poll(() => page.getByTestId('softphone-call-title').innerText()).toBe('2001');
  });
});

describe('choosing a target from the directory', () => {
  const pb = (id: string, name: string, number: string, presence?: string) => ({ id, name, number, ...(presence ? { presence } : {}) });
  beforeEach(() => {
    h.service.people.phoneBook = [pb('p1', 'Ana Lima', '2001', 'available'), pb('p2', 'Bruno Costa', '2002', 'available'), pb('p3', 'Carla Dias', '2003', 'on_call'), pb('p4', 'Dora', '2004'), pb('p5', 'Eli <b>Rocha</b>', '2005', 'available')];
    h.service.people.favourites = [{ id: 'fav-p5', targetId: 'p5', kind: 'contact', name: 'Eli <b>Rocha</b>', number: '2005' }];
  });
  const rows = (page: Page, prefix: string) => page.getByTestId(`${prefix}-suggestion`).locator('.sp-picker-name').allInnerTexts();

  it('suggests favourites, then available and on-call people, not the caller; a picked name transfers to its number', async () => {
    const page = await inCall();
    await page.keyboard.press('t');
    const sheet = page.getByTestId('softphone-transfer-sheet');
    await expect.poll(() => rows(page, 'softphone-transfer')).toEqual(['Eli <b>Rocha</b>', 'Bruno Costa', 'Carla Dias']);
    expect(await sheet.getByText('Suggested', { exact: true }).count()).toBe(1);
    expect(await sheet.getByTestId('softphone-transfer-confirm').isDisabled()).toBe(true);
    await sheet.getByTestId('softphone-transfer-target').fill('cost');
    await expect.poll(() => rows(page, 'softphone-transfer')).toEqual(['Bruno Costa']);
    expect(await sheet.locator('mark').allInnerTexts()).toEqual(['Cost']);
    await sheet.getByTestId('softphone-transfer-suggestion').click();
    expect(await sheet.getByTestId('softphone-transfer-suggestion').getAttribute('aria-selected')).toBe('true');
    expect(await sheet.getByTestId('softphone-transfer-confirm').innerText()).toBe('Transfer to Bruno Costa');
    await sheet.getByTestId('softphone-transfer-mode-ask').check();
    expect(await sheet.getByTestId('softphone-transfer-confirm').innerText()).toBe('Call Bruno Costa to ask first');
    await sheet.getByTestId('softphone-transfer-mode-now').check();
    await sheet.getByTestId('softphone-transfer-confirm').click();
    await expect.poll(() => h.host.invokes('softphone_transfer').map((c) => c.args)).toEqual([{ callId: 'call-1', target: '2002' }]);
  });

  it('a written number nobody has offers "Use this number", which sends its digits; a name nobody has finds nothing', async () => {
    const page = await inCall();
    await page.keyboard.press('t');
    const sheet = page.getByTestId('softphone-transfer-sheet');
    await sheet.getByTestId('softphone-transfer-target').fill('zed');
    await expect.poll(() => sheet.getByText('No contact has these digits').count()).toBe(1);
    await sheet.getByTestId('softphone-transfer-target').fill('+55 (11) 5555-0101');
    await expect.poll(() => sheet.getByTestId('softphone-transfer-use-number').innerText()).toMatch(/^Use this number/);
    await sheet.getByTestId('softphone-transfer-use-number').click();
    await expect.poll(() => h.host.invokes('softphone_transfer').map((c) => c.args.target)).toEqual(['+551155550101']);
  });

  it('Add call: A opens the sheet; the chosen contact is dialled while the first call waits on hold', async () => {
    const page = await inCall();
    await page.keyboard.press('a');
    const sheet = page.getByTestId('softphone-add-sheet');
    await expect.poll(() => sheet.count()).toBe(1);
    expect(await sheet.getByRole('heading').first().innerText()).toBe('Add call');
    expect(await sheet.getByTestId('softphone-add-confirm').innerText()).toBe('Call');
    await sheet.getByTestId('softphone-add-target').fill('2003');
    await expect.poll(() => sheet.getByTestId('softphone-add-confirm').innerText()).toBe('Calling Carla Dias');
    await page.keyboard.press('Enter');
    await expect.poll(() => h.host.invokes('softphone_dial').map((c) => c.args.target)).toEqual(['2001', '2003']);
    expect(h.host.invokes('softphone_hold').map((c) => c.args)).toEqual([{ callId: 'call-1' }]);
    await expect.poll(() => page.getByTestId('softphone-other-leg').count()).toBe(1);
    expect(await page.getByTestId('softphone-add-call').isDisabled()).toBe(true);
  });
});

describe('keyboard in a call', () => {
  it('Alt+M mutes, digits send DTMF, Alt+H holds, Shift+E hangs up', async () => {
    const page = await inCall();
    await page.keyboard.press('Alt+m');
    await expect.poll(() => page.getByTestId('softphone-mute').getAttribute('aria-pressed')).toBe('true');
    await page.keyboard.type('7#');
    await expect.poll(() => h.host.engine.dtmf.map((d) => d.digit)).toEqual(['7', '#']);
    await page.keyboard.press('Alt+h');
    await expect.poll(() => page.getByTestId('softphone-hold').getAttribute('aria-label')).toBe('Resume');
    await page.keyboard.press('Shift+E');
    await expect.poll(() => page.getByTestId('softphone-keypad-tab').count()).toBe(1);
    await expect.poll(() => h.host.engine.history.map((e) => e.outcome)).toEqual(['completed']);
  });

  it('? flips the shortcuts sheet, from a text field too; while it is open M does nothing', async () => {
    const page = await inCall();
    await page.keyboard.press('?');
    const sheet = page.getByTestId('softphone-sheet-shortcuts');
    await expect.poll(() => sheet.count()).toBe(1);
    expect(await sheet.locator('h3').allInnerTexts()).toEqual(['Incoming call', 'During a call', 'Keypad', 'Contacts', 'Anywhere']);
    expect((await sheet.getByTestId('softphone-shortcut-row').allInnerTexts())[7]).toMatch(/^Collapse to the call strip\s*Alt\s*\+\s*↓$/);
    await page.keyboard.press('m');
    await page.keyboard.press('?');
    await expect.poll(() => sheet.count()).toBe(0);
    expect(h.host.invokes('softphone_mute')).toEqual([]);
    await page.keyboard.press('t');
    const target = page.getByTestId('softphone-transfer-target');
    await target.focus();
    await page.keyboard.press('?');
    await expect.poll(() => sheet.count()).toBe(1);
    expect(await target.inputValue()).toBe('');
  });

  it('a ringing call: D declines; the end shortcut from the host hangs up the current call', async () => {
    const page = await inCall();
    await page.keyboard.press('Shift+E');
    await expect.poll(() => page.getByTestId('softphone-keypad-tab').count()).toBe(1);
    h.host.engine.ring('r-1', '3001');
    await expect.poll(() => page.getByTestId('softphone-incoming').count()).toBe(1);
    await page.keyboard.press('d');
    await expect.poll(() => h.host.invokes('softphone_reject').map((c) => c.args)).toEqual([{ callId: 'r-1', status: 603, reason: 'user_declined' }]);
    await page.keyboard.type('2002');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('softphone-timer').count()).toBe(1);
    await h.host.emit('softphone://shortcut', { action: 'end' }, 'main');
    await expect.poll(() => page.getByTestId('softphone-keypad-tab').count()).toBe(1);
  });
});

describe('quality reports', () => {
  it('a host report is normalised and posted for the device', async () => {
    const page = await inCall();
    await h.host.emit('softphone://quality-report', { callId: 'call-1', reportedMos: 9, codec: 'pcmu', faults: [], platform: 'linux', appVersion: '' }, 'main');
    await expect.poll(() => h.service.requests('POST', '/api/softphone/devices/*').length).toBe(1);
    const posted = h.service.requests('POST', '/api/softphone/devices/*')[0];
    expect(posted?.status).toBe(204);
    expect(posted?.path).toBe('/api/softphone/devices/dev-201/quality');
    expect(posted?.body).toEqual({ callId: 'call-1', reportedMos: 5, codec: 'PCMU', platform: 'linux', appVersion: '0.0.0' });
    await h.host.emit('softphone://quality-report', { reportedMos: 3 }, 'main');
    await page.waitForTimeout(300);
    expect(h.service.requests('POST', '/api/softphone/devices/*')).toHaveLength(1);
  });

  it('a session about to expire is refreshed first and the report carries the new token', async () => {
    const page = await inCall({ clock: true, record: await enrolledRecord(h, 'ana@acme.test', { accessExpiresInMs: 120_000 }) });
    // Within a minute of expiry, before the window's own refresh is due.
    await page.clock.setSystemTime((await page.evaluate(() => Date.now())) + 70_000);
    await h.host.emit('softphone://quality-report', { callId: 'call-1', reportedMos: 4 }, 'main');
    await expect.poll(() => h.service.requests('POST', '/api/softphone/devices/*').length).toBe(1);
    const order = h.service.log.filter((e) => e.method === 'POST').map((e) => e.path.replace(/dev-\d+/, ':id'));
    expect(order.indexOf('/api/softphone/session/refresh')).toBeGreaterThanOrEqual(0);
    expect(order.indexOf('/api/softphone/session/refresh')).toBeLessThan(order.indexOf('/api/softphone/devices/:id/quality'));
    const stored = JSON.parse(JSON.parse(h.host.document ?? '{}').values['tovra-softphone-device-session-v1']) as { session: { accessToken: string } };
    expect(h.service.requests('POST', '/api/softphone/devices/*')[0]?.headers.authorization).toBe(`Bearer ${stored.session.accessToken}`);
  });
});

/** A call to 2001 held for an answered second call from 3009. */
async function twoCalls(): Promise<Page> {
  const page = await inCall();
  h.host.engine.ring('r-9', '3009', 'Eli Rocha');
  await expect.poll(() => page.getByTestId('softphone-hold-answer').count()).toBe(1);
  await page.getByTestId('softphone-hold-answer').click();
  await expect.poll(() => page.getByTestId('softphone-merge').count()).toBe(1);
  return page;
}

const referred = () => h.host.invokes('softphone_transfer').map((c) => [c.args.callId, c.args.target]);

describe('merge into a conference', () => {
  it('the room is dialled as moderator, each call is moved with its token, the card follows the live list; hang-up leaves', async () => {
    h.service.liveParticipants = [
      { callId: 'm', displayName: 'Ana Souza', role: 'moderator' },
      { callId: 'x', displayName: 'Eli Rocha', muted: true },
      { callId: 'y', extension: '2001' },
    ];
    const page = await twoCalls();
    await page.getByTestId('softphone-merge').click();
    await expect.poll(() => referred().length).toBe(1);
    const dialled = String(h.host.invokes('softphone_dial').at(-1)?.args.target);
    expect(dialled).toMatch(/^sip:8000@[^;]+;jt=room-1-mod$/);
    expect(h.service.requests('POST', '/api/softphone/calls/merge')[0]?.body).toEqual({ parties: 2 });
    expect(referred()[0]).toEqual(['call-1', dialled.replace('room-1-mod', 'room-1-p1')]);
    h.host.engine.settleTransfer('call-1', 'succeeded');
    await expect.poll(() => referred().length).toBe(2);
    expect(referred()[1]).toEqual(['r-9', dialled.replace('room-1-mod', 'room-1-p2')]);
    h.host.engine.settleTransfer('r-9', 'succeeded');
    const card = page.getByTestId('softphone-conference');
    await expect.poll(() => card.count()).toBe(1);
    await expect.poll(() => page.getByTestId('softphone-conference-count').innerText()).toBe('3 on the call');
    await expect.poll(() => card.getByTestId('softphone-conference-row').allInnerTexts()).toEqual([
      expect.stringMatching(/You[\s\S]*Connected/),
      expect.stringMatching(/Eli Rocha[\s\S]*Muted/),
      expect.stringMatching(/2001[\s\S]*Connected/),
    ]);
    for (const hidden of ['softphone-hold', 'softphone-add-call', 'softphone-transfer']) expect(await page.getByTestId(hidden).count()).toBe(0);
    expect(h.host.engine.history).toEqual([]);
    await page.getByTestId('softphone-hangup').click();
    await expect.poll(() => page.getByTestId('softphone-keypad-tab').count()).toBe(1);
    expect(h.host.invokes('softphone_hangup').map((c) => c.args.callId)).toContain('call-2');
    await expect.poll(() => h.host.engine.history.map((e) => e.outcome)).toEqual(['completed']);
  });

  it('a 403 room answer withdraws Merge without a word', async () => {
    h.service.override({ method: 'POST', path: '/api/softphone/calls/merge', status: 403, body: { error: 'forbidden' } });
    const page = await twoCalls();
    await page.getByTestId('softphone-merge').click();
    await expect.poll(() => page.getByTestId('softphone-merge').count()).toBe(0);
    expect(await page.getByTestId('toast-error').count()).toBe(0);
    expect(h.host.invokes('softphone_dial')).toHaveLength(1);
    expect(await page.getByTestId('softphone-other-leg').count()).toBe(1);
  });

  it('other refusals tell the reason: a broken room answer, a refused second REFER', async () => {
    h.service.override({ method: 'POST', path: '/api/softphone/calls/merge', status: 500, body: {}, times: 1 });
    const page = await twoCalls();
    await page.getByTestId('softphone-merge').click();
    await expect.poll(() => page.getByText("Couldn't place the call to 2001. room_http_500").count()).toBe(1);
    expect(await page.getByTestId('softphone-merge').count()).toBe(1);

    await page.getByTestId('softphone-merge').click();
    await expect.poll(() => referred().length).toBe(1);
    h.host.engine.settleTransfer('call-1', 'succeeded');
    await expect.poll(() => referred().length).toBe(2);
    h.host.engine.settleTransfer('r-9', 'failed', 486);
    await expect.poll(() => page.getByText("Couldn't place the call to Eli Rocha. refused_486").count()).toBe(1);
    await expect.poll(() => page.getByTestId('softphone-conference-count').innerText()).toBe('2 on the call');
    // The refused call stays up; the conference card, not the other-leg row, shows while the room runs.
    expect(h.host.invokes('softphone_hangup').map((c) => c.args.callId)).not.toContain('r-9');
    expect(await page.getByTestId('softphone-other-leg').count()).toBe(0);
  });
});
