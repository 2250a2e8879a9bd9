// Requests from outside to open files (the command line, a second launch,
// the file manager): open, convert then open, or combine. The back end
// announces a request more than once; a repeat is dropped.
import { useCallback, useRef } from "react";
import { handledRequest, seenRequest, type RequestMemory } from "../../lib/openRequests";
import { useDocumentFlows } from "./DocumentFlows";

export function useOpenRequests(combineRequest: (paths: string[]) => void) {
  const { openByPath, convertPaths } = useDocumentFlows();
  const openMemory = useRef<RequestMemory | null>(null);
  const openInFlight = useRef<string | null>(null);

  return useCallback(
    (request: unknown) => {
      const r = request as { action?: unknown; paths?: unknown } | null;
      if (!r || !Array.isArray(r.paths) || r.paths.length === 0) return;
      const paths = r.paths.filter((p): p is string => typeof p === "string");
      if (paths.length === 0) return;
      const action = typeof r.action === "string" ? r.action : "open";
      if (action === "combine") {
        combineRequest(paths);
        return;
      }
      const key = action === "convert" ? paths.join("|") : paths[0];
      // A repeat that arrives while the request is still being handled is
      // the same request, however long the handling takes.
      if (openInFlight.current === key) return;
      const { seen, memory } = seenRequest(openMemory.current, key, Date.now());
      openMemory.current = memory;
      if (seen) return;
      openInFlight.current = key;
      const done = () => {
        openInFlight.current = null;
        openMemory.current = handledRequest(openMemory.current, key, Date.now());
      };
      const work = action === "convert" ? convertPaths(paths) : openByPath(paths[0]);
      void Promise.resolve(work).finally(done);
    },
    [combineRequest, convertPaths, openByPath],
  );
}
