import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { seedStorage, signedIn, startHarness, type Harness } from './support/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => h?.close());

const STREAM = '/api/me/team/presence/stream';
const CAPS = { features: { phonebookWrite: true } };
const pb = (id: string, name: string, number: string, over: Record<string, unknown> = {}) => ({ id, name, number, ...over });
const colleague = (extensionId: string, displayName: string, number: string, state: string, over: Record<string, unknown> = {}) => ({ extensionId, displayName, number, state, ...over });
const frame = (event: string, data: unknown) => `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;

beforeEach(async () => {
  await seedStorage(h);
  h.service.reset();
  h.host.document = null;
  h.host.forget('softphone_search_directory');
  h.service.override({ method: 'GET', path: '/api/me/capabilities', status: 200, body: CAPS });
});

/** Signs in with a stored session and opens the Team tab. */
async function openTeam(options: { registered?: boolean } = {}): Promise<Page> {
  const page = await signedIn(h, { registered: options.registered });
  await page.locator('[data-nav="contacts"]').click();
  await page.getByTestId('softphone-team').waitFor();
  return page;
}

const names = (page: Page, list = 'softphone-contacts-list') => page.getByTestId(list).locator('.pp-row-name').allTextContents();
const focused = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
const meta = (page: Page) => page.getByTestId('softphone-contacts-list').locator('.pp-row-meta').allTextContents();

describe('team screen states', () => {
  it.each([
    ['loaded', () => (h.service.people.phoneBook = [pb('p1', 'Bruno', '3001'), pb('p2', 'Ana <b>Lima</b>', '3002')]), 'contacts', ['Ana <b>Lima</b>', 'Bruno']],
    ['empty Team', () => undefined, 'team', 'No colleagues yet'],
    ['empty Contacts', () => undefined, 'contacts', 'No contacts'],
    ['service error', () => h.service.override({ method: 'GET', path: '/api/phonebook/lookup', status: 500 }), 'team', 'Contacts did not load'],
    ['refused', () => h.service.override({ method: 'GET', path: '/api/phonebook/lookup', status: 403, body: { error: 'forbidden' } }), 'team', 'Contacts did not load'],
    ['not offered', () => h.service.override({ method: 'GET', path: '/api/phonebook/lookup', status: 404 }), 'team', 'Contacts did not load'],
  ])('%s', async (_name, arrange, segment, expected) => {
    arrange();
    const page = await openTeam();
    await page.getByTestId(`softphone-segment-${segment}`).click();
    if (Array.isArray(expected)) await expect.poll(() => names(page)).toEqual(expected);
    else await expect.poll(() => page.locator('.pp-empty').textContent()).toContain(expected);
    expect(await page.locator('mark, b').count()).toBe(0);
    await page.close();
  });

  it('no answer shows seven placeholder rows; a failed load offers Retry, which loads', async () => {
    h.service.override({ method: 'GET', path: '/api/phonebook/lookup', hold: 'book', status: 500, times: 1 });
    const page = await openTeam();
    await expect.poll(() => page.getByTestId('softphone-contacts-loading').locator('.pp-skeleton').count()).toBe(7);
    h.service.release('book');
    await page.getByTestId('softphone-contacts-error').waitFor();
    h.service.people.phoneBook = [pb('p1', 'Bruno', '3001')];
    await page.getByRole('button', { name: 'Retry' }).click();
    await page.getByTestId('softphone-segment-contacts').click();
    await expect.poll(() => names(page)).toEqual(['Bruno']);
    await page.close();
  });
});

describe('presence on the Team tab', () => {
  it('snapshot split across chunks, changes, the stale marker after a drop and the reconnect', async () => {
    h.service.people.phoneBook = [pb('p1', 'Bruno Costa', '2002', { presence: 'available' }), pb('p2', 'Carla', '3003', { presence: 'available' })];
    const page = await openTeam();
    await expect.poll(() => h.service.openStreams(STREAM), { timeout: 10_000 }).toBe(1);
    const snapshot = frame('snapshot', {
      hiddenStates: ['offline'],
      colleagues: [colleague('x2', 'Bruno', '2002', 'lunch', { statusUntil: '2030-01-01T15:30:00' }), colleague('x4', 'Dora', '2004', 'on_call'), colleague('me', 'Me', '201', 'available')],
    });
    const cut = Math.floor(snapshot.length / 2);
    h.service.feed(STREAM, snapshot.slice(0, cut));
    h.service.feed(STREAM, snapshot.slice(cut));
    await expect.poll(() => names(page)).toEqual(['Bruno Costa', 'Dora']);
    expect(await meta(page)).toEqual(['2002 · Lunch · Until 03:30 PM', '2004 · On a call']);
    expect(await page.locator('[data-person="x4"] .oui-presence').getAttribute('data-presence')).toBe('on-call');
    // Carla's phone-book presence is dropped: she is no colleague while the stream runs.
    await page.getByTestId('softphone-segment-contacts').click();
    await expect.poll(() => names(page)).toEqual(['Carla']);
    await page.getByTestId('softphone-segment-team').click();
    // Focus stays with Dora when the row before hers leaves and hers moves up.
    await page.getByRole('button', { name: 'Open Dora' }).focus();
    h.service.feed(STREAM, frame('presence', { removed: ['x2'], changed: [colleague('x5', 'Edu', '2005', 'paused')] }));
    await expect.poll(() => names(page)).toEqual(['Dora', 'Edu']);
    expect(await focused(page)).toBe('Open Dora');
    expect((await meta(page))[1]).toBe('2005 · Available');
    expect(await page.getByTestId('softphone-contacts-stale').count()).toBe(0);
    h.service.endStreams(STREAM);
    await page.getByTestId('softphone-contacts-stale').waitFor();
    await expect.poll(() => h.service.openStreams(STREAM), { timeout: 10_000 }).toBe(1);
    await expect.poll(() => page.getByTestId('softphone-contacts-stale').count()).toBe(0);
    expect(h.service.requests('GET', STREAM).map((r) => [r.headers.authorization?.startsWith('Bearer '), r.headers.accept])).toEqual([
      [true, 'text/event-stream'],
      [true, 'text/event-stream'],
    ]);
    await page.close();
  });

  it('a refused stream is asked again after 1, 2 and 4 s', async () => {
    h.service.override({ method: 'GET', path: STREAM, status: 503, times: 3 });
    const page = await openTeam();
    await expect.poll(() => h.service.requests('GET', STREAM).length, { timeout: 20_000 }).toBe(4);
    const at = h.service.requests('GET', STREAM).map((r) => r.at);
    const gaps = at.slice(1).map((t, i) => t - (at[i] as number));
    // Timers fire late on a loaded machine, never early.
    gaps.forEach((gap, i) => expect(gap).toBeGreaterThanOrEqual([1000, 2000, 4000][i] as number - 50));
    expect(gaps[2]).toBeLessThan(8000);
    await expect.poll(() => h.service.openStreams(STREAM)).toBe(1);
    await page.close();
  });

  it('offline colleagues only with the setting; a directory person without presence is a colleague', async () => {
    h.service.people.phoneBook = [pb('p1', 'Bruno', '2002', { presence: 'unregistered' }), pb('p2', 'Dir Person', '2009')];
    h.service.people.directory = { people: [{ userId: 'u9', displayName: 'Dir Person', extensions: [{ number: '2009' }], department: 'd1' }], departments: [{ id: 'd1', name: 'Sales', color: 'teal' }] };
    const page = await openTeam();
    await expect.poll(() => names(page)).toEqual(['Dir Person']);
    await page.evaluate(() => localStorage.setItem('tovra-softphone-show-unregistered', 'on'));
    await page.getByTestId('softphone-segment-contacts').click();
    await page.getByTestId('softphone-segment-team').click();
    await expect.poll(() => names(page)).toEqual(['Bruno', 'Dir Person']);
    await page.close();
  });
});

describe('search', () => {
  beforeEach(() => {
    h.service.people.phoneBook = [pb('p1', 'José Alves', '3001'), pb('p2', 'Jana Souza', '3002', { company: 'Acme' }), pb('p3', 'Mariana', '3003'), pb('p4', 'Zeca', '4000', { speedDial: '52' })];
  });

  it('ranks over both segments, marks the matched part as text, and "/" and Escape work the box', async () => {
    const page = await openTeam();
    await page.keyboard.press('/');
    const box = page.getByTestId('softphone-contacts-search');
    await expect.poll(() => box.evaluate((el) => el === document.activeElement)).toBe(true);
    await box.pressSequentially('jose/');
    expect(await box.inputValue()).toBe('jose/');
    await box.fill('jose');
    await expect.poll(() => names(page, 'softphone-contacts-results')).toEqual(['José Alves']);
    expect(await page.getByTestId('softphone-contacts-results').locator('mark').allTextContents()).toEqual(['José']);
    await box.fill('52');
    await expect.poll(() => names(page, 'softphone-contacts-results')).toEqual(['Zeca', 'Jana Souza']);
    await box.fill('ana');
    await expect.poll(() => names(page, 'softphone-contacts-results')).toEqual(['Jana Souza', 'Mariana']);
    await box.press('ArrowDown');
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Open Jana Souza');
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Open Mariana');
    await box.focus();
    await box.press('Escape');
    expect(await box.inputValue()).toBe('');
    await page.close();
  });

  it('no match offers to call a number-like query', async () => {
    const page = await openTeam();
    await page.getByTestId('softphone-contacts-search').fill('+55 11');
    const noMatch = page.getByTestId('softphone-contacts-nomatch');
    await expect.poll(() => noMatch.locator('p').textContent()).toBe('No contact matches “+55 11”');
    await page.getByTestId('softphone-contacts-search').fill('zz');
    await expect.poll(() => noMatch.locator('p').textContent()).toBe('No contact matches “zz”');
    expect(await noMatch.getByRole('button').count()).toBe(0);
    await page.getByTestId('softphone-contacts-search').fill('+55 11');
    await noMatch.getByRole('button', { name: 'Call +5511' }).click();
    await expect.poll(() => h.host.invokes('softphone_dial').map((c) => String(c.args.target))).toEqual([expect.stringMatching(/^\+5511/)]);
    await page.close();
  });

  it('after the phone book failed, the core search answers a little after typing stops', async () => {
    h.service.override({ method: 'GET', path: '/api/phonebook/lookup', status: 500 });
    h.host.reply('softphone_search_directory', (args) =>
      JSON.parse(String(args.requestJson)).query === 'core' ? JSON.stringify({ entries: [{ id: 'e1', displayName: 'Core Person', number: '7001', department: 'Ops' }] }) : JSON.stringify({ entries: [] }),
    );
    const page = await openTeam();
    await page.getByTestId('softphone-contacts-error').waitFor();
    await page.getByTestId('softphone-contacts-search').pressSequentially('core');
    await expect.poll(() => names(page, 'softphone-contacts-results')).toEqual(['Core Person']);
    const asked = h.host.invokes('softphone_search_directory').map((c) => JSON.parse(String(c.args.requestJson)));
    expect(asked.slice(-1)).toEqual([{ query: 'core', tenantId: 'acme.vyn.test', limit: 25, dialableOnly: true }]);
    // Not a search per key; a loaded machine can still leave a pause between two keys that is
    // longer than the delay, so a search for what was typed up to that pause may come first.
    const searched = asked.filter((a) => a.limit === 25).map((a) => a.query);
    expect(searched.length).toBeLessThan('core'.length);
    expect(searched.every((q) => 'core'.startsWith(q))).toBe(true);
    h.host.reply('softphone_search_directory', { error: { code: 'engine' } });
    await page.getByTestId('softphone-contacts-search').fill('corex');
    await page.getByTestId('softphone-contacts-nomatch').waitFor();
    await page.close();
  });
});

describe('departments and favourites', () => {
  it('chips filter Team by department; photos come from the directory with their revision', async () => {
    h.service.people.phoneBook = [pb('p1', 'Ana', '2001'), pb('p2', 'Bia', '2002'), pb('p3', 'Caio', '2003')];
    h.service.people.directory = {
      people: [
        { userId: 'u1', displayName: 'Ana', extensions: [{ number: '2001' }], department: 'd2' },
        { userId: 'u2', displayName: 'Bia', extensions: [{ number: '2002' }], department: 'd1' },
        { userId: 'u3', displayName: 'Caio', extensions: [{ number: '2003' }], department: 'd2' },
      ],
      departments: [
        { id: 'd1', name: 'Sales', color: 'teal' },
        { id: 'd2', name: 'Ops', color: 'nonsense' },
        { id: 'd3', name: 'Empty' },
      ],
    };
    h.service.people.photoRevisions = { u2: 3 };
    const page = await openTeam();
    await expect.poll(() => page.locator('[data-person="p2"] img.pp-photo').getAttribute('src')).toMatch(/^blob:/);
    const photo = h.service.requests('GET', '/api/profile-images/user/u2/256');
    expect(photo.map((r) => [r.query, r.headers.authorization?.startsWith('Bearer ')])).toEqual([['?v=3', true]]);
    expect(await page.locator('[data-person="p1"] img').count()).toBe(0);
    const chips = page.getByTestId('softphone-dept-chips').getByRole('button');
    await expect.poll(() => chips.allTextContents()).toEqual(['All', 'Sales', 'Ops']);
    await page.getByRole('button', { name: 'Department Ops' }).click();
    await expect.poll(() => names(page)).toEqual(['Ana', 'Caio']);
    await page.getByRole('button', { name: 'All' }).click();
    await expect.poll(() => names(page)).toEqual(['Ana', 'Bia', 'Caio']);
    await page.close();
  });

  it('server favourites: add from the person sheet, move with Alt+arrow, remove with undo', async () => {
    h.service.people.phoneBook = [pb('p1', 'Ana Lima', '2001'), pb('p2', 'Bia Reis', '2002')];
    h.service.people.directory = { people: [{ userId: 'u1', extensions: [{ number: '2001' }] }, { userId: 'u2', extensions: [{ number: '2002' }] }], departments: [] };
    const page = await openTeam();
    for (const name of ['Ana Lima', 'Bia Reis']) {
      await page.getByRole('button', { name: `Open ${name}` }).click();
      const sheet = page.getByTestId('softphone-contact-sheet');
      await sheet.getByRole('button', { name: 'Add to favourites' }).click();
      await page.getByText(`${name} added to favourites`).waitFor();
      await page.keyboard.press('Escape');
      await sheet.waitFor({ state: 'detached' });
    }
    const tiles = page.getByTestId('softphone-favourites').getByRole('button');
    const tileNames = () => page.getByTestId('softphone-favourites').locator('.pp-tile-name').allTextContents();
    await expect.poll(tileNames).toEqual(['Ana', 'Bia']);
    expect(h.service.requests('POST', '/api/me/favourites').map((r) => r.body)).toEqual([
      { kind: 'contact', targetId: 'p1' },
      { kind: 'contact', targetId: 'p2' },
    ]);
    expect(await tiles.first().getAttribute('aria-label')).toBe('Call Ana Lima. Ana Lima, position 1 of 2. Alt and arrow keys move it.');
    await tiles.first().focus();
    await page.keyboard.press('Alt+ArrowLeft');
    await page.keyboard.press('Alt+ArrowRight');
    await page.getByText('Ana Lima moved to position 2').waitFor();
    await expect.poll(tileNames).toEqual(['Bia', 'Ana']);
    await expect.poll(() => h.service.requests('PUT', '/api/me/favourites/order').map((r) => r.body)).toEqual([{ ids: ['fav-p2', 'fav-p1'] }]);
    await page.getByRole('button', { name: 'Open Bia Reis' }).click();
    await page.getByTestId('softphone-contact-sheet').getByRole('button', { name: 'Remove from favourites' }).click();
    await page.getByText('Bia Reis removed from favourites').waitFor();
    await expect.poll(tileNames).toEqual(['Ana']);
    await page.getByRole('button', { name: 'Undo' }).click();
    await expect.poll(tileNames).toEqual(['Ana', 'Bia']);
    await page.close();
  });

  it('without a favourites API they are kept on this device and survive a restart', async () => {
    h.service.people.favourites = null;
    h.service.people.phoneBook = [pb('p1', 'Ana Lima', '2001')];
    h.service.people.directory = { people: [{ userId: 'u1', extensions: [{ number: '2001' }] }], departments: [] };
    let page = await openTeam();
    await page.getByRole('button', { name: 'Open Ana Lima' }).click();
    await page.getByTestId('softphone-contact-sheet').getByRole('button', { name: 'Add to favourites' }).click();
    await page.close();
    page = await openTeam();
    await expect.poll(() => page.getByTestId('softphone-favourites').locator('.pp-tile-name').allTextContents()).toEqual(['Ana']);
    expect(await page.evaluate(() => localStorage.getItem('tovra-softphone-favourites'))).toBe('["2001"]');
    await page.close();
  });
});

describe('own contacts', () => {
  it('Add opens the sheet; Save waits for a name and number; the new contact is listed once', async () => {
    h.service.people.phoneBook = [pb('p1', 'Phone Book Bia', '3002')];
    h.service.people.contacts = [{ id: 'c0', displayName: 'Own Bia', handles: [{ kind: 'phone', value: '30-02' }] }];
    const page = await openTeam();
    await page.getByTestId('softphone-segment-contacts').click();
    await expect.poll(() => names(page)).toEqual(['Phone Book Bia']);
    await page.getByTestId('softphone-contact-add').click();
    const sheet = page.getByTestId('softphone-sheet-new-contact');
    const save = sheet.getByTestId('softphone-contact-save');
    expect(await save.isDisabled()).toBe(true);
    await sheet.getByTestId('softphone-contact-name').fill('  Caio Dias ');
    await sheet.getByTestId('softphone-contact-number').fill('9');
    expect(await save.isDisabled()).toBe(true);
    await sheet.getByTestId('softphone-contact-number').fill('+55 (11) 9876-5432');
    await sheet.getByTestId('softphone-contact-email').fill(' Caio@X.Test ');
    h.service.override({ method: 'POST', path: '/api/me/contacts', status: 500, times: 1 });
    await sheet.getByTestId('softphone-contact-company').press('Enter');
    await page.getByText("Couldn't save. Try again.").waitFor();
    await page.getByRole('button', { name: 'Retry' }).click();
    await page.getByText('Contact saved').waitFor();
    expect(h.service.requests('POST', '/api/me/contacts').map((r) => r.body)).toEqual([
      { displayName: 'Caio Dias', handles: [{ kind: 'phone', label: 'Work', value: '+55 (11) 9876-5432' }, { kind: 'email', value: 'caio@x.test' }] },
      { displayName: 'Caio Dias', handles: [{ kind: 'phone', label: 'Work', value: '+55 (11) 9876-5432' }, { kind: 'email', value: 'caio@x.test' }] },
    ]);
    await expect.poll(() => names(page)).toEqual(['Caio Dias', 'Phone Book Bia']);
    expect(await sheet.count()).toBe(0);
    await page.close();
  });
});

describe('long lists', () => {
  it('5 000 contacts draw about one screen of rows plus the overscan; a search from far down shows its best matches', async () => {
    h.service.people.phoneBook = Array.from({ length: 5000 }, (_, i) => pb(`p${i}`, `Person ${String(i).padStart(4, '0')}`, String(100000 + i)));
    const page = await openTeam();
    await page.getByTestId('softphone-segment-contacts').click();
    const list = page.getByTestId('softphone-contacts-list');
    await expect.poll(() => list.getAttribute('data-total')).toBe('5000');
    const rendered = Number(await list.getAttribute('data-rendered'));
    const height = await list.evaluate((el) => el.clientHeight);
    expect(rendered).toBeLessThanOrEqual(Math.ceil(height / 68) + 17);
    await list.evaluate((el) => (el.scrollTop = 68 * 2500));
    await expect.poll(() => list.locator('.pp-row-name').first().textContent()).toBe('Person 2492');
    // Searching from there shows the best matches, not the rows at the old scroll position.
    await page.getByTestId('softphone-contacts-search').fill('person 4');
    const found = page.getByTestId('softphone-contacts-results');
    await expect.poll(() => found.getAttribute('data-total')).toBe('1000');
    expect(await found.evaluate((el) => el.scrollTop)).toBe(0);
    expect(await found.locator('.pp-row-name').first().textContent()).toBe('Person 4000');
    // Arrow keys walk the rows past the drawn ones; the focus stays on the person it reached.
    await page.getByTestId('softphone-contacts-search').press('ArrowDown');
    for (let i = 1; i <= 40; i++) {
      await page.keyboard.press('ArrowDown');
      if (i % 10 === 0) expect(await focused(page)).toBe(`Open Person ${4000 + i}`);
    }
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowUp');
    expect(await focused(page)).toBe('Open Person 4037');
    expect(Number(await found.getAttribute('data-rendered'))).toBeLessThanOrEqual(Math.ceil(height / 68) + 17);
    await page.close();
  });
});

describe('wide layout', () => {
  it('list and detail side by side: the open row is current; local calls until the timeline answers, then its calls; nobody called says so', async () => {
    h.service.people.phoneBook = [pb('p1', 'Bruno', '3001'), pb('p2', 'Carla', '3002')];
    const now = Math.floor(Date.now() / 1000);
    const local = (id: string, remote: string, direction: string, outcome: string, secondsAgo: number, durationSecs: number) => ({ id, remote, displayName: null, direction, outcome, startedAt: now - secondsAgo, durationSecs, sipCallId: null });
    h.host.engine.history = [local('l1-completed', 'sip:3001@pbx', 'outbound', 'completed', 600, 65), local('l2-missed', '3001', 'inbound', 'missed', 300, 0), local('l3-voicemail', '3001', 'inbound', 'voicemail', 200, 0)];
    h.service.timeline = [{ id: 't1', at: new Date(Date.now() - 3_600_000).toISOString(), kind: 'call', direction: 'outbound', disposition: 'answered', durationSeconds: 30, peer: '3001' }];
    h.service.override({ method: 'GET', path: '/api/me/timeline', hold: 'timeline', times: 1 });
    const page = await openTeam();
    await page.setViewportSize({ width: 900, height: 760 });
    const detail = page.getByTestId('desktop-contact-detail');
    await expect.poll(() => detail.getAttribute('aria-label')).toBe('Select a person');
    await page.getByTestId('softphone-segment-contacts').click();
    await page.getByRole('button', { name: 'Open Bruno' }).click();
    expect(await detail.getAttribute('aria-label')).toBe('Bruno');
    expect(await page.locator('[data-person="p1"]').getAttribute('aria-current')).toBe('true');
    expect(await page.getByTestId('softphone-contact-sheet').count()).toBe(0);
    const history = () => detail.locator('.pp-history-row').evaluateAll((rows) => rows.map((r) => [r.getAttribute('data-outcome'), r.querySelector('.pp-history-dir')?.textContent, r.querySelector('.pp-history-end')?.textContent]));
    await expect.poll(history).toEqual([
      ['missed', 'Inbound', 'Missed'],
      ['completed', 'Outbound', '01:05'],
    ]);
    h.service.release('timeline');
    await expect.poll(history).toEqual([['completed', 'Outbound', '00:30']]);
    await page.getByRole('button', { name: 'Open Carla' }).click();
    await expect.poll(() => detail.getByTestId('softphone-person-history').innerText()).toContain('No calls with Carla on this device yet');
    await page.close();
  });
});
