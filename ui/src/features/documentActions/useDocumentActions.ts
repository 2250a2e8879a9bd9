// The root's document actions: exports, text and table extraction,
// flattening, optimising, page marks from their dialogs, review packages
// and scans.
import { useCallback } from "react";
import * as ipc from "../../ipc/client";
import type { DocInfo, OptimizeReport } from "../../ipc/types";
import { errorText, fileNameOf, proposedFileName, signaturesRemovedText, withSignatureConsent } from "../../lib/format";
import type { ExportFormat } from "../ribbon/Ribbon";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

export interface DocumentActionDeps {
  latest: () => { docInfo: DocInfo | null; currentPage: number };
  refreshDocument: () => Promise<DocInfo>;
  installSummary: (info: DocInfo) => void;
  addRecentFile: (path: string, name: string) => Promise<void>;
  readUndoFlags: () => Promise<void>;
  setBusy: (on: boolean) => void;
  toast: ToastFn;
}

const kExports: Record<ExportFormat, { filter: string; run: (path: string, page: number) => Promise<number> }> = {
  docx: { filter: "Word Document", run: (p) => ipc.convertToDocx(p) },
  xlsx: { filter: "Excel Spreadsheet", run: (p) => ipc.convertToXlsx(p) },
  pptx: { filter: "PowerPoint", run: (p) => ipc.convertToPptx(p) },
  html: { filter: "HTML", run: (p) => ipc.convertToHtml(p) },
  png: { filter: "PNG Image", run: (p, page) => ipc.savePageAsPng(page, p) },
  txt: { filter: "Text File", run: (p) => ipc.convertToTxt(p) },
  md: { filter: "Markdown", run: (p) => ipc.convertToMarkdown(p) },
  csv: { filter: "CSV", run: (p) => ipc.convertToCsv(p) },
  rtf: { filter: "Rich Text", run: (p) => ipc.convertToRtf(p) },
  json: { filter: "JSON", run: (p) => ipc.convertToJson(p) },
  ofd: { filter: "OFD Document", run: (p) => ipc.convertToOfd(p) },
};

const kb = (bytes: number) => (bytes / 1024).toFixed(1);

function sizeText(bytes: number): string {
  return bytes > 1024 * 1024 ? `${(bytes / (1024 * 1024)).toFixed(1)} MB` : `${(bytes / 1024).toFixed(0)} KB`;
}

export function optimizeText(r: OptimizeReport): string {
  const percent = r.original_size > 0 ? (((r.original_size - r.optimized_size) / r.original_size) * 100).toFixed(1) : "0";
  const parts: string[] = [];
  if (r.objects_removed > 0) parts.push(`${r.objects_removed} objects removed`);
  if (r.streams_recompressed > 0) parts.push(`${r.streams_recompressed} streams compressed`);
  if (r.duplicates_merged > 0) parts.push(`${r.duplicates_merged} duplicates merged`);
  if (r.images_downsampled > 0) parts.push(`${r.images_downsampled} images downsampled`);
  if (r.signatures_removed) parts.push(signaturesRemovedText(r.signatures_removed));
  return `Optimized: ${sizeText(r.original_size)} → ${sizeText(r.optimized_size)} (${percent}% reduction). ${parts.join(", ")}.`;
}

// Exactly these members of the Header & Footer dialog's record are sent.
const kHeaderFooterKeys = [
  "headerLeft", "headerCenter", "headerRight", "footerLeft", "footerCenter", "footerRight", "fontSize", "fontName",
  "color", "marginTop", "marginBottom", "marginLeft", "marginRight", "startPageNumber", "pageRange", "customPages",
];

async function savePath(filter: string, ext: string, defaultPath: string): Promise<string | null> {
  return ipc.firstDialogPath(await ipc.saveDialog({ filters: [{ name: filter, extensions: [ext] }], defaultPath }));
}

