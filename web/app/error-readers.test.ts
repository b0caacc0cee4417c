import { describe, expect, it } from 'vitest';
import {
  failureText,
  isLocalNetworkUnreachable,
  isMicrophoneDenied,
  isRetryableStatus,
  readAudioFailure,
  readSipStatus,
} from './command-errors';

describe('failure text', () => {
  it.each([
    ['host text', 'call not found', 'call not found'],
    ['thrown error', new Error('register failed: 503'), 'register failed: 503'],
    ['empty text', '', ''],
    ['number', 486, '486'],
    ['nothing', undefined, 'undefined'],
  ])('%s', (_name, failure, expected) => {
    expect(failureText(failure)).toBe(expected);
  });
});

describe('SIP status reader', () => {
  it.each([
    ['486 Busy Here', 486, 'Busy Here'],
    ['register failed: 503 Service Unavailable\nmore text', 503, 'Service Unavailable'],
    ['timeout waiting for SIP response', null, 'timeout waiting for SIP response'],
    ['  error_503_x  ', null, 'error_503_x'],
    ['code 503x nope', null, 'code 503x nope'],
    ['got 700 then 404 Not Found', 404, 'Not Found'],
    ['1234 digits', null, '1234 digits'],
    ['408', 408, ''],
  ])('%j', (text, status, reason) => {
    expect(readSipStatus(text)).toEqual({ status, reason });
  });
});

describe('retryable status', () => {
  it.each([
    [null, true], [undefined, true], [0, true], [408, true], [480, true], [503, true],
    [500, true], [599, true], [404, false], [486, false], [401, false], [302, false],
  ])('%s -> %s', (status, expected) => {
    expect(isRetryableStatus(status)).toBe(expected);
  });
});

describe('audio failure and microphone denied', () => {
  it.each([
    ['{"code":"microphone_permission_denied","detail":"x"}', { code: 'microphone_permission_denied', detail: 'x' }, true],
    ['{"code":"stream_failed","detail":"permission denied"}', { code: 'stream_failed', detail: 'permission denied' }, false],
    ['{"code":1,"detail":"x"}', null, false],
    ['Microphone busy', null, true],
    ['NotAllowedError: blocked', null, true],
    ['TCC refused', null, true],
    ['audio device access denied', null, true],
    ['audio needs permission', null, true],
    ['denied audio', null, false],
    ['device lost', null, false],
  ])('%s', (text, audio, denied) => {
    expect(readAudioFailure(text)).toEqual(audio);
    expect(isMicrophoneDenied(text)).toBe(denied);
  });
});

describe('local network unreachable', () => {
  it.each([
    ['connect: No route to host', true],
    ['io error (os error 65)', true],
    ['EHOSTUNREACH', true],
    ['connection refused', false],
  ])('%s', (text, expected) => {
    expect(isLocalNetworkUnreachable(text)).toBe(expected);
  });
});
