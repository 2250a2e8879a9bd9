// Whether opening failed because the file is no longer there; such a file
// leaves the recent list. The one place that reads the kind of an open
// error: its code, given the caught error itself.
import { isMissingFileError } from "../../lib/format";

export function openFailedForMissingFile(error: unknown): boolean {
  return isMissingFileError(error);
}
