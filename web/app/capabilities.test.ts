import { describe, expect, it } from 'vitest';
import { aiCacheText, deriveCapabilities, flagsInForce, readAiCache, readAiFlags, type CapabilityName } from './capabilities';

describe('capability derivation', () => {
  it.each<[string, unknown, Partial<Record<CapabilityName, boolean>>]>([
    ['chat alias in features', { features: { chat: true } }, { internalMessaging: true }],
    ['meetingVideo route does not count', { routes: { meetingVideo: '/x' } }, { meetingVideo: false }],
    ['meetings route counts', { routes: { meetings: '/api/me/meetings' } }, { meetings: true }],
    ['only exactly true', { features: { voicemail: 'yes' } }, { voicemail: false }],
    ['capabilities member', { capabilities: { ownStatus: true, 'log-reports': true } }, { ownStatus: true, logReport: true }],
    ['empty route', { routes: { voicemail: '' } }, { voicemail: false }],
    ['contacts alias route', { routes: { personalContacts: '/api/me/contacts' } }, { phonebookWrite: true }],
    ['clearCalls alias', { features: { clearCalls: true } }, { recentsDelete: true }],
    ['meetingVideo flag counts', { features: { meetingVideo: true } }, { meetingVideo: true }],
  ])('%s', (_name, doc, expected) => {
    const caps = deriveCapabilities(doc);
    for (const [name, value] of Object.entries(expected)) expect(caps[name as CapabilityName]).toBe(value);
  });

  it.each([null, 'x', [], { features: [] }])('%j gives all off', (doc) => {
    expect(Object.values(deriveCapabilities(doc)).every((v) => v === false)).toBe(true);
  });
});

describe('assistant flags', () => {
  it.each<[string, unknown[], object]>([
    ['capitalised form in the later source wins', [{ capabilities: { 'ai.copilot': true } }, { features: { aiCopilot: false } }], { copilot: false }],
    ['nested ai object overrides dotted', [{ features: { 'ai.chat': false, ai: { chat: true } } }], { chat: true }],
    ['features after capabilities', [{ capabilities: { 'ai.agents': true }, features: { 'ai.agents': false } }], { agents: false }],
    ['non-boolean ignored', [{ features: { 'ai.chat': 'yes' } }], {}],
    ['nothing found', [null, { other: 1 }], {}],
  ])('%s', (_name, sources, expected) => {
    expect(readAiFlags(sources)).toEqual(expected);
  });

  it('cache round trip and defaults in force', () => {
    const text = aiCacheText({ chat: true });
    expect(text).toBe('{"ai.chat":true}');
    expect(readAiCache(text)).toEqual({ chat: true });
    expect(readAiCache('nope')).toBeNull();
    expect(flagsInForce({ chat: true })).toEqual({ copilot: false, chat: true, agents: false });
  });
});
