// The application-service dialogs the root opens by name: Settings, the
// audit trail, Print and Sign & Send. Each dialog keeps its own state; the
// root only says which one shows and hands over the document's facts.
import { useCallback, useState, type ReactNode } from "react";
import type { DocInfo, PageInfo } from "../../ipc/types";
import { AuditTrailDialog } from "../audit/AuditTrailDialog";
import { PrintDialog } from "../print/PrintDialog";
import { SettingsDialog } from "../settings/SettingsDialog";
import { SignAndSendDialog, signedFileName } from "../sign-send/SignAndSendDialog";

export type ServiceDialog = "settings" | "audit" | "print" | "sign-send";
type ToastKind = "info" | "success" | "error";

export interface ServiceDialogFacts {
  docInfo: DocInfo | null;
  currentPage: number;
  pages: PageInfo[];
  toast: (text: string, kind?: ToastKind) => void;
  // Opens the signature wizard before Sign & Send; absent until it exists.
  onSignFirst?: () => void;
}

export function useServiceDialogs({ docInfo, currentPage, pages, toast, onSignFirst }: ServiceDialogFacts): {
  open: (which: ServiceDialog) => void;
  isOpen: boolean;
  element: ReactNode;
} {
  const [shown, setShown] = useState<ServiceDialog | null>(null);
  const close = useCallback(() => setShown(null), []);
  const open = useCallback((which: ServiceDialog) => setShown(which), []);
  // Print and Sign & Send need a document; they close with it.
  const needsDoc = shown === "print" || shown === "sign-send";
  const visible = needsDoc && !docInfo ? null : shown;

  let element: ReactNode = null;
  if (visible === "settings") element = <SettingsDialog onClose={close} onToast={toast} />;
  if (visible === "audit") element = <AuditTrailDialog onClose={close} onToast={toast} />;
  if (visible === "print" && docInfo)
    element = (
      <PrintDialog pageCount={docInfo.page_count} currentPage={currentPage} pages={pages} onClose={close} toast={toast} />
    );
  if (visible === "sign-send")
    element = (
      <SignAndSendDialog
        onClose={close}
        onToast={toast}
        onSignFirst={onSignFirst ?? (() => toast("Not available yet: Signature Wizard", "info"))}
        defaultFileName={signedFileName(docInfo?.file_path)}
      />
    );
  return { open, isOpen: visible !== null, element };
}
