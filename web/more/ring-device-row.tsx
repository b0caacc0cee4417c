// The Sound view's ring device: which output the ringtone plays on, the call speaker by default.
import { useEffect, useState } from 'preact/hooks';
import { readLocal, writeLocal } from '../app/local-store';
import { useToasts } from '../app/toasts';
import { useLocale } from '../app/locale-context';
import { readDeviceNames } from '../app/audio-devices';
import { RING_DEVICE_KEY } from '../app/storage-keys';
import type { HostInvoke } from '../app/host-bridge-contract';


export function RingDeviceRow({ invoke }: { invoke: HostInvoke | null }) {
  const { t } = useLocale();
  const toasts = useToasts();
  const [outputs, setOutputs] = useState<string[]>([]);
  const [choice, setChoice] = useState(() => readLocal(RING_DEVICE_KEY) ?? '');
  useEffect(() => {
    if (!invoke) return;
    let alive = true;
    void invoke('softphone_list_devices')
      .then((answer) => {
        const names = readDeviceNames(answer);
        if (alive && names?.kind === 'list') setOutputs(names.lists.outputs.map((o) => o.name));
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, [invoke]);
  // A stored device the host no longer lists still shows as chosen.
  const names = choice !== '' && !outputs.includes(choice) ? [...outputs, choice] : outputs;
  return (
    <label class="sp-field" data-testid="softphone-settings-ring-device">
      {t('softphone.settings.audio.ring')}
      <select
        value={choice}
        onChange={(e) => {
          const value = (e.currentTarget as HTMLSelectElement).value;
          writeLocal(RING_DEVICE_KEY, value === '' ? null : value);
          setChoice(value);
          toasts.success(t('softphone.sound.device.saved'));
        }}
      >
        <option value="">{t('softphone.settings.audio.ring.same')}</option>
        {names.map((name) => (
          <option key={name} value={name}>
            {name === 'default-output' ? t('softphone.settings.audio.defaultOutput') : name}
          </option>
        ))}
      </select>
    </label>
  );
}
