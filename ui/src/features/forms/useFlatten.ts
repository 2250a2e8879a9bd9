// Flattening the open document: its annotations and form fields become
// page content.
import { useCallback } from "react";
import * as ipc from "../../ipc/client";
import { errorText, signaturesRemovedText, withSignatureConsent } from "../../lib/format";
import { useDocuments } from "../documents/documentStore";
import { useToast } from "../toasts/toastStore";

export function useFlatten() {
  const { setBusy } = useDocuments().api;
  const toast = useToast();
  return useCallback(async () => {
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
}
