// Shows the file dialogs that the loopback bridge asks the page to draw.
// In the desktop window the shell's own dialogs answer and no request
// ever arrives here.
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { onFileDialogClosed, onFileDialogRequest, type FileDialogRequest } from "../../ipc/fileDialog";
import { FileDialog } from "./FileDialog";

export function BridgeFileDialogHost() {
  const [request, setRequest] = useState<FileDialogRequest | null>(null);
  useEffect(() => {
    const stopRequests = onFileDialogRequest((r) => setRequest(r));
    // Answered here or in another tab, cancelled, or replaced by a newer one.
    const stopClosed = onFileDialogClosed((id) => setRequest((current) => (current?.id === id ? null : current)));
    return () => {
      stopRequests();
      stopClosed();
    };
  }, []);
  if (!request) return null;
  const close = () => setRequest((current) => (current?.id === request.id ? null : current));
  // Drawn after everything else in the page, so it stays above the dialog
  // that asked for it.
  return createPortal(<FileDialog key={request.id} request={request} onClose={close} />, document.body);
}
