// The Combine Files, Batch Convert and Save webpage dialogs as the root
// shows them: which is open, the combine list the root hands over, the
// openers, and the elements to render.
import { useCallback, useState, type ReactNode } from "react";
import { BatchConvertDialog } from "./BatchConvertDialog";
import { CombineFilesDialog } from "./CombineFilesDialog";
import { WebpageToPdfDialog } from "./WebpageToPdfDialog";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

export function useConvertDialogs(d: { toast: ToastFn; openByPath: (path: string) => void | Promise<unknown> }) {
  const [open, setOpen] = useState<"combine" | "batch" | "webpage" | null>(null);
  const [combineFiles, setCombineFiles] = useState<string[]>([]);
  const close = () => setOpen(null);

  const openCombine = useCallback(() => {
    setCombineFiles([]);
    setOpen("combine");
  }, []);
  // An open request with the action "combine": its files join the list,
  // shown at once.
  const combineRequest = useCallback((paths: string[]) => {
    setCombineFiles((list) => [...list, ...paths.filter((p) => !list.includes(p))]);
    setOpen("combine");
  }, []);

  const openPath = (path: string) => void Promise.resolve(d.openByPath(path));

  // Combine Files is the one that may show on the start screen too.
  const combineElement: ReactNode =
    open === "combine" ? (
      <CombineFilesDialog
        initialFiles={combineFiles}
        onClose={() => {
          close();
          setCombineFiles([]);
        }}
        toast={d.toast}
        onCombined={openPath}
      />
    ) : null;
  const documentElements: ReactNode = (
    <>
      {open === "batch" ? <BatchConvertDialog onClose={close} toast={d.toast} /> : null}
      {open === "webpage" ? <WebpageToPdfDialog onClose={close} toast={d.toast} onSaved={openPath} /> : null}
    </>
  );

  return {
    openCombine,
    combineRequest,
    openBatch: () => setOpen("batch"),
    openWebpage: () => setOpen("webpage"),
    isOpen: open !== null,
    combineElement,
    documentElements,
  };
}
