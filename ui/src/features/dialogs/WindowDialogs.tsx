// The window's own dialogs over the document layout, one at a time: Find &
// Replace, and the organize, security, properties and bookmarks dialogs.
import { useCallback } from "react";
import { BookmarksDialog } from "../bookmarks/BookmarksDialog";
import { useDocumentFlows } from "../documents/DocumentFlows";
import { useDocuments } from "../documents/documentStore";
import { OrganizePagesDialog } from "../organize/OrganizePagesDialog";
import { DocumentPropertiesDialog } from "../properties/DocumentPropertiesDialog";
import { EncryptionDialog } from "../security/EncryptionDialog";
import { FindReplaceDialog } from "../text-edit/FindReplaceDialog";
import { useToast } from "../toasts/toastStore";
import { usePageNavigation } from "../viewer/usePageNavigation";
import { useViewer } from "../viewer/viewerStore";
import { useWorkspace } from "../workspace/WorkspaceProvider";
import { useDialogs } from "./dialogStore";

export function FindDialogHost() {
  const dialogs = useDialogs();
  const viewer = useViewer().api;
  const toast = useToast();
  const { changePage } = usePageNavigation();
  if (dialogs.state.dialog !== "find") return null;
  return (
    <FindReplaceDialog
      onClose={() => {
        dialogs.api.show(null);
        viewer.setSearchHighlights([]);
      }}
      toast={toast}
      onGoToPage={changePage}
      onHighlights={viewer.setSearchHighlights}
    />
  );
}

export function DocumentDialogs() {
  const dialogs = useDialogs();
  const viewer = useViewer();
  const { docInfo } = useDocuments().state;
  const { refreshDocument, refreshTabs } = useDocumentFlows();
  const { pageActions } = useWorkspace();
  const toast = useToast();
  const { changePage } = usePageNavigation();
  const { redraw } = viewer.api;
  const close = () => dialogs.api.show(null);

  // The open document may have become the file just written: its summary,
  // its tab's changed mark and the undo flags are read again, and the page
  // is drawn from it (taking up the written file sends no change event).
  const afterSecurityChange = useCallback(async () => {
    await refreshDocument().catch(() => undefined);
    await refreshTabs();
    redraw("file-rewritten");
  }, [redraw, refreshDocument, refreshTabs]);

  if (!docInfo) return null;
  switch (dialogs.state.dialog) {
    case "organize":
      return (
        <OrganizePagesDialog
          pageCount={docInfo.page_count}
          onClose={close}
          onDocChanged={pageActions.organizeChanged}
          toast={toast}
        />
      );
    case "encrypt":
      return (
        <EncryptionDialog
          onClose={close}
          toast={toast}
          askPassword={dialogs.api.askPassword}
          onEncrypted={afterSecurityChange}
          onDecrypted={afterSecurityChange}
        />
      );
    case "metadata":
      return (
        <DocumentPropertiesDialog
          onClose={close}
          toast={toast}
          onSaved={() => void refreshDocument().catch(() => undefined)}
        />
      );
    case "bookmarks":
      return (
        <BookmarksDialog onClose={close} toast={toast} onGoToPage={changePage} currentPage={viewer.state.currentPage} />
      );
    default:
      return null;
  }
}
