import { describe, expect, it } from 'vitest';
import { translate } from '../i18n/text';
import type { CallNotice } from './call-leg';
import { noticeToast } from './call-notices';

const t = (key: string, values?: Record<string, string | number>) => translate('en', key, values);
const failed = (end: 'busy' | 'noanswer' | 'unavailable' | 'failed' | undefined, reason = 'INVITE failed: 486 Busy Here', name: string | null = null): CallNotice => ({
  kind: 'callFailed',
  target: 'sip:5511987654321@pbx.test',
  name,
  reason,
  ...(end ? { end } : {}),
});

describe('call notice toasts', () => {
  it.each([
    [failed('busy'), '+55 11 98765-4321 is busy', true],
    [failed('noanswer', 'timeout', 'Ana'), 'Ana did not answer', false],
    [failed('unavailable', '404', 'Ana'), 'Ana is unavailable', false],
    [failed('failed', 'INVITE failed: 603 Decline', 'Ana'), "Couldn't place the call to Ana. INVITE failed: 603 Decline", false],
    [failed(undefined, 'x'.repeat(91), 'Ana'), "Couldn't place the call to Ana.", false],
    [failed(undefined, '  ', 'Ana'), "Couldn't place the call to Ana.", false],
  ])('%o', (notice, text, busyTone) => {
    const toast = noticeToast(notice, t);
    expect(toast).toMatchObject({ tone: 'error', text, busyTone, retry: { target: notice.target, name: notice.name } });
  });

  it('transfer, hold and refused-digit notices', () => {
    expect(noticeToast({ kind: 'transferResult', target: '201', name: null, reason: '', confirmed: true }, t)).toMatchObject({ tone: 'info', text: 'Transferred', retry: null });
    expect(noticeToast({ kind: 'transferResult', target: '201', name: null, reason: '', confirmed: false }, t).text).toBe('Transfer result unknown');
    expect(noticeToast({ kind: 'transferFailed', target: '201', name: 'Bo', reason: 'SIP 603' }, t).text).toBe("Couldn't transfer to Bo. You are still on the call. (SIP 603)");
    expect(noticeToast({ kind: 'transferFailed', target: '201', name: null, reason: '' }, t).text).toBe("Couldn't transfer to 201. You are still on the call.");
    expect(noticeToast({ kind: 'holdFailed', target: '201', name: null, reason: 'x' }, t).text).toBe("Couldn't put 201 on hold, so the other call stayed on hold.");
    expect(noticeToast({ kind: 'dtmfRefused', target: '201', name: 'Bo', reason: 'x' }, t)).toMatchObject({ tone: 'error', text: "Bo can't receive keypad tones on this call, so none were sent.", retry: null });
  });
});
