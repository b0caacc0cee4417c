// The toast a call notice becomes in the main shell.
import type { CallNotice } from './call-leg';
import { displayNumber } from '../people/format';

export interface NoticeToast {
  tone: 'info' | 'error';
  text: string;
  retry: { target: string; name: string | null } | null;
  busyTone: boolean;
}

const MAX_REASON = 90;

export function noticeToast(notice: CallNotice, t: (key: string, values?: Record<string, string | number>) => string): NoticeToast {
  const target = notice.name && notice.name.trim() !== '' ? notice.name : displayNumber(notice.target);
  switch (notice.kind) {
    case 'transferResult':
      return { tone: 'info', text: t(notice.confirmed ? 'softphone.outcome.transferred' : 'softphone.notice.transferSent'), retry: null, busyTone: false };
    case 'transferFailed': {
      const base = t('softphone.notice.transferFailed', { target });
      return { tone: 'error', text: notice.reason !== '' ? `${base} (${notice.reason})` : base, retry: null, busyTone: false };
    }
    case 'dtmfRefused':
      return { tone: 'error', text: t('softphone.notice.dtmfRefused', { target }), retry: null, busyTone: false };
    case 'holdFailed':
      return { tone: 'error', text: t('softphone.notice.holdFailed', { target }), retry: null, busyTone: false };
    default: {
      const retry = { target: notice.target, name: notice.name };
      if (notice.end === 'busy' || notice.end === 'noanswer' || notice.end === 'unavailable') {
        return { tone: 'error', text: t(`sp.dial.${notice.end}`, { target }), retry, busyTone: notice.end === 'busy' };
      }
      const reason = notice.reason.trim();
      const tail = reason.length >= 1 && reason.length <= MAX_REASON ? ` ${reason}` : '';
      return { tone: 'error', text: `${t('softphone.notice.callFailed.title', { target })}.${tail}`, retry, busyTone: false };
    }
  }
}
