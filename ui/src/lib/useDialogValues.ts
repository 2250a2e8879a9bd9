// What a dialog that edits a set of values does around them: it loads them
// once when it opens, and saves them all with one click that cannot run twice.
import { useEffect, useRef, useState } from "react";

// Runs `load` once and hands its answer to `apply` while the dialog is open;
// the answer is true once the load has settled, answered or failed.
export function useLoadOnce<T>(load: () => Promise<T>, apply: (value: T) => void): boolean {
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    let alive = true;
    load()
      .then((value) => {
        if (alive) apply(value);
      })
      .catch(() => undefined)
      .finally(() => {
        if (alive) setLoaded(true);
      });
    return () => {
      alive = false;
    };
    // Loads once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return loaded;
}

// `save` runs `work` unless a run is under way. A run that succeeds stays
// busy (the dialog closes); one that fails hands its error to `failed` and
// lets the user try again.
export function useSaveOnce(work: () => Promise<void>, failed: (e: unknown) => void) {
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const save = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await work();
    } catch (e) {
      failed(e);
      busyRef.current = false;
      setBusy(false);
    }
  };
  return { busy, save };
}
