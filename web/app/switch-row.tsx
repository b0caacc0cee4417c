// A labelled on/off switch, one row of a settings list. Its rules stay in more/settings.css with
// those of the rows the call-handling lists draw by hand.
export function SwitchRow(props: { label: string; sub?: string; testId: string; checked: boolean; disabled?: boolean; onChange(checked: boolean): void }) {
  return (
    <label class={props.disabled ? 'sp-switchrow sp-switchrow--disabled' : 'sp-switchrow'}>
      <span class="sp-switchrow-text">
        <span>{props.label}</span>
        {props.sub ? <span class="sp-switchrow-sub">{props.sub}</span> : null}
      </span>
      <span class="sp-switch-track">
        <input type="checkbox" role="switch" data-testid={props.testId} checked={props.checked} disabled={props.disabled} onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)} />
      </span>
    </label>
  );
}
