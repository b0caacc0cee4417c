// The chats tab against the fake service: list states, the chat stream, a thread with its read
// mark, sending with Retry, new direct and group conversations, and the assistant page.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { seedStorage, signedIn, startHarness, type Harness } from './support/harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h.close();
});

const CHAT_STREAM = '/api/me/chat/stream';
const PRESENCE_STREAM = '/api/me/team/presence/stream';
const frame = (event: string, data: unknown) => `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
const iso = (minutesAgo: number) => new Date(Date.now() - minutesAgo * 60_000).toISOString();
const direct = (id: string, name: string, ext: string, minutesAgo: number, over: Record<string, unknown> = {}) => ({
  id,
  kind: 'direct',
  peer: { extension: ext, displayName: name },
  members: [{ extension: ext, displayName: name }],
  lastEventAt: iso(minutesAgo),
  lastText: `hi from ${name}`,
  unread: 0,
  ...over,
});

beforeEach(async () => {
  await seedStorage(h);
  h.service.reset();
  h.host.document = null;
  h.service.override({ method: 'GET', path: '/api/me/capabilities', status: 200, body: { features: { internalMessaging: true } } });
});

async function openChats(): Promise<Page> {
  const page = await signedIn(h);
  await page.locator('[data-nav="chats"]').click();
  await page.getByTestId('softphone-chats').waitFor();
  return page;
}

const rows = (page: Page) => page.locator('[data-testid="softphone-chat-list"] [data-thread]').evaluateAll((els) => els.map((e) => e.getAttribute('data-thread')));

describe('conversation list', () => {
  it.each([
    ['loaded', { status: 200, body: { threads: [direct('t1', 'Bruno', '2002', 5, { unread: 2 }), { id: 'g1', kind: 'group', subject: null, members: [{ extension: '2003', displayName: 'Carla' }, { extension: '2004', displayName: '' }], lastEventAt: iso(60) }] } }, 'list'],
    ['empty', { status: 200, body: { threads: [] } }, 'softphone-chat-empty'],
    ['service error', { status: 500, body: {} }, 'softphone-chat-error'],
    ['slow', { status: 200, body: { threads: [] }, delayMs: 4_000 }, 'softphone-chat-loading'],
  ] as const)('%s', async (name, answer, shown) => {
    h.service.override({ method: 'GET', path: '/api/me/chat/threads', ...answer, times: 1 });
    const page = await openChats();
    if (shown === 'list') {
      await expect.poll(() => rows(page)).toEqual(['t1', 'g1']);
      expect(await page.getByLabel('2 unread').innerText()).toBe('2');
      expect(await page.getByTestId('softphone-chats-badge').innerText()).toBe('2');
      expect(await page.locator('[data-thread="g1"] .pp-row-name').innerText()).toBe('Carla, 2004');
      expect(await page.locator('[data-thread="g1"] .pp-row-meta').innerText()).toBe('With Carla, 2004');
      expect(await page.locator('[data-thread="t1"] .pp-row-meta').innerText()).toBe('hi from Bruno');
    } else {
      await page.getByTestId(shown).waitFor();
      if (name === 'service error') {
        expect(await page.getByTestId(shown).innerText()).toContain('The conversations could not be read');
        await page.getByTestId(shown).getByRole('button', { name: 'Retry' }).click();
        await page.getByTestId('softphone-chat-empty').waitFor();
      }
      if (name === 'slow') await page.getByText('Reading the conversations').waitFor();
    }
    await page.close();
  });

  it('the stream: a snapshot split across chunks, changes newest first, a snapshot after a reconnect', async () => {
    h.service.chatThreads = [];
    const page = await openChats();
    await expect.poll(() => h.service.openStreams(CHAT_STREAM)).toBe(1);
    const snapshot = frame('snapshot', { threads: [direct('t1', 'Bruno', '2002', 10), direct('t2', 'Dora', '2004', 20)] });
    h.service.feed(CHAT_STREAM, snapshot.slice(0, 25));
    h.service.feed(CHAT_STREAM, snapshot.slice(25));
    await expect.poll(() => rows(page)).toEqual(['t1', 't2']);
    h.service.feed(CHAT_STREAM, frame('chat', { changed: [direct('t2', 'Dora', '2004', 1, { lastText: 'new!', unread: 1 })], removed: ['nope'] }));
    await expect.poll(() => rows(page)).toEqual(['t2', 't1']);
    expect(await page.locator('[data-thread="t2"] .pp-row-meta').innerText()).toBe('new!');
    h.service.feed(CHAT_STREAM, 'event: chat\ndata: {not json\n\n');
    h.service.feed(CHAT_STREAM, frame('chat', { removed: ['t1'] }));
    await expect.poll(() => rows(page)).toEqual(['t2']);
    const connections = h.service.requests('GET', CHAT_STREAM).length;
    h.service.endStreams(CHAT_STREAM);
    await expect.poll(() => h.service.requests('GET', CHAT_STREAM).length, { timeout: 10_000 }).toBe(connections + 1);
    await expect.poll(() => h.service.openStreams(CHAT_STREAM)).toBeGreaterThan(0);
    h.service.feed(CHAT_STREAM, frame('snapshot', { threads: [direct('t3', 'Edu', '2005', 30), direct('t1', 'Bruno', '2002', 10)] }));
    await expect.poll(() => rows(page)).toEqual(['t3', 't1']);
    await page.close();
  });
});

describe('thread', () => {
  it('opens with its messages and day labels, marks read, sends; a failed send offers Retry with the same text', async () => {
    h.service.chatThreads = [direct('t1', 'Bruno', '2002', 5, { unread: 1 })];
    const yesterday = new Date(Date.now() - 86_400_000);
    yesterday.setHours(10, 0, 0, 0);
    h.service.chatMessages = {
      t1: [
        { id: 'm1', at: yesterday.toISOString(), direction: 'in', text: '<b>bold?</b>' },
        { id: 'm2', at: iso(2), direction: 'out', text: 'yes' },
      ],
    };
    const page = await openChats();
    await page.locator('[data-thread="t1"]').click();
    const log = page.getByTestId('softphone-chat-log');
    await expect.poll(() => log.locator('[data-message]').count()).toBe(2);
    expect(await log.locator('.ch-day').allInnerTexts()).toEqual(['Yesterday', 'Today']);
    expect(await log.locator('[data-message="m1"] .ch-text').innerText()).toBe('<b>bold?</b>');
    expect(await log.locator('b').count()).toBe(0);
    expect(await log.locator('[data-message="m2"]').getAttribute('class')).toContain('pm-bubble--me');
    await expect.poll(() => h.service.requests('PUT', '/api/me/chat/threads/t1/read').length).toBe(1);
    await expect.poll(() => h.service.requests('GET', '/api/me/chat/threads').length).toBeGreaterThan(1);

    const input = page.getByTestId('softphone-chat-input');
    expect(await page.getByRole('button', { name: 'Send' }).isDisabled()).toBe(true);
    await input.fill('  see you  ');
    await input.press('Enter');
    await expect.poll(() => log.locator('[data-message]').count()).toBe(3);
    expect(h.service.requests('POST', '/api/me/chat/threads/t1/messages').map((r) => r.body)).toEqual([{ text: 'see you' }]);
    expect(await input.inputValue()).toBe('');

    h.service.override({ method: 'POST', path: '/api/me/chat/threads/t1/messages', status: 500, body: {}, times: 1 });
    await input.fill('again');
    await page.getByRole('button', { name: 'Send' }).click();
    await page.getByText('The message did not go through').waitFor();
    await page.getByRole('button', { name: 'Retry' }).click();
    await expect.poll(() => log.locator('[data-message]').count()).toBe(4);
    expect(h.service.requests('POST', '/api/me/chat/threads/t1/messages').map((r) => r.body)).toEqual([{ text: 'see you' }, { text: 'again' }, { text: 'again' }]);
    await page.getByRole('button', { name: 'Back' }).click();
    await page.getByTestId('softphone-chat-list').waitFor();
    await page.close();
  });
});

describe('new conversations', () => {
  async function withColleagues(): Promise<Page> {
    h.service.chatThreads = [];
    const page = await openChats();
    await expect.poll(() => h.service.openStreams(PRESENCE_STREAM), { timeout: 10_000 }).toBeGreaterThan(0);
    h.service.feed(
      PRESENCE_STREAM,
      frame('snapshot', {
        hiddenStates: [],
        colleagues: [
          { extensionId: 'x2', displayName: 'Bruno', number: '2002', state: 'available' },
          { extensionId: 'x3', displayName: 'Carla', number: '2003', state: 'available' },
          { extensionId: 'x4', displayName: 'Dora', number: '2004', state: 'available' },
        ],
      }),
    );
    await page.getByTestId('softphone-chat-new').click();
    await page.getByTestId('softphone-sheet-chat-new').locator('[data-colleague]').first().waitFor();
    return page;
  }

  it('direct: the chosen colleague opens a thread; a refusal says so', async () => {
    h.service.override({ method: 'POST', path: '/api/me/chat/threads', status: 404, body: {}, times: 1 });
    const page = await withColleagues();
    await page.locator('[data-colleague="2002"]').click();
    await page.getByText('That colleague is not available for a conversation').waitFor();
    await page.getByTestId('softphone-chat-new').click();
    await page.locator('[data-colleague="2003"]').click();
    await page.getByTestId('softphone-chat-thread').waitFor();
    expect(await page.getByTestId('softphone-chat-thread').getByRole('heading').innerText()).toBe('Carla');
    expect(h.service.requests('POST', '/api/me/chat/threads').map((r) => r.body)).toEqual([{ peerExtension: '2002' }, { peerExtension: '2003' }]);
    await page.getByText('No messages yet').waitFor();
    await page.close();
  });

  it('group: members in the order chosen, the subject trimmed; selection kept across openings until created', async () => {
    const page = await withColleagues();
    const sheet = page.getByTestId('softphone-sheet-chat-new');
    await sheet.getByRole('button', { name: 'New group' }).click();
    expect(await sheet.getByRole('button', { name: 'Create group' }).isDisabled()).toBe(true);
    await page.locator('[data-colleague="2004"]').click();
    await page.locator('[data-colleague="2002"]').click();
    expect(await page.locator('[data-colleague="2004"]').getAttribute('aria-pressed')).toBe('true');
    await sheet.getByLabel('Subject').fill('  Launch  ');
    await sheet.getByRole('button', { name: 'Cancel' }).click();
    await page.getByTestId('softphone-chat-new').click();
    await sheet.getByRole('button', { name: 'New group' }).click();
    expect(await sheet.getByLabel('Subject').inputValue()).toBe('  Launch  ');
    await sheet.getByRole('button', { name: 'Create group' }).click();
    await page.getByTestId('softphone-chat-thread').waitFor();
    expect(h.service.requests('POST', '/api/me/chat/groups').map((r) => r.body)).toEqual([{ memberExtensions: ['2004', '2002'], subject: 'Launch' }]);
    expect(await page.getByTestId('softphone-chat-thread').getByRole('heading').innerText()).toBe('Launch');
    expect(await page.locator('.ch-members').innerText()).toBe('Bruno, Dora');
    await page.close();
  });
});

describe('assistant page', () => {
  it('without messaging but with the chat flag, the unavailable provider is said and the input stays disabled', async () => {
    h.service.reset();
    h.service.override({ method: 'GET', path: '/api/me/capabilities', status: 200, body: { features: { 'ai.chat': true } } });
    const page = await signedIn(h);
    await page.locator('[data-nav="chats"]').click();
    const assistant = page.getByTestId('softphone-assistant');
    await assistant.getByText('AI is unavailable. The call is not affected.').waitFor();
    expect(await assistant.getByRole('textbox').isDisabled()).toBe(true);
    expect(h.service.requests('GET', '/api/me/chat/threads')).toHaveLength(0);
    await page.close();
  });
});
