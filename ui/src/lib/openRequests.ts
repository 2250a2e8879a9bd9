// The back end hands a launch request up to three times (the start-up
// answer and two events 500 ms apart); a key seen within this window is
// the same request again. The window is wide because a busy machine can
// hold the second event back for seconds, and opening a file twice is
// worse than ignoring a repeated launch of the file just opened.
export const kOpenRequestWindowMs = 5000;

// Launches of several files come close together, and their repeats mixed
// in with each other: each of the last few keys counts.
const kRememberedRequests = 8;

export interface RequestMemory {
  seen: { key: string; time: number }[];
}

// Whether the request counts as seen, and the memory to keep afterwards.
export function seenRequest(
  memory: RequestMemory | null,
  key: string,
  now: number,
): { seen: boolean; memory: RequestMemory } {
  const recent = (memory?.seen ?? []).filter((e) => now - e.time < kOpenRequestWindowMs);
  if (recent.some((e) => e.key === key)) return { seen: true, memory: { seen: recent } };
  return { seen: false, memory: { seen: [...recent, { key, time: now }].slice(-kRememberedRequests) } };
}

// The memory once the request `key` has been handled: its window runs from
// now, so a slow open does not let the next announcement open it again.
export function handledRequest(memory: RequestMemory | null, key: string, now: number): RequestMemory {
  const rest = (memory?.seen ?? []).filter((e) => e.key !== key);
  return { seen: [...rest, { key, time: now }].slice(-kRememberedRequests) };
}
