// The in-call Audio sheet: the sound outputs and microphones as two radio groups.
import { useEffect, useState } from 'preact/hooks';
import { Sheet } from '../app/sheet';
import { useLocale } from '../app/locale-context';
import { endpointLabel, type AudioEndpoint, type StoredEndpoints } from '../app/audio-devices';
import { loadRoute, startChoice, switchRoute, type RouteBridge, type RouteList } from './audio-route';

type Side = 'input' | 'output';

function RouteGroup(props: { side: Side; label: string; list: AudioEndpoint[]; chosen: string; onChoose: (id: string) => void }) {
  const { t } = useLocale();
  return (
    <fieldset class="sp-route-group" role="radiogroup" aria-label={props.label} data-testid={`softphone-route-${props.side}`}>
      <legend class="sp-route-legend">{props.label}</legend>
      {props.list.map((e) => (
        <label key={e.id} class="pm-menu-row sp-route-item" data-testid="softphone-route-item" data-id={e.id} data-chosen={e.id === props.chosen ? 'true' : 'false'}>
          <input type="radio" name={`sp-route-${props.side}`} checked={e.id === props.chosen} onChange={() => props.onChoose(e.id)} />
          <span class="sp-route-name">{endpointLabel(e, t)}</span>
          {e.id === props.chosen ? <span aria-hidden="true" class="sp-picker-check">✓</span> : null}
        </label>
      ))}
    </fieldset>
  );
}

export function AudioRouteSheet(props: { bridge: RouteBridge | null; onClose: () => void }) {
  const { t } = useLocale();
  const [route, setRoute] = useState<RouteList | null>(null);
  const [choice, setChoice] = useState<StoredEndpoints>({ input: '', output: '' });
  const [failed, setFailed] = useState(false);
  const bridge = props.bridge;

  useEffect(() => {
    let alive = true;
    const load = bridge ? loadRoute(bridge) : Promise.resolve<RouteList>({ lists: { inputs: [], outputs: [] }, viaEndpoints: false, failed: true });
    void load.then((r) => {
      if (!alive) return;
      setRoute(r);
      setChoice(startChoice(r.lists));
      setFailed(r.failed);
    });
    return () => {
      alive = false;
    };
  }, [bridge]);

  const choose = (side: Side, id: string) => {
    if (!bridge || !route) return;
    const before = choice;
    const next = { ...choice, [side]: id };
    setChoice(next);
    setFailed(false);
    void switchRoute(bridge, route.viaEndpoints, next).then((ok) => {
      if (ok) return;
      setChoice(before);
      setFailed(true);
    });
  };

  const lists = route?.lists;
  return (
    <Sheet title={t('sp.route.title')} testId="softphone-route-sheet" onClose={props.onClose}>
      {!lists ? (
        <p class="sp-empty" role="status" data-testid="softphone-route-loading">
          {t('sp.route.loading')}
        </p>
      ) : lists.inputs.length === 0 && lists.outputs.length === 0 ? (
        <p class="sp-empty" data-testid="softphone-route-none">
          {t('sp.route.none')}
        </p>
      ) : (
        <>
          {lists.outputs.length > 0 ? <RouteGroup side="output" label={t('sp.route.output')} list={lists.outputs} chosen={choice.output} onChoose={(id) => choose('output', id)} /> : null}
          {lists.inputs.length > 0 ? <RouteGroup side="input" label={t('sp.route.input')} list={lists.inputs} chosen={choice.input} onChoose={(id) => choose('input', id)} /> : null}
        </>
      )}
      {failed ? (
        <p class="sp-route-failed" role="alert" data-testid="softphone-route-failed">
          {t('sp.route.failed')}
        </p>
      ) : null}
    </Sheet>
  );
}
