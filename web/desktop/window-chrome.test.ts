import { beforeEach, describe, expect, it } from 'vitest';
import { installMemoryStorage, type MemoryStorage } from '../tests/support/memory-storage';
import { chooseSurface, readMiniOnTop, readPinned, surfaceOnTop, WindowChrome } from './window-chrome';
import { PINNED_KEY } from '../app/storage-keys';

let local: MemoryStorage;
beforeEach(() => {
  local = installMemoryStorage().local;
});

describe('the surface', () => {
  it.each([
    [false, false, false, 'main'],
    [false, true, true, 'main'],
    [true, false, false, 'card'],
    [true, false, true, 'main'],
    [true, true, true, 'strip'],
    [true, true, false, 'strip'],
  ] as const)('call %s, collapsed %s, assistant %s: %s', (callCurrent, collapsed, assistantOn, expected) => {
    expect(chooseSurface({ callCurrent, collapsed, assistantOn })).toBe(expected);
  });

  it.each([
    ['main', true, true, true],
    ['main', false, true, false],
    ['card', false, true, false],
    ['strip', false, true, true],
    ['strip', false, false, false],
    ['strip', true, false, true],
  ] as const)('%s, pinned %s, mini switch %s: on top %s', (surface, pinned, mini, expected) => {
    expect(surfaceOnTop(surface, pinned, mini)).toBe(expected);
  });

  it('stored words', () => {
    expect([readPinned('1'), readPinned('true'), readPinned('0'), readPinned(null)]).toEqual([true, false, false, false]);
    expect([readMiniOnTop('off'), readMiniOnTop('on'), readMiniOnTop('0'), readMiniOnTop(null)]).toEqual([false, true, true, true]);
  });
});

describe('the collapsed and pinned flags', () => {
  it('collapsing needs a current call; expand clears it; every change is announced once', () => {
    const chrome = new WindowChrome();
    let changes = 0;
    chrome.subscribe(() => (changes += 1));
    chrome.collapse(false);
    expect(chrome.collapsed).toBe(false);
    chrome.collapse(true);
    chrome.collapse(true);
    expect(chrome.collapsed).toBe(true);
    chrome.expand();
    chrome.expand();
    expect([chrome.collapsed, changes]).toEqual([false, 2]);
  });

  it('the pin starts from the store, flips and is stored; a store that fails still flips it', () => {
    local.setItem(PINNED_KEY, '1');
    const chrome = new WindowChrome();
    expect(chrome.pinned).toBe(true);
    chrome.togglePin();
    expect([chrome.pinned, local.getItem(PINNED_KEY)]).toEqual([false, '0']);
    local.failing = true;
    chrome.togglePin();
    expect(chrome.pinned).toBe(true);
  });
});
