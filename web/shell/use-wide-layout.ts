// Whether the main window is wide enough for a list and a detail side by side.
import { useEffect, useState } from 'preact/hooks';

const WIDE = '(min-width: 760px)';

export function useWideLayout(): boolean {
  const query = typeof matchMedia === 'function' ? matchMedia(WIDE) : null;
  const [wide, setWide] = useState(query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const changed = () => setWide(query.matches);
    changed();
    query.addEventListener('change', changed);
    return () => query.removeEventListener('change', changed);
  }, []);
  return wide;
}
