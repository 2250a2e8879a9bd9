// Whether opening failed because the file is no longer there; such a file
// leaves the recent list. The one place that reads the kind of an open
// error.
import { isMissingFileError } from "../../lib/format";

export function openFailedForMissingFile(errorText: string): boolean {
  return isMissingFileError(errorText);
}
