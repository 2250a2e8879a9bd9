// The tools of the document window: the feature hooks that the ribbon, the
// command palette, the shortcuts and the page layout share, each made once
// with what it needs from the stores and the document flows.
import { useCallback, useRef, type ReactNode } from "react";
import { createShared } from "../../lib/store";
import { useReviewPackages } from "../annotations/useReviewPackages";
import { useConvertDialogs } from "../convert/useConvertDialogs";
import { useExports } from "../convert/useExports";
import { useCloudFiles } from "../cloud/useCloudFiles";
import { useDialogs } from "../dialogs/dialogStore";
import { useServiceDialogs } from "../dialogs/useServiceDialogs";
import { useDocumentFlows } from "../documents/DocumentFlows";
import { useDocuments } from "../documents/documentStore";
import { useFlatten } from "../forms/useFlatten";
import { useFormDialogs } from "../forms/useFormDialogs";
import { useFormFill } from "../forms/useFormFill";
import { useOcrDialogs } from "../ocr/useOcrDialogs";
import { useOptimize } from "../optimize/useOptimize";
import { useOptimizeDialogs } from "../optimize/useOptimizeDialogs";
import { usePageAdditionDialogs } from "../page-additions/usePageAdditionDialogs";
import { usePageActions } from "../pages/usePageActions";
import { useRestyle } from "../restyle/useRestyle";
import { useScanning } from "../scan/useScanning";
import { useSignatureFlow } from "../signatures/useSignatureFlow";
import { useToast } from "../toasts/toastStore";
import { useViewer } from "../viewer/viewerStore";

function useWorkspaceTools() {
  const toast = useToast();
  const docs = useDocuments();
  const viewer = useViewer();
  const dialogs = useDialogs().state;
  const flows = useDocumentFlows();
  const { docInfo, pages } = docs.state;
  const { currentPage } = viewer.state;
  const { setTool, setCurrentPage } = viewer.api;
  const { setBusy, setDocInfo } = docs.api;
  const { openByPath, installSummary, refreshDocument, readUndoFlags, addRecentAndRefresh } = flows;
  const getDocs = docs.get;
  const getViewer = viewer.get;
  const latest = useCallback(() => ({ docInfo: getDocs().docInfo, currentPage: getViewer().currentPage }), [getDocs, getViewer]);

  const signFirstRef = useRef<() => void>(() => undefined);
  const serviceDialogs = useServiceDialogs({ docInfo, currentPage, pages, toast, onSignFirst: () => signFirstRef.current() });
  const openServiceDialog = serviceDialogs.open;
  const convertDialogs = useConvertDialogs({ toast, openByPath });
  const pageActions = usePageActions({ latest, setCurrentPage, setDocInfo, refreshDocument, setBusy, toast });
  const cloudFiles = useCloudFiles({
    toast,
    setBusy,
    installSummary,
    openByPath,
    addRecent: addRecentAndRefresh,
    openSettings: () => openServiceDialog("settings"),
  });
  const exports = useExports();
  const flatten = useFlatten();
  const review = useReviewPackages();
  const scanning = useScanning();
  const pageAdditions = usePageAdditionDialogs({
    docInfo,
    currentPage,
    toast,
    setBusy,
    refreshDocument,
    readUndoFlags,
    insertPages: pageActions.insertPages,
    deleteExtractedPages: pageActions.deleteExtractedPages,
  });
  const restyle = useRestyle({ currentPage: () => getViewer().currentPage, toast });
  const formDialogs = useFormDialogs({ toast, setTool });
  const formFill = useFormFill({
    tabId: docInfo?.tab_id ?? null,
    onTurnOn: () => {
      setTool("select");
      formDialogs.setFieldsOpen(false);
    },
    toast,
  });
  // Buttons whose dialogs are not part of the program yet say so and
  // change nothing.
  const signatures = useSignatureFlow({
    docOpen: docInfo !== null,
    pageCount: docInfo?.page_count ?? 0,
    currentPage,
    setTool,
    setBusy,
    toast,
    refreshDocument,
    reopenSignAndSend: () => openServiceDialog("sign-send"),
  });
  signFirstRef.current = signatures.signFirst;
  const optimizeDialogs = useOptimizeDialogs({ filePath: docInfo?.file_path ?? null, toast, optimize: useOptimize() });
  const ocrDialogs = useOcrDialogs({ setBusy, setTool, toast, openSettings: () => openServiceDialog("settings") });
  const chooseTool = useCallback(
    (id: string, hint?: string) => {
      setTool(id);
      if (hint) toast(hint, "info");
    },
    [setTool, toast],
  );

  // A dialog or question over the window holds the page's and the window's
  // keys. The palette and the update dialog only show over the document
  // layout.
  const promptOpen =
    dialogs.passwordRequest !== null ||
    dialogs.unsavedRequest !== null ||
    serviceDialogs.isOpen ||
    convertDialogs.isOpen ||
    pageAdditions.isOpen ||
    signatures.isOpen ||
    (docInfo !== null && (dialogs.paletteOpen || dialogs.updateOpen || dialogs.dialog !== null || formDialogs.isOpen));

  return {
    serviceDialogs,
    convertDialogs,
    pageActions,
    cloudFiles,
    exports,
    flatten,
    review,
    scanning,
    pageAdditions,
    restyle,
    formDialogs,
    formFill,
    signatures,
    optimizeDialogs,
    ocrDialogs,
    chooseTool,
    promptOpen,
  };
}

export type Workspace = ReturnType<typeof useWorkspaceTools>;

const shared = createShared<Workspace>("the workspace");
export const useWorkspace = shared.useShared;

export function WorkspaceProvider({ children }: { children: ReactNode }) {
  return <shared.Provider value={useWorkspaceTools()}>{children}</shared.Provider>;
}
