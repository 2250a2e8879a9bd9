// Shared review: the annotations of the open document written to a review
// package, and a package's annotations brought in.
import { useCallback } from "react";
import * as ipc from "../../ipc/client";
import { errorText, fileFailureText } from "../../lib/format";
import { savePath } from "../convert/savePath";
import { useDocuments } from "../documents/documentStore";
import { useToast } from "../toasts/toastStore";

export function useReviewPackages() {
  const { setBusy } = useDocuments().api;
  const toast = useToast();

  const exportReview = useCallback(async () => {
    let path: string | null = null;
    try {
      path = await savePath("Review package", "json", "review-package.json");
      if (!path) return;
      const n = await ipc.saveReviewPackage(path);
      toast(`Exported ${n} annotation(s) for shared review.`, "success");
    } catch (e) {
      toast(fileFailureText("Export failed", path, errorText(e)), "error");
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
        toast(fileFailureText("Import failed", path, text), "error");
      } else if (window.confirm(`${text}\n\nImport anyway? Annotations may not align with this document.`)) {
        try {
          const n = await ipc.loadReviewPackage(path, true, true);
          toast(`Imported ${n} annotation(s) (fingerprint override).`, "info");
        } catch (e2) {
          toast(fileFailureText("Import failed", path, errorText(e2)), "error");
        }
      }
    } finally {
      setBusy(false);
    }
  }, [setBusy, toast]);

  return { exportReview, importReview };
}
