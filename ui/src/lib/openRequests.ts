// The back end hands a launch request up to three times (the start-up
// answer and two events 500 ms apart); a key seen within this window is
// the same request again. The window is wide because a busy machine can
// hold the second event back for seconds, and opening a file twice is
// worse than ignoring a repeated launch of the file just opened.
export const kOpenRequestWindowMs = 5000;

export interface RequestMemory {
  key: string;
  time: number;
}

// Whether the request counts as seen, and the memory to keep afterwards.
export function seenRequest(
  memory: RequestMemory | null,
  key: string,
  now: number,
): { seen: boolean; memory: RequestMemory } {
  if (memory && memory.key === key && now - memory.time < kOpenRequestWindowMs) return { seen: true, memory };
  return { seen: false, memory: { key, time: now } };
}
