// The handles the page's text lists give their records. An edit sends the
// handle of what it changes; the back end refuses one read before the page
// last changed ("stale"), as the lists of an edit just made still are
// until they are read again. The edit is then sent once more for the same
// record as the page reads now: the same text at the same place.
import { errorCode } from "../../lib/format";

interface Placed {
  text: string;
  x: number;
  y: number;
}

export const isStaleHandle = (e: unknown) => errorCode(e) === "stale";

// The nearest record of the same text within half a point: text drawn
// twice a fraction of a point apart (fake bold) gives two, and an
// unchanged record reads at exactly its old place.
export function sameRecord<T extends Placed>(list: T[], item: Placed): T | undefined {
  let best: T | undefined;
  let bestDistance = 0.5;
  for (const r of list) {
    const d = Math.max(Math.abs(r.x - item.x), Math.abs(r.y - item.y));
    if (r.text === item.text && d < bestDistance) {
      best = r;
      bestDistance = d;
    }
  }
  return best;
}

// Runs `send` for `item`; when its handle is refused as stale, reads the
// list again (`reread`) and sends once more for the same record, if the
// page still has it. The refusal stands when it has not.
export async function withFreshHandle<T extends Placed, R>(
  item: T,
  send: (item: T) => Promise<R>,
  reread: () => Promise<T[]>,
): Promise<R> {
  try {
    return await send(item);
  } catch (e) {
    if (!isStaleHandle(e)) throw e;
    const again = sameRecord(await reread(), item);
    if (!again) throw e;
    return await send(again);
  }
}
