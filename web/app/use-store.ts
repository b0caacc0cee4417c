// Keeps a component in step with one of the page's stores: it reads the store's value at once
// and again after every change the store announces.
import { useEffect, useState } from 'preact/hooks';

export interface Subscribable {
  subscribe(listener: () => void): () => void;
}

export function useStore<S extends Subscribable, T>(store: S, read: (store: S) => T): T {
  // Wrapped in a box so a value that is itself a function is never taken for an updater.
  const [box, setBox] = useState(() => ({ value: read(store) }));
  useEffect(() => {
    setBox({ value: read(store) });
    return store.subscribe(() => setBox({ value: read(store) }));
  }, [store]);
  return box.value;
}
