// The Audio view: microphone gain, then the device lists (pending, unreadable, empty or the form
// with the two selectors), the note for a stored device that is gone, and saving the choice.
import { useEffect, useState } from 'preact/hooks';
import { readLocal, writeLocal } from '../app/local-store';
import { useToasts } from '../app/toasts';
import { Banner } from '../app/ui';
import { useLocale } from '../app/locale-context';
import {
  endpointLabel,
  pickEndpoint,
  readDeviceNames,
  readEndpoints,
  readMicGain,
  readStoredEndpoints,
  storeEndpoints,
  type EndpointLists,
} from '../app/audio-devices';
import { MIC_GAIN_KEY } from '../app/storage-keys';
import type { HostInvoke } from '../app/host-bridge-contract';

const PENDING_RETRY_MS = 2000;

export type AudioState = { kind: 'loading' } | { kind: 'pending' } | { kind: 'error' } | { kind: 'list'; lists: EndpointLists; viaEndpoints: boolean };

export interface AudioDevices {
  state: AudioState;
  choice: { input: string; output: string };
  missing: boolean;
  choose(side: 'input' | 'output', id: string): void;
  saved(): void;
  inputLabel(t: (key: string) => string): string;
}

async function ask(invoke: HostInvoke): Promise<AudioState> {
  let viaEndpoints = true;
  let answer = null;
  try {
    answer = readEndpoints(await invoke('softphone_audio_endpoints'));
  } catch {
    answer = null;
  }
  if (!answer) {
    viaEndpoints = false;
    try {
      answer = readDeviceNames(await invoke('softphone_list_devices'));
    } catch {
      return { kind: 'error' };
    }
  }
  if (!answer) return { kind: 'error' };
  return answer.kind === 'pending' ? { kind: 'pending' } : { kind: 'list', lists: answer.lists, viaEndpoints };
}

/** Loads the devices while the settings page is shown; a pending answer is asked again every 2 s. */
export function useAudioDevices(invoke: HostInvoke | null): AudioDevices {
  const [state, setState] = useState<AudioState>(invoke ? { kind: 'loading' } : { kind: 'error' });
  const [choice, setChoice] = useState({ input: '', output: '' });
  const [missing, setMissing] = useState(false);
  useEffect(() => {
    if (!invoke) return;
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const load = async () => {
      const next = await ask(invoke);
      if (!alive) return;
      setState(next);
      if (next.kind === 'pending') timer = setTimeout(() => void load(), PENDING_RETRY_MS);
      if (next.kind === 'list') {
        const stored = readStoredEndpoints();
        const input = pickEndpoint(next.lists.inputs, stored.input);
        const output = pickEndpoint(next.lists.outputs, stored.output);
        setChoice({ input: input.id, output: output.id });
        setMissing(input.missing || output.missing);
      }
    };
    void load();
    return () => {
      alive = false;
      if (timer) clearTimeout(timer);
    };
  }, [invoke]);
  return {
    state,
    choice,
    missing,
    choose: (side, id) => setChoice((old) => ({ ...old, [side]: id })),
    saved: () => setMissing(false),
    inputLabel: (t) => {
      const e = state.kind === 'list' ? state.lists.inputs.find((x) => x.id === choice.input) : undefined;
      return e ? endpointLabel({ ...e, role: '' }, t) : '';
    },
  };
}

export function AudioView({ audio, invoke }: { audio: AudioDevices; invoke: HostInvoke | null }) {
  const { t } = useLocale();
  const toasts = useToasts();
  const [gain, setGain] = useState(() => readMicGain(readLocal(MIC_GAIN_KEY)));
  const state = audio.state;

  const save = async (): Promise<void> => {
    if (!invoke || state.kind !== 'list') return;
    const { input, output } = audio.choice;
    try {
      if (state.viaEndpoints) await invoke('softphone_set_audio_endpoints', { ...(input ? { input } : {}), ...(output ? { output } : {}) });
      else await invoke('softphone_set_audio_devices', { input: input || undefined, output: output || undefined });
      storeEndpoints({ input, output });
      audio.saved();
      toasts.success(t('softphone.settings.audio.saved'));
    } catch {
      toasts.error(t('softphone.settings.audio.saveFailed'), { retry: () => save() });
    }
  };

  let devices;
  if (state.kind === 'pending') devices = <Banner tone="info" title={t('softphone.settings.audio.pending.title')} text={t('softphone.settings.audio.pending.copy')} testId="softphone-audio-pending" />;
  else if (state.kind === 'error') devices = <Banner tone="bad" title={t('softphone.settings.audio.error.title')} text={t('softphone.settings.audio.error.copy')} testId="softphone-audio-error" />;
  else if (state.kind === 'list' && state.lists.inputs.length === 0 && state.lists.outputs.length === 0)
    devices = <Banner tone="warn" title={t('softphone.settings.audio.empty.title')} text={t('softphone.settings.audio.empty.copy')} testId="softphone-audio-empty" />;
  else if (state.kind === 'list')
    devices = (
      <form
        class="pp-form"
        data-testid="softphone-audio-form"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        {(['input', 'output'] as const).map((side) => (
          <label key={side}>
            {t(`softphone.settings.audio.${side}`)}
            <select data-testid={`softphone-audio-${side}`} value={audio.choice[side]} onChange={(e) => audio.choose(side, (e.currentTarget as HTMLSelectElement).value)}>
              {(side === 'input' ? state.lists.inputs : state.lists.outputs).map((d) => (
                <option key={d.id} value={d.id}>
                  {endpointLabel(d, t)}
                </option>
              ))}
            </select>
          </label>
        ))}
        {audio.missing ? (
          <p class="sp-note" data-testid="softphone-audio-missing">
            {t('softphone.settings.audio.unavailable')}
          </p>
        ) : null}
        <button type="submit" class="pm-btn pm-btn--primary" data-testid="softphone-audio-save">
          {t('softphone.settings.audio.save')}
        </button>
      </form>
    );

  return (
    <div class="sp-settings-body">
      {invoke ? (
        <label class="sp-slider">
          {t('sp.settings.micGain')}
          <span class="sp-slider-row">
            <input
              type="range"
              min={0}
              max={200}
              step={5}
              data-testid="softphone-settings-mic-gain"
              value={gain}
              onInput={(e) => {
                const percent = readMicGain((e.currentTarget as HTMLInputElement).value);
                setGain(percent);
                writeLocal(MIC_GAIN_KEY, String(percent));
                invoke('softphone_set_mic_gain', { percent }).catch(() => undefined);
              }}
            />
            <span>{gain}%</span>
          </span>
        </label>
      ) : null}
      {devices}
    </div>
  );
}
