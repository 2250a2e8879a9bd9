// The dialogs that add pages or page marks, and the page dialogs beside
// them (split, extract, labels): which one shows, and what the root does
// when one reports back. Insert Pages, the watermark and the header and
// footer dialogs stay mounted while a document is open, so their options
// survive closing them.
import { useCallback, useState, type ReactNode } from "react";
import * as ipc from "../../ipc/client";
import type { DocInfo } from "../../ipc/types";
import type { HeaderFooterConfig, WatermarkParams } from "../../ipc/pageAdditions";
import { errorText } from "../../lib/format";
import { BatesDialog } from "./BatesDialog";
import { ExtractPagesDialog } from "./ExtractPagesDialog";
import { HeaderFooterDialog } from "./HeaderFooterDialog";
import { InsertPagesDialog } from "./InsertPagesDialog";
import { PageLabelsDialog } from "./PageLabelsDialog";
import { SplitDialog } from "./SplitDialog";
import { WatermarkDialog } from "./WatermarkDialog";

export type PageAdditionDialog = "insert" | "watermark" | "headerFooter" | "bates" | "split" | "extract" | "labels";
type ToastFn = (text: string, kind?: "info" | "success" | "error") => void;

export interface PageAdditionDeps {
  docInfo: DocInfo | null;
  currentPage: number;
  toast: ToastFn;
  setBusy: (on: boolean) => void;
  refreshDocument: () => Promise<DocInfo>;
  readUndoFlags: () => Promise<void>;
  insertPages: (kind: string, path: string, position: number, indices: number[], width?: number, height?: number) => Promise<boolean>;
  deleteExtractedPages: (indices: number[]) => Promise<void>;
}

export function usePageAdditionDialogs(d: PageAdditionDeps): {
  open: (which: PageAdditionDialog) => void;
  isOpen: boolean;
  element: ReactNode;
} {
  const { docInfo, currentPage, toast, setBusy, refreshDocument, readUndoFlags, insertPages, deleteExtractedPages } = d;
  const [shown, setShown] = useState<PageAdditionDialog | null>(null);
  const close = useCallback(() => setShown(null), []);
  const open = useCallback((which: PageAdditionDialog) => setShown(which), []);

  const watermark = async (params: WatermarkParams) => {
    setBusy(true);
    try {
      await ipc.addWatermark(params);
      close();
      await refreshDocument().catch(() => undefined);
      toast("Watermark applied successfully", "success");
    } catch (e) {
      toast(`Error applying watermark: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const headerFooter = async (config: HeaderFooterConfig) => {
    setBusy(true);
    try {
      // Exactly the sixteen fields the command reads.
      const { headerLeft, headerCenter, headerRight, footerLeft, footerCenter, footerRight, fontSize, fontName, color } = config;
      const { marginTop, marginBottom, marginLeft, marginRight, startPageNumber, pageRange, customPages } = config;
      await ipc.addHeaderFooter({
        headerLeft, headerCenter, headerRight, footerLeft, footerCenter, footerRight, fontSize, fontName, color,
        marginTop, marginBottom, marginLeft, marginRight, startPageNumber, pageRange, customPages,
      });
      close();
      await refreshDocument().catch(() => undefined);
      await readUndoFlags();
      toast("Headers & footers applied successfully", "success");
    } catch (e) {
      toast(`Error applying headers & footers: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const removeHeaderFooter = async () => {
    setBusy(true);
    try {
      await ipc.removeHeaderFooter();
      await refreshDocument().catch(() => undefined);
      await readUndoFlags();
      toast("Headers and footers removed", "success");
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      setBusy(false);
    }
  };

  if (!docInfo) return { open, isOpen: false, element: null };
  const pageCount = docInfo.page_count;
  const element = (
    <>
      <InsertPagesDialog
        isOpen={shown === "insert"}
        onClose={close}
        currentPage={currentPage}
        pageCount={pageCount}
        onConfirm={(source, path, position, indices, width, height) =>
          void insertPages(source, path, position, indices, width, height).then((ok) => {
            if (ok) close();
          })
        }
      />
      <WatermarkDialog
        isOpen={shown === "watermark"}
        onClose={close}
        currentPage={currentPage}
        pageCount={pageCount}
        onConfirm={(params) => void watermark(params)}
      />
      <HeaderFooterDialog
        isOpen={shown === "headerFooter"}
        onClose={close}
        pageCount={pageCount}
        currentPage={currentPage}
        fileName={docInfo.file_path ?? undefined}
        onApply={(config) => void headerFooter(config)}
        onRemove={() => void removeHeaderFooter()}
      />
      {shown === "bates" ? <BatesDialog onClose={close} toast={toast} /> : null}
      {shown === "split" ? <SplitDialog pageCount={pageCount} filePath={docInfo.file_path} onClose={close} toast={toast} /> : null}
      {shown === "extract" ? (
        <ExtractPagesDialog onClose={close} toast={toast} onExtractDone={(indices) => void deleteExtractedPages(indices)} />
      ) : null}
      {shown === "labels" ? <PageLabelsDialog onClose={close} onToast={toast} /> : null}
    </>
  );
  return { open, isOpen: shown !== null, element };
}
