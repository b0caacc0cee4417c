// Keys of a radio group with one tab stop: the arrows move the choice and wrap around, Home and
// End jump to the ends; the chosen option takes the focus.

/** The option index a key moves to from `at` among `count` options; null for any other key. */
export function radioKeyTarget(key: string, at: number, count: number): number | null {
  if (count <= 0) return null;
  const step = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: count - 1 }[key];
  return step === undefined ? null : (step + count) % count;
}

/** Handles a keydown on the group: chooses the option it moves to and focuses its `[attr="id"]` element. */
export function onRadioKey<T extends string>(event: KeyboardEvent, ids: readonly T[], current: T, attr: string, choose: (id: T) => void): void {
  const next = radioKeyTarget(event.key, ids.indexOf(current), ids.length);
  const id = next === null ? undefined : ids[next];
  if (id === undefined) return;
  event.preventDefault();
  choose(id);
  (event.currentTarget as HTMLElement).querySelector<HTMLElement>(`[${attr}="${id}"]`)?.focus();
}
