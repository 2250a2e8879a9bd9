// The controls of Edit Object ("text"): paragraph or line editing, how an
// edit fits, and the staged edits waiting; and, on a page with no text to
// edit, the offer to recognise it.
import { useState } from "react";
import { errorText } from "../../lib/format";
import type { FitMode } from "./textEditStore";
import { ocrPageForEditing } from "./textEditIpc";

type Toast = (text: string, type?: "info" | "success" | "error") => void;

export type EditMode = "paragraph" | "line";

const button = (active: boolean) => `rounded px-2 py-0.5 ${active ? "bg-blue-600 text-white" : "bg-slate-100 text-slate-700"}`;

export function TextEditControls({
  inViewer,
  editMode,
  onEditMode,
  fitMode,
  onFitMode,
  stagedCount,
  onCommit,
}: {
  // Shown in the corner of the viewer rather than over the page.
  inViewer: boolean;
  editMode: EditMode;
  onEditMode: (mode: EditMode) => void;
  fitMode: FitMode;
  onFitMode: (mode: FitMode) => void;
  stagedCount: number;
  onCommit: () => void;
}) {
  return (
    <div className={`${inViewer ? "" : "absolute right-1 top-1 "}flex items-center gap-1 rounded bg-white/95 px-2 py-1 text-xs shadow`}
      style={{ zIndex: 50 }} data-testid="text-edit-controls" onMouseDown={(e) => e.stopPropagation()}>
      <span>Edit:</span>
      <button type="button" className={button(editMode === "paragraph")} title="Click a paragraph to edit and reflow the whole block"
        onClick={() => onEditMode("paragraph")}>Paragraph</button>
      <button type="button" className={button(editMode === "line")} title="Double-click a line to edit it in place"
        onClick={() => onEditMode("line")}>Line</button>
      <span className="ml-2">Fit:</span>
      <button type="button" className={button(fitMode === "lineLock")} title="Fit: keep surrounding content in place (squeeze/clip to the original area)"
        onClick={() => onFitMode("lineLock")}>Fit</button>
      <button type="button" className={button(fitMode === "reflow")} title="Reflow: wrap text and push subsequent content down to make room"
        onClick={() => onFitMode("reflow")}>Reflow</button>
      {stagedCount > 0 ? (
        <>
          <span className="ml-2 rounded bg-amber-100 px-1.5 text-amber-800">{stagedCount} pending</span>
          <button type="button" className="rounded bg-amber-500 px-2 py-0.5 text-white" onClick={onCommit}>Commit</button>
        </>
      ) : null}
    </div>
  );
}

export function ScannedPageNotice({ pageIndex, onToast }: { pageIndex: number; onToast: Toast }) {
  const [ocrRunning, setOcrRunning] = useState(false);
  return (
    <div className="absolute left-1/2 top-2 -translate-x-1/2 rounded bg-white/95 px-3 py-2 text-center text-xs shadow" style={{ zIndex: 50 }}
      onMouseDown={(e) => e.stopPropagation()}>
      <div className="font-semibold">This page appears to be scanned</div>
      <div>Run OCR to recognize text and enable editing</div>
      <button type="button" disabled={ocrRunning} className="mt-1 rounded bg-blue-600 px-2 py-0.5 text-white disabled:opacity-50"
        onClick={() => {
          setOcrRunning(true);
          ocrPageForEditing(pageIndex)
            .then((n) => onToast(`OCR complete — ${n} text regions detected`, "success"))
            .catch((e: unknown) => onToast(`OCR failed: ${errorText(e)}`, "error"))
            .finally(() => setOcrRunning(false));
        }}>{ocrRunning ? "Running OCR..." : "Make Editable"}</button>
    </div>
  );
}
