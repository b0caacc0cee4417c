// Tells the core when the browser's online state really changes, while the predicate allows.
export type NetworkWord = 'online' | 'offline';

export function installNetworkWatcher(
  predicate: () => boolean,
  onNetworkChange: (from: NetworkWord, to: NetworkWord) => Promise<unknown> | unknown,
  win: Pick<Window, 'addEventListener' | 'removeEventListener'> = window,
  isOnline: () => boolean = () => navigator.onLine,
): () => void {
  let last: NetworkWord = isOnline() ? 'online' : 'offline';
  const check = (to: NetworkWord) => () => {
    if (to === last) return;
    const from = last;
    last = to;
    if (!predicate()) return;
    try {
      void Promise.resolve(onNetworkChange(from, to)).catch(() => {});
    } catch {
      // The core's answer does not matter here.
    }
  };
  const online = check('online');
  const offline = check('offline');
  win.addEventListener('online', online);
  win.addEventListener('offline', offline);
  return () => {
    win.removeEventListener('online', online);
    win.removeEventListener('offline', offline);
  };
}
