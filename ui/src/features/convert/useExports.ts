// Exporting the open document: to another format, its text to a file, and
// the tables of the page on view to a spreadsheet.
import { useCallback } from "react";
import * as ipc from "../../ipc/client";
import { errorText, fileFailureText, proposedFileName } from "../../lib/format";
import { useDocuments } from "../documents/documentStore";
import type { ExportFormat } from "../ribbon/Ribbon";
import { useToast } from "../toasts/toastStore";
import { useViewer } from "../viewer/viewerStore";
import { kb, savePath } from "./savePath";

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

export function useExports() {
  const { get: docs, api } = useDocuments();
  const viewer = useViewer().get;
  const toast = useToast();
  const { setBusy } = api;

  const exportTo = useCallback(
    async (format: ExportFormat) => {
      const info = docs().docInfo;
      if (!info) return;
      const target = kExports[format];
      let path: string | null = null;
      try {
        path = await savePath(target.filter, format, proposedFileName(info.file_path, format));
        if (!path) return;
        const bytes = await target.run(path, viewer().currentPage);
        toast(format === "png" ? `Exported PNG (${kb(bytes)} KB)` : `Exported ${format.toUpperCase()} (${kb(bytes)} KB)`, "success");
      } catch (e) {
        toast(fileFailureText("Export failed", path, errorText(e)), "error");
      }
    },
    [docs, toast, viewer],
  );

  const extractText = useCallback(async () => {
    const info = docs().docInfo;
    if (!info) return;
    let path: string | null = null;
    try {
      path = await savePath("Text Files", "txt", proposedFileName(info.file_path, "txt"));
      if (!path) return;
      const bytes = await ipc.saveTextToFile(path);
      toast(`Text saved (${kb(bytes)} KB)`, "success");
    } catch (e) {
      toast(fileFailureText("Error", path, errorText(e)), "error");
    }
  }, [docs, toast]);

  const exportPageTables = useCallback(async () => {
    if (!docs().docInfo) return;
    const page = viewer().currentPage;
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
      toast(fileFailureText("Export failed", path, errorText(e)), "error");
    } finally {
      setBusy(false);
    }
  }, [docs, setBusy, toast, viewer]);

  return { exportTo, extractText, exportPageTables };
}
