// Running OCR over the open document with progress from the back end's
// "ocr-progress" events.
import { useCallback, useState } from "react";
import * as ipc from "../../ipc/client";
import type { OcrProgress } from "../../ipc/types";
import { errorText } from "../../lib/format";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

export function useOcrRun(d: {
  setBusy: (on: boolean) => void;
  setTool: (tool: string) => void;
  closeDialog: () => void;
  toast: ToastFn;
}) {
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<OcrProgress | null>(null);
  const { setBusy, setTool, closeDialog, toast } = d;
  const run = useCallback(
    async (editable: boolean, enhance = true) => {
      setRunning(true);
      setBusy(true);
      const stop = ipc.listen("ocr-progress", (payload) => setProgress(payload as OcrProgress));
      try {
        const r = await ipc.ocrDocument(editable, enhance);
        toast(
          editable
            ? `OCR added ${r.total_regions} editable text region(s) across ${r.page_count} page(s). Use the Text tool to edit.`
            : `OCR added ${r.total_regions} searchable text region(s). Use Find (Ctrl+F) to search.`,
          "success",
        );
        closeDialog();
        if (editable) setTool("text");
      } catch (e) {
        const text = errorText(e);
        if (text.includes("cancelled")) toast("OCR cancelled", "info");
        else toast(text, "error");
      } finally {
        stop();
        setRunning(false);
        setProgress(null);
        setBusy(false);
      }
    },
    [closeDialog, setBusy, setTool, toast],
  );
  const cancel = useCallback(() => void ipc.cancelOcr().catch(() => undefined), []);
  return { running, progress, run, cancel };
}
