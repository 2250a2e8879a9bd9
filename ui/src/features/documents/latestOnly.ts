// Requests of one kind whose answers may come back out of order: only the
// answer to the latest request is applied, so an older one that arrives
// late cannot bring back what a newer one removed.
export function latestOnly<T>() {
  let asked = 0;
  return async (ask: () => Promise<T>, apply: (answer: T) => void): Promise<void> => {
    const mine = ++asked;
    const answer = await ask();
    if (mine === asked) apply(answer);
  };
}
