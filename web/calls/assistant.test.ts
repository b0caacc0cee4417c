import { describe, expect, it, vi } from 'vitest';
import type { LegPhase } from './call-leg';
import { assistantProvider, transcriptState, unavailableProvider } from './assistant';

const call = (phase: LegPhase) => ({ id: 'call-1', remoteName: 'Bob', locale: 'en', phase });

describe('in-call assistant', () => {
  it.each<[string, boolean, boolean, LegPhase | null, string]>([
    ['feature off', false, true, 'active', 'off'],
    ['preference off', true, false, 'active', 'off'],
    ['no call', true, true, null, 'off'],
    ['dialling', true, true, 'dialing', 'off'],
    ['ringing', true, true, 'incoming', 'off'],
    ['active: the unavailable provider opens no session', true, true, 'active', 'failed'],
    ['held', true, true, 'held', 'failed'],
  ])('%s', (_name, feature, preference, phase, state) => {
    expect(transcriptState(feature, preference, phase ? call(phase) : null)).toBe(state);
  });

  it('loads the provider only when a call needs it, and once', () => {
    const provider = vi.fn(() => unavailableProvider);
    transcriptState(false, true, call('active'), provider);
    transcriptState(true, true, call('dialing'), provider);
    expect(provider).not.toHaveBeenCalled();
    transcriptState(true, true, call('active'), provider);
    expect(provider).toHaveBeenCalledOnce();
    expect(assistantProvider()).toBe(assistantProvider());
    expect(assistantProvider().id).toBe('unavailable');
  });
});
