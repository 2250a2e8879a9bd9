// The OCR dialog and the Batch OCR dialog as the root shows them: which is
// open, its openers, and the elements to render.
import { useState, type ReactNode } from "react";
import type { OcrProgressEvent } from "../../ipc/ocr";
import { BatchOcrDialog } from "./BatchOcrDialog";
import { OcrDialog } from "./OcrDialog";
import { useOcrRun } from "./useOcrRun";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

export function useOcrDialogs(d: {
  setBusy: (on: boolean) => void;
  setTool: (tool: string) => void;
  toast: ToastFn;
  openSettings: () => void;
}) {
  const [open, setOpen] = useState<"ocr" | "batch" | null>(null);
  const close = () => setOpen(null);
  const ocr = useOcrRun({ setBusy: d.setBusy, setTool: d.setTool, closeDialog: close, toast: d.toast });

  const elements: ReactNode = (
    <>
      {open === "ocr" ? (
        <OcrDialog
          onClose={close}
          onConfirm={(editable, enhance) => void ocr.run(editable, enhance)}
          onCancelRun={ocr.cancel}
          onOpenSettings={() => {
            close();
            d.openSettings();
          }}
          running={ocr.running}
          progress={ocr.progress as OcrProgressEvent | null}
        />
      ) : null}
      {open === "batch" ? <BatchOcrDialog onClose={close} onToast={d.toast} /> : null}
    </>
  );

  return { openOcr: () => setOpen("ocr"), openBatch: () => setOpen("batch"), elements };
}
