// Runs `work` for a burst of triggers once, and once more after it for the
// triggers that came while it ran: a long run of changes (OCR edits every
// page) is answered by two rounds, not one a change.
export function coalesced(work: () => Promise<void>): () => void {
  let running = false;
  let again = false;
  const run = async () => {
    running = true;
    try {
      do {
        again = false;
        await work().catch(() => undefined);
      } while (again);
    } finally {
      running = false;
    }
  };
  return () => {
    if (running) again = true;
    else void run();
  };
}
