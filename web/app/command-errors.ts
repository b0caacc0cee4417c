// Readers that classify a host command's failure; the bridges hand failures on unchanged.

export interface SipStatusReading {
  status: number | null;
  reason: string;
}

/** The words of a failure as the host or a thrown error gave them. */
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

export function readSipStatus(failure: unknown): SipStatusReading {
  const text = failureText(failure);
  const m = /(?<![\w])([1-6]\d\d)(?![\w])/.exec(text);
  if (!m || m.index === undefined) return { status: null, reason: text.trim() };
  const after = text.slice(m.index + 3);
  const lineEnd = after.search(/\r|\n/);
  return { status: Number(m[1]), reason: (lineEnd < 0 ? after : after.slice(0, lineEnd)).trim() };
}

export function isRetryableStatus(status: number | null | undefined): boolean {
  return status == null || status === 0 || status === 408 || status === 480 || status === 503 || status >= 500;
}

export interface AudioFailure {
  code: string;
  detail: string;
}

export function readAudioFailure(failure: unknown): AudioFailure | null {
  if (typeof failure !== 'string') return null;
  try {
    const parsed: unknown = JSON.parse(failure);
    if (parsed && typeof parsed === 'object') {
      const { code, detail } = parsed as Record<string, unknown>;
      if (typeof code === 'string' && typeof detail === 'string') return { code, detail };
    }
  } catch {
    // Not JSON: an ordinary failure text.
  }
  return null;
}

export function isMicrophoneDenied(failure: unknown): boolean {
  const audio = readAudioFailure(failure);
  if (audio) return audio.code === 'microphone_permission_denied';
  const text = failureText(failure);
  return (
    /micropho|permission denied|not allowed|notallowederror|tcc/i.test(text) ||
    /audio[\s\S]*(denied|permission)/i.test(text)
  );
}

export function isLocalNetworkUnreachable(reason: string): boolean {
  return /no route to host|os error 65|ehostunreach/i.test(reason);
}
