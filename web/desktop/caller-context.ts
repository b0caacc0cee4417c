// What the service knows about a ringing number: who it is and the last time we heard from them.
// Asked once per ringing number; a failure or a late answer for an earlier number leaves nothing.
import { useEffect, useState } from 'preact/hooks';
import { apiRequest } from '../app/api-request';
import type { Locale, TextValues } from '../i18n/text';
import { companyDirectory } from '../people/company-directory';
import { readCallerContext, type CallerContext } from '../people/contact-entry';
import { relativeTime, strictDialable } from '../people/format';

/** "Last voicemail / message / call {when}" from the caller context, or null without one. */
export function lastInteractionLine(context: CallerContext | null, t: (key: string, values?: TextValues) => string, locale: Locale, nowMs: number): string | null {
  const last = context?.lastInteraction;
  if (!last) return null;
  const when = relativeTime(last.at, locale, nowMs);
  const key = last.kind === 'voicemail' ? 'sp.context.lastVoicemail' : last.kind === 'message' ? 'sp.context.lastMessage' : 'sp.context.lastCall';
  return t(key, { when });
}

/** The caller context of the number key while it rings; null before the answer, after a failure, or for a number the service is not asked about. */
export function useCallerContext(token: string | null, numberKey: string | null): CallerContext | null {
  const [answer, setAnswer] = useState<{ key: string; context: CallerContext } | null>(null);
  // Only a number the service can know is asked about, and as the call gives it.
  const number = numberKey !== null && strictDialable(numberKey) !== null ? numberKey : null;
  useEffect(() => {
    if (!token || number === null) return;
    let alive = true;
    void apiRequest(token, `/api/me/caller-context?number=${encodeURIComponent(number)}`, {}, readCallerContext).then((result) => {
      if (alive && result.ok) setAnswer({ key: number, context: result.data });
    });
    return () => {
      alive = false;
    };
  }, [token, number]);
  return answer !== null && answer.key === number ? answer.context : null;
}

/** The directory photo of the number key as a data URL, which the toast window can draw too. */
export function useCallerPhoto(numberKey: string | null): string | null {
  const [answer, setAnswer] = useState<{ key: string; photo: string } | null>(null);
  useEffect(() => {
    if (numberKey === null || numberKey === '') return;
    let alive = true;
    void companyDirectory.photoDataUrlOf(numberKey).then((photo) => {
      if (alive && photo) setAnswer({ key: numberKey, photo });
    });
    return () => {
      alive = false;
    };
  }, [numberKey]);
  return answer !== null && answer.key === numberKey ? answer.photo : null;
}
