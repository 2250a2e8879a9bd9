// Committing staged line edits, of one page or of all: one call a page,
// then one toast for the whole commit. Saves wait for it, and the text
// layer commits when the page turns or the tool is put down.
import { useCallback } from "react";
import { errorText } from "../../lib/format";
import { useToast } from "../toasts/toastStore";
import { useTextEdit, type StagedLine } from "./textEditStore";
import { commitLineEdits } from "./textEditIpc";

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
          const n = await commitLineEdits(
            p,
            entries.map(([, e]) => ({
              old_text: e.line.text,
              new_text: e.newText,
              font_name: e.line.font_name ?? "F1",
              font_size: e.line.raw_font_size ?? e.line.font_size,
              raw_x: e.line.raw_x ?? e.line.x,
              raw_y: e.line.raw_y ?? e.line.y,
              color: e.line.color ?? [0, 0, 0],
              display_x: e.line.x,
              display_y: e.line.y,
              display_w: e.line.width,
              display_h: e.line.height,
            })),
            fitMode,
          );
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
