// The application root: it puts the feature stores in place and composes
// the window from the features, the start screen while no document is open
// and the document layout otherwise. Each feature keeps its state in its
// own store under features/, and its flows in its own hooks.
import { StartScreen } from "./components/StartScreen";
import { StatusBar } from "./components/StatusBar";
import { TabBar } from "./components/TabBar";
import { UpdateDialog } from "./components/UpdateDialog";
import { AiAssistantDialog } from "./features/ai/AiAssistantDialog";
import { CompareProvider } from "./features/compare/CompareProvider";
import { DialogStoreProvider, PromptHost, useDialogs } from "./features/dialogs/dialogStore";
import { useUpdateCheck } from "./features/dialogs/useUpdateCheck";
import { DocumentDialogs, FindDialogHost } from "./features/dialogs/WindowDialogs";
import { DocumentFlowsProvider, useDocumentFlows } from "./features/documents/DocumentFlows";
import { DocumentStoreProvider, useDocuments } from "./features/documents/documentStore";
import { useDocumentEvents, useDocumentReadBacks, useFileDrop } from "./features/documents/useDocumentEvents";
import { PaletteHost } from "./features/palette/PaletteHost";
import { Ribbon } from "./features/ribbon/Ribbon";
import { RibbonStoreProvider } from "./features/ribbon/ribbonStore";
import { useWindowShortcuts } from "./features/shortcuts/useWindowShortcuts";
import { TextEditProvider } from "./features/text-edit/textEditStore";
import { ToastList, ToastProvider, useToast } from "./features/toasts/toastStore";
import { DocumentView } from "./features/viewer/DocumentView";
import { usePageNavigation } from "./features/viewer/usePageNavigation";
import { ViewerProvider, useViewer } from "./features/viewer/viewerStore";
import { WorkspaceProvider, useWorkspace } from "./features/workspace/WorkspaceProvider";
import type { DocInfo } from "./ipc/types";
import { fileNameOf } from "./lib/format";

// A provider may read the stores around it: the document flows use the
// toasts, the questions, the view and the comparison; the workspace's
// tools use them all.
export default function App() {
  return (
    <ToastProvider>
      <DialogStoreProvider>
        <ViewerProvider>
          <TextEditProvider>
            <DocumentStoreProvider>
              <CompareProvider>
                <DocumentFlowsProvider>
                  <RibbonStoreProvider>
                    <WorkspaceProvider>
                      <Window />
                    </WorkspaceProvider>
                  </RibbonStoreProvider>
                </DocumentFlowsProvider>
              </CompareProvider>
            </DocumentStoreProvider>
          </TextEditProvider>
        </ViewerProvider>
      </DialogStoreProvider>
    </ToastProvider>
  );
}

function Window() {
  const { docInfo, recentFiles } = useDocuments().state;
  const { showOpenDialog, newDocument, openByPath } = useDocumentFlows();
  const { serviceDialogs, cloudFiles, convertDialogs } = useWorkspace();
  useUpdateCheck();
  useDocumentEvents(convertDialogs.combineRequest);
  useFileDrop();
  useWindowShortcuts();
  useDocumentReadBacks();

  if (!docInfo) {
    return (
      <div className="h-full w-full">
        <StartScreen
          recentFiles={recentFiles}
          onOpen={() => void showOpenDialog()}
          onNew={() => void newDocument()}
          onOpenRecent={(p) => void openByPath(p)}
        />
        <PromptHost />
        {serviceDialogs.element}
        {cloudFiles.element}
        {convertDialogs.combineElement}
        <ToastList layout="start" />
      </div>
    );
  }
  return <DocumentLayout docInfo={docInfo} />;
}

function DocumentLayout({ docInfo }: { docInfo: DocInfo }) {
  const { tabs, busy, saving, uploading } = useDocuments().state;
  const { switchTo, closeTabFlow } = useDocumentFlows();
  const viewer = useViewer();
  const dialogs = useDialogs();
  const w = useWorkspace();
  const toast = useToast();
  const { changePage, changeZoom } = usePageNavigation();
  const activeTab = tabs.find((t) => t.is_active);
  const fileName = fileNameOf(docInfo.file_path);
  return (
    <div className="flex h-full w-full flex-col bg-[#dce1e5] text-slate-900">
      <div className="relative flex h-7 shrink-0 items-center bg-[#2c2f33] px-3 text-xs text-white">
        <span className="mr-2 inline-block h-2.5 w-2.5 rounded-full bg-[#e5492d]" />
        <span className="font-semibold">Parvela</span>
        {fileName ? (
          <span className="absolute left-1/2 max-w-[50%] -translate-x-1/2 truncate" data-testid="title-file">
            {fileName} — Parvela
          </span>
        ) : null}
      </div>
      <TabBar tabs={tabs} onSwitch={(id) => void switchTo(id)} onClose={(id) => void closeTabFlow(id)} />
      <Ribbon />
      <DocumentView />
      <StatusBar
        docInfo={docInfo}
        dirty={activeTab?.dirty ?? false}
        currentPage={viewer.state.currentPage}
        zoom={viewer.state.zoom}
        sidebarOpen={viewer.state.sidebarOpen}
        onToggleSidebar={viewer.api.toggleSidebar}
        onPageChange={changePage}
        onZoomChange={changeZoom}
        loading={busy || saving || uploading}
        statusMessage={uploading ? "Uploading to Google Drive…" : saving ? "Saving…" : null}
      />
      <PromptHost />
      <FindDialogHost />
      {w.optimizeDialogs.elements}
      {w.ocrDialogs.elements}
      {w.convertDialogs.combineElement}
      {w.convertDialogs.documentElements}
      {w.formDialogs.dialogs}
      <DocumentDialogs />
      {w.serviceDialogs.element}
      {w.cloudFiles.element}
      <AiAssistantDialog open={dialogs.state.aiOpen} onClose={() => dialogs.api.setAiOpen(false)} onToast={toast} />
      {w.pageAdditions.element}
      {w.signatures.element}
      <PaletteHost />
      {dialogs.state.updateOpen ? (
        <UpdateDialog preloaded={dialogs.state.preloadedUpdate} onToast={toast} onClose={() => dialogs.api.setUpdateOpen(false)} />
      ) : null}
      <ToastList layout="document" />
    </div>
  );
}
