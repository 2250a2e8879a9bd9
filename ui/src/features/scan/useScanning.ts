// Scans as documents: a page from the first scanner found, or image files
// of earlier scans, opened as a new PDF.
import { useCallback } from "react";
import * as ipc from "../../ipc/client";
import { errorText, fileNameOf } from "../../lib/format";
import { useDocumentFlows } from "../documents/DocumentFlows";
import { useDocuments } from "../documents/documentStore";
import { useToast } from "../toasts/toastStore";

export function useScanning() {
  const { setBusy } = useDocuments().api;
  const { installSummary, addRecentAndRefresh: addRecentFile } = useDocumentFlows();
  const toast = useToast();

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
        installSummary(await ipc.getDocInfo(), false);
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
      installSummary(await ipc.getDocInfo(), false);
      toast(`Imported ${paths.length} scan(s) as PDF`, "success");
      if (out) await addRecentFile(out, fileNameOf(out) || "Scanned Document.pdf");
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      setBusy(false);
    }
  }, [addRecentFile, installSummary, setBusy, toast]);

  return { scanFromDevice, importScans };
}
