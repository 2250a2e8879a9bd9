// Waits shared by the end-to-end runs: each is for a state the page reaches
// or a thing it makes, within a deadline, never for a length of time.

// How long a step may wait for what it expects, on a loaded machine too.
export const kTimeout = 60000;

// The page has run the work queued before this call: a task posted behind
// it, after two animation frames so that the effects of a render ran too.
export async function pageTurn(page) {
  await page.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve();
            channel.port2.postMessage(null);
          }),
        ),
      ),
  );
}

// Polls `probe` until it gives a truthy value, within `timeout` ms: for what
// the page does not announce, such as the content of a file on disk. A probe
// that throws has not seen it yet. `what` (or what it gives, when it is a
// function) says what did not come; `fail` reports it and throws.
export async function pollUntil(probe, what, fail, timeout = kTimeout) {
  const end = Date.now() + timeout;
  let last = "";
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      last = `: ${e.message ?? e}`;
    }
    if (Date.now() > end) fail(`${typeof what === "function" ? what() : what} within ${(timeout / 1000).toFixed(0)} s${last}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