export function useDocumentActions(d: DocumentActionDeps) {
  const { latest, refreshDocument, installSummary, addRecentFile, readUndoFlags, setBusy, toast } = d;

  const exportTo = useCallback(
    async (format: ExportFormat) => {
      const info = latest().docInfo;
      if (!info) return;
      const spec = kExports[format];
      try {
        const path = await savePath(spec.filter, format, proposedFileName(info.file_path, format));
        if (!path) return;
        const bytes = await spec.run(path, latest().currentPage);
        toast(format === "png" ? `Exported PNG (${kb(bytes)} KB)` : `Exported ${format.toUpperCase()} (${kb(bytes)} KB)`, "success");
      } catch (e) {
        toast(`Export failed: ${errorText(e)}`, "error");
      }
    },
    [latest, toast],
  );

  const extractText = useCallback(async () => {
    const info = latest().docInfo;
    if (!info) return;
    try {
      const path = await savePath("Text Files", "txt", proposedFileName(info.file_path, "txt"));
      if (!path) return;
      const bytes = await ipc.saveTextToFile(path);
      toast(`Text saved (${kb(bytes)} KB)`, "success");
    } catch (e) {
      toast(`Error: ${errorText(e)}`, "error");
    }
  }, [latest, toast]);

  const exportPageTables = useCallback(async () => {
    if (!latest().docInfo) return;
    const page = latest().currentPage;
    let path: string | null;
    try {
      path = await savePath("Excel", "xlsx", `Page ${page + 1} Tables.xlsx`);
    } catch (e) {
      toast(errorText(e), "error");
      return;
    }
    if (!path) return;
    setBusy(true);
    try {
      const n = await ipc.exportPageTables(page, path);
      if (n > 0) toast(`Exported tables from page ${page + 1}`, "success");
      else toast("No tables exported", "info");
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      setBusy(false);
    }
  }, [latest, setBusy, toast]);

  const flatten = useCallback(async () => {
    setBusy(true);
    try {
      const r = await withSignatureConsent((consent) => ipc.flattenPdf(consent));
      if (r === undefined) return;
      const removed = signaturesRemovedText(r.signatures_removed);
      toast(`Flattened ${r.annotations} annotation(s) and ${r.forms} form field(s)${removed ? `; ${removed}` : ""}`, "success");
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      setBusy(false);
    }
  }, [setBusy, toast]);

  // The Optimize PDF dialog's report.
  const optimize = useCallback(
    async (targetDpi: number) => {
      if (!latest().docInfo) return;
      setBusy(true);
      try {
        const report = await withSignatureConsent((consent) => ipc.optimizePdf(targetDpi, consent));
        if (report === undefined) {
          setBusy(false);
          return;
        }
        await refreshDocument();
        setBusy(false);
        toast(optimizeText(report), "success");
      } catch (e) {
        setBusy(false);
        toast(`Error: ${errorText(e)}`, "error");
      }
    },
    [latest, refreshDocument, setBusy, toast],
  );

  const exportReview = useCallback(async () => {
    try {
      const path = await savePath("Review package", "json", "review-package.json");
      if (!path) return;
      const n = await ipc.saveReviewPackage(path);
      toast(`Exported ${n} annotation(s) for shared review.`, "success");
    } catch (e) {
      toast(errorText(e), "error");
    }
  }, [toast]);

  const importReview = useCallback(async () => {
    let answer: unknown;
    try {
      answer = await ipc.openDialog({ multiple: false, filters: [{ name: "Review package", extensions: ["json"] }] });
    } catch (e) {
      toast(errorText(e), "error");
      return;
    }
    if (typeof answer !== "string" || !answer) return;
    const path = answer;
    setBusy(true);
    try {
      const n = await ipc.loadReviewPackage(path, true, false);
      toast(`Imported ${n} annotation(s) from review package.`, "success");
    } catch (e) {
      const text = errorText(e);
      if (!text.includes("fingerprint mismatch")) {
        toast(text, "error");
      } else if (window.confirm(`${text}\n\nImport anyway? Annotations may not align with this document.`)) {
        try {
          const n = await ipc.loadReviewPackage(path, true, true);
          toast(`Imported ${n} annotation(s) (fingerprint override).`, "info");
        } catch (e2) {
          toast(errorText(e2), "error");
        }
      }
    } finally {
      setBusy(false);
    }
  }, [setBusy, toast]);

  const scanFromDevice = useCallback(async () => {
    let scanners;
    try {
      scanners = await ipc.listScanners();
    } catch (e) {
      toast(errorText(e), "error");
      return;
    }
    if (!Array.isArray(scanners) || scanners.length === 0) {
      toast("No scanner found. Install the scanner's SANE driver and check that it is connected and switched on.", "error");
      return;
    }
    setBusy(true);
    try {
      const r = await ipc.scanFromDevice(scanners[0].id);
      if (r.pdf_path) {
        installSummary(await ipc.getDocInfo());
        await addRecentFile(r.pdf_path, fileNameOf(r.pdf_path) || "Scanned Document.pdf");
      }
      toast(r.message, r.pdf_path ? "success" : "info");
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      setBusy(false);
    }
  }, [addRecentFile, installSummary, setBusy, toast]);

  const importScans = useCallback(async () => {
    const start = await ipc.scanTempDir().catch(() => undefined);
    let answer;
    try {
      answer = await ipc.openDialog({
        multiple: true,
        defaultPath: start,
        filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "tif", "tiff", "webp"] }],
      });
    } catch (e) {
      toast(errorText(e), "error");
      return;
    }
    const paths = Array.isArray(answer) ? answer : typeof answer === "string" && answer ? [answer] : [];
    if (paths.length === 0) return;
    setBusy(true);
    try {
      const out = await ipc.importScansAsPdf(paths);
      installSummary(await ipc.getDocInfo());
      toast(`Imported ${paths.length} scan(s) as PDF`, "success");
      if (out) await addRecentFile(out, fileNameOf(out) || "Scanned Document.pdf");
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      setBusy(false);
    }
  }, [addRecentFile, installSummary, setBusy, toast]);

  // The Add Text Watermark dialog's report; parameters pass unchanged.
  const watermark = useCallback(
    async (params: Record<string, unknown>) => {
      if (!latest().docInfo) return false;
      setBusy(true);
      try {
        await ipc.addWatermark(params);
        await refreshDocument();
        toast("Watermark applied successfully", "success");
        return true;
      } catch (e) {
        toast(`Error applying watermark: ${errorText(e)}`, "error");
        return false;
      } finally {
        setBusy(false);
      }
    },
    [latest, refreshDocument, setBusy, toast],
  );

  const headerFooter = useCallback(
    async (record: Record<string, unknown>) => {
      if (!latest().docInfo) return false;
      setBusy(true);
      try {
        const config: Record<string, unknown> = {};
        for (const k of kHeaderFooterKeys) config[k] = record[k];
        await ipc.addHeaderFooter(config);
        await refreshDocument();
        await readUndoFlags();
        toast("Headers & footers applied successfully", "success");
        return true;
      } catch (e) {
        toast(`Error applying headers & footers: ${errorText(e)}`, "error");
        return false;
      } finally {
        setBusy(false);
      }
    },
    [latest, readUndoFlags, refreshDocument, setBusy, toast],
  );

  const removeHeaderFooter = useCallback(async () => {
    setBusy(true);
    try {
      await ipc.removeHeaderFooter();
      await refreshDocument();
      await readUndoFlags();
      toast("Headers and footers removed", "success");
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      setBusy(false);
    }
  }, [readUndoFlags, refreshDocument, setBusy, toast]);

  return {
    exportTo,
    extractText,
    exportPageTables,
    flatten,
    optimize,
    exportReview,
    importReview,
    scanFromDevice,
    importScans,
    watermark,
    headerFooter,
    removeHeaderFooter,
  };
}
