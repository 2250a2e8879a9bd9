// Optimising the open document, as the Optimize PDF dialog asks, and the
// report of what it saved.
import { useCallback } from "react";
import * as ipc from "../../ipc/client";
import type { OptimizeReport } from "../../ipc/types";
import { errorText, signaturesRemovedText, withSignatureConsent } from "../../lib/format";
import { useDocumentFlows } from "../documents/DocumentFlows";
import { useDocuments } from "../documents/documentStore";
import { useToast } from "../toasts/toastStore";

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

export function useOptimize() {
  const { get: docs, api } = useDocuments();
  const { refreshDocument } = useDocumentFlows();
  const toast = useToast();
  const { setBusy } = api;
  return useCallback(
    async (targetDpi: number) => {
      if (!docs().docInfo) return;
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
    [docs, refreshDocument, setBusy, toast],
  );
}
