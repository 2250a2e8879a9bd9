// The four optimisation and check dialogs as the root shows them: which is
// open, its openers, and the elements to render while a document is open.
import { useState, type ReactNode } from "react";
import { AccessibilityDialog } from "./AccessibilityDialog";
import { CompressDialog } from "./CompressDialog";
import { OptimizeDialog } from "./OptimizeDialog";
import { PdfaDialog } from "./PdfaDialog";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

export function useOptimizeDialogs({
  filePath,
  toast,
  optimize,
}: {
  filePath: string | null;
  toast: ToastFn;
  optimize: (targetDpi: number) => Promise<void> | void;
}) {
  const [open, setOpen] = useState<"compress" | "optimize" | "pdfa" | null>(null);
  const [accessibilityOpen, setAccessibilityOpen] = useState(false);
  const close = () => setOpen(null);

  const elements: ReactNode = (
    <>
      {open === "compress" ? <CompressDialog filePath={filePath} onClose={close} toast={toast} /> : null}
      {open === "optimize" ? (
        <OptimizeDialog
          onClose={close}
          onOptimize={(dpi) => {
            close();
            void optimize(dpi ?? 0);
          }}
        />
      ) : null}
      {open === "pdfa" ? <PdfaDialog onClose={close} toast={toast} /> : null}
      <AccessibilityDialog open={accessibilityOpen} onClose={() => setAccessibilityOpen(false)} onToast={toast} />
    </>
  );

  return {
    openCompress: () => setOpen("compress"),
    openOptimize: () => setOpen("optimize"),
    openPdfa: () => setOpen("pdfa"),
    openAccessibility: () => setAccessibilityOpen(true),
    elements,
  };
}
