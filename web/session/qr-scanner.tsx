// Full-window camera view that reads an invitation QR code.
import jsQR from 'jsqr';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Icon } from '../app/icons';
import { useLocale } from '../app/locale-context';

type Phase = 'starting' | 'scanning' | 'locked' | 'denied' | 'unavailable';

const INVALID_NOTE_MS = 3200;
const AFTER_REFUSAL_MS = 1200;
const NEXT_FRAME_MS = 140;
const MAX_DECODE_WIDTH = 640;

interface Detector {
  detect(source: CanvasImageSource): Promise<{ rawValue: string }[]>;
}

async function makeDetector(): Promise<Detector | null> {
  const Ctor = (globalThis as { BarcodeDetector?: { new (o: { formats: string[] }): Detector; getSupportedFormats?: () => Promise<string[]> } }).BarcodeDetector;
  if (!Ctor) return null;
  try {
    const formats = (await Ctor.getSupportedFormats?.()) ?? [];
    return formats.includes('qr_code') ? new Ctor({ formats: ['qr_code'] }) : null;
  } catch {
    return null;
  }
}

export function QrScanner(props: { onCode: (code: string) => boolean; onUseEmail: () => void; onPaste: () => void }) {
  const { t } = useLocale();
  const video = useRef<HTMLVideoElement>(null);
  const [phase, setPhase] = useState<Phase>('starting');
  const [invalid, setInvalid] = useState(false);
  const [cameras, setCameras] = useState<MediaDeviceInfo[]>([]);
  const [picked, setPicked] = useState<string | null>(null);
  const onCode = useRef(props.onCode);
  onCode.current = props.onCode;
  const onUseEmail = useRef(props.onUseEmail);
  // The camera restarts once the device is known; a code taken before that must not be taken twice.
  const accepted = useRef(false);
  onUseEmail.current = props.onUseEmail;

  useEffect(() => {
    let stopped = false;
    let stream: MediaStream | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let noteTimer: ReturnType<typeof setTimeout> | null = null;
    const canvas = document.createElement('canvas');
    const stop = () => {
      stopped = true;
      if (timer) clearTimeout(timer);
      if (noteTimer) clearTimeout(noteTimer);
      stream?.getTracks().forEach((track) => track.stop());
    };
    if (accepted.current) {
      setPhase('locked');
      return stop;
    }
    setPhase('starting');
    const media = navigator.mediaDevices;
    if (!media?.getUserMedia) {
      setPhase('unavailable');
      return stop;
    }
    void (async () => {
      const video_: MediaTrackConstraints = { width: { ideal: 960 } };
      if (picked) video_.deviceId = { exact: picked };
      try {
        stream = await media.getUserMedia({ video: video_, audio: false });
      } catch (error) {
        if (stopped) return;
        const name = (error as { name?: string })?.name ?? String(error);
        setPhase(/NotAllowedError|SecurityError/.test(name) ? 'denied' : 'unavailable');
        return;
      }
      if (stopped) {
        stream.getTracks().forEach((track) => track.stop());
        return;
      }
      const el = video.current;
      if (el) {
        el.srcObject = stream;
        await el.play().catch(() => undefined);
      }
      try {
        setCameras((await media.enumerateDevices()).filter((d) => d.kind === 'videoinput'));
      } catch {
        setCameras([]);
      }
      if (!picked) {
        const used = stream.getVideoTracks()[0]?.getSettings().deviceId;
        if (used) setPicked(used);
      }
      setPhase('scanning');
      const detector = await makeDetector();
      const decode = async () => {
        if (stopped || !el) return;
        let found: string | null = null;
        if (el.videoWidth > 0) {
          if (detector) {
            try {
              found = (await detector.detect(el))[0]?.rawValue ?? null;
            } catch {
              found = null;
            }
          }
          if (!found) {
            const scale = Math.min(1, MAX_DECODE_WIDTH / el.videoWidth);
            canvas.width = Math.round(el.videoWidth * scale);
            canvas.height = Math.round(el.videoHeight * scale);
            const ctx = canvas.getContext('2d', { willReadFrequently: true });
            if (ctx) {
              ctx.drawImage(el, 0, 0, canvas.width, canvas.height);
              const image = ctx.getImageData(0, 0, canvas.width, canvas.height);
              found = jsQR(image.data, image.width, image.height, { inversionAttempts: 'dontInvert' })?.data ?? null;
            }
          }
        }
        if (stopped || accepted.current) return;
        if (found) {
          if (onCode.current(found)) {
            accepted.current = true;
            setPhase('locked');
            return;
          }
          setInvalid(true);
          if (noteTimer) clearTimeout(noteTimer);
          noteTimer = setTimeout(() => setInvalid(false), INVALID_NOTE_MS);
          timer = setTimeout(() => void decode(), AFTER_REFUSAL_MS);
          return;
        }
        timer = setTimeout(() => void decode(), NEXT_FRAME_MS);
      };
      void decode();
    })();
    const away = () => {
      stop();
      onUseEmail.current();
    };
    const hidden = () => {
      if (document.visibilityState === 'hidden') away();
    };
    window.addEventListener('blur', away);
    document.addEventListener('visibilitychange', hidden);
    return () => {
      window.removeEventListener('blur', away);
      document.removeEventListener('visibilitychange', hidden);
      stop();
    };
  }, [picked]);

  const note = invalid
    ? t('sp.desktop.qr.invalid')
    : phase === 'denied'
      ? t('sp.desktop.qr.denied')
      : phase === 'unavailable'
        ? t('sp.desktop.qr.unavailable')
        : null;
  const pickedIndex = cameras.findIndex((c) => c.deviceId === picked);
  const pickedCamera = cameras[pickedIndex];

  return (
    <main class={`sp-signin pm-scan pm-scan--${phase}`} data-phase={phase} data-testid="qr-scanner">
      <video ref={video} class="pm-scan-video" muted playsInline />
      <div class="pm-scan-top">
        <span class="pm-scan-pill">
          <Icon name="shield" size={16} />
          {t('sp.brand.appName')}
        </span>
        {cameras.length > 0 ? (
          <label class="pm-scan-pill pm-scan-camera">
            <Icon name="camera" size={16} />
            <span class="pm-vh">{t('sp.onboard.camera.choose')}</span>
            <select value={picked ?? ''} aria-label={t('sp.onboard.camera.choose')} onChange={(e) => setPicked(e.currentTarget.value)}>
              {cameras.map((c, i) => (
                <option key={c.deviceId} value={c.deviceId}>
                  {c.label || `${t('sp.onboard.camera')} ${i + 1}`}
                </option>
              ))}
            </select>
            <span aria-hidden="true">{pickedCamera?.label || t('sp.onboard.camera')}</span>
            <Icon name="chevronDown" size={14} />
          </label>
        ) : null}
      </div>
      <div class="pm-scan-frame" role="img" aria-label={phase === 'locked' ? t('sp.onboard.locked.a11y') : t('sp.onboard.scan.a11y')}>
        <span class="pm-scan-corner pm-scan-corner--tl" />
        <span class="pm-scan-corner pm-scan-corner--tr" />
        <span class="pm-scan-corner pm-scan-corner--bl" />
        <span class="pm-scan-corner pm-scan-corner--br" />
        {phase === 'starting' ? <span class="sp-spinner" aria-hidden="true" /> : null}
        {phase === 'locked' ? <Icon name="check" size={40} /> : null}
      </div>
      <div class="pm-scan-bottom">
        {note ? (
          <p class="pm-scan-note" role="status">
            {note}
          </p>
        ) : (
          <p class="pm-scan-note pm-vh">{t('sp.desktop.qr.hint')}</p>
        )}
        <h1 class="pm-scan-title">{t('sp.onboard.scan')}</h1>
        <div class="pm-scan-actions">
          <button type="button" class="pm-btn pm-btn--glass pm-btn--round" aria-label={t('sp.onboard.useEmail')} title={t('sp.onboard.useEmail')} onClick={props.onUseEmail}>
            <Icon name="mail" />
          </button>
          <button type="button" class="pm-btn pm-btn--glass pm-btn--round" aria-label={t('sp.onboard.pasteLink')} title={t('sp.onboard.pasteLink')} onClick={props.onPaste}>
            <Icon name="link" />
          </button>
        </div>
      </div>
    </main>
  );
}
