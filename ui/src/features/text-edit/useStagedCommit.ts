// Committing staged line edits, of one page or of all: one call a page,
// then one toast for the whole commit. Saves wait for it, and the text
// layer commits when the page turns or the tool is put down.
import { useCallback } from "react";
import { errorText } from "../../lib/format";
import { useToast } from "../toasts/toastStore";
import { useTextEdit, type StagedLine } from "./textEditStore";
import { commitLineEdits, getTextLines, type LineEditPayload, type TextLine } from "./textEditIpc";
import { isStaleHandle, sameRecord } from "./textHandles";

const payload = (e: StagedLine, line: TextLine): LineEditPayload => ({
  old_text: line.text,
  new_text: e.newText,
  font_name: line.font_name ?? "F1",
  font_size: line.raw_font_size ?? line.font_size,
  raw_x: line.raw_x ?? line.x,
  raw_y: line.raw_y ?? line.y,
  color: line.color ?? [0, 0, 0],
  display_x: line.x,
  display_y: line.y,
  display_w: line.width,
  display_h: line.height,
  line_id: line.id ?? null,
});

// The staged line as the page's lines read now, with its new handle; when
// the page no longer has it, the edit names its line by its old place only.
const sameLine = (lines: TextLine[], line: TextLine): TextLine => sameRecord(lines, line) ?? { ...line, id: "" };

// One page's edits. Staged lines keep the handles they were read with; when
// the page has changed since (another edit, undo), the lines are read again
// and the edits sent once more with the handles of now.
async function commitPage(page: number, entries: [string, StagedLine][], fitMode: string | null) {
  try {
    return await commitLineEdits(page, entries.map(([, e]) => payload(e, e.line)), fitMode);
  } catch (e) {
    if (!isStaleHandle(e)) throw e;
    const lines = await getTextLines(page);
    const edits = entries.map(([, e]) => {
      const line = sameLine(lines, e.line);
      return { ...payload(e, line), line_id: line.id || null };
    });
    return await commitLineEdits(page, edits, fitMode);
  }
}

export function useStagedCommit() {
  const { get, api } = useTextEdit();
  const toast = useToast();
  return useCallback(
    async (page?: number) => {
      const { staged, fitMode } = get();
      const chosen = [...staged.entries()].filter(([, e]) => page === undefined || e.pageIndex === page);
      if (chosen.length === 0) return;
      const byPage = new Map<number, [string, StagedLine][]>();
      for (const entry of chosen) byPage.set(entry[1].pageIndex, [...(byPage.get(entry[1].pageIndex) ?? []), entry]);
      let applied = 0;
      const failed: [string, StagedLine][] = [];
      let error: string | null = null;
      for (const [p, entries] of byPage) {
        try {
          const n = await commitPage(p, entries, fitMode);
          if (n > 0) applied += n;
          else failed.push(...entries);
        } catch (e) {
          error = errorText(e);
          failed.push(...entries);
        }
      }
      api.committed(
        chosen.map(([key]) => key),
        failed,
      );
      if (error) toast(`Commit failed: ${error}`, "error");
      else if (failed.length > 0 && applied === 0)
        toast("Could not apply edits — text may have changed. Try re-entering edit mode.", "error");
      else if (failed.length > 0) toast(`Committed ${applied} edit(s); ${failed.length} could not be applied`, "info");
      else toast(`Committed ${applied} edit(s)`, "success");
    },
    [api, get, toast],
  );
}
