// The application root: all user-interface state, the start screen or the
// document layout, the back end's events, and the flows that join the
// parts of the window (opening, tabs, saving, closing, quitting, undo).
import { useCallback, useEffect, useRef, useState } from "react";
import type { CommentInfo } from "./ipc/types";
import { fileNameOf } from "./lib/format";
import { isTextField } from "./lib/keys";
import { useServiceDialogs } from "./features/dialogs/useServiceDialogs";
import { DialogStoreProvider, PromptHost, useDialogs } from "./features/dialogs/dialogStore";
import { useUpdateCheck } from "./features/dialogs/useUpdateCheck";
import { ViewerProvider, useViewer } from "./features/viewer/viewerStore";
import { usePageNavigation } from "./features/viewer/usePageNavigation";
import { CompareProvider, useComparison } from "./features/compare/CompareProvider";
import { DocumentFlowsProvider, useDocumentFlows } from "./features/documents/DocumentFlows";
import { DocumentStoreProvider, useDocuments } from "./features/documents/documentStore";
import { useDocumentEvents, useDocumentReadBacks, useFileDrop } from "./features/documents/useDocumentEvents";
import { AiAssistantDialog } from "./features/ai/AiAssistantDialog";
import { readRibbonCollapsed, writeRibbonCollapsed } from "./lib/recent";
import { CommandPalette } from "./components/CommandPalette";
import { PageViewer } from "./components/PageViewer";
import { StampPalette } from "./features/annotations/StampPalette";
import { stampPresetById } from "./features/annotations/stamps";
import { StartScreen } from "./components/StartScreen";
import { StatusBar, kMaxZoom, kMinZoom } from "./components/StatusBar";
import { TabBar } from "./components/TabBar";
import { ToastList, ToastProvider, useToast } from "./features/toasts/toastStore";
import { UpdateDialog } from "./components/UpdateDialog";
import { BookmarksDialog } from "./features/bookmarks/BookmarksDialog";
import { useDocumentActions } from "./features/documentActions/useDocumentActions";
import { useFormFill } from "./features/forms/useFormFill";
import { useFormDialogs } from "./features/forms/useFormDialogs";
import { OrganizePagesDialog } from "./features/organize/OrganizePagesDialog";
import { paletteActions as buildPaletteActions } from "./features/palette/paletteActions";
import { usePageActions } from "./features/pages/usePageActions";
import { usePageAdditionDialogs } from "./features/page-additions/usePageAdditionDialogs";
import { DocumentPropertiesDialog } from "./features/properties/DocumentPropertiesDialog";
import { useRestyle } from "./features/restyle/useRestyle";
import { Ribbon } from "./features/ribbon/Ribbon";
import { FindReplaceDialog } from "./features/text-edit/FindReplaceDialog";
import { selectedSpan } from "./features/text-edit/stagedEdits";
import { EncryptionDialog } from "./features/security/EncryptionDialog";
import { useOptimizeDialogs } from "./features/optimize/useOptimizeDialogs";
import { useOcrDialogs } from "./features/ocr/useOcrDialogs";
import { useConvertDialogs } from "./features/convert/useConvertDialogs";
import { SidePanel } from "./features/sidepanel/SidePanel";
import { CompareColumns } from "./features/compare/CompareColumns";
import { useSignatureFlow } from "./features/signatures/useSignatureFlow";
import { useCloudFiles } from "./features/cloud/useCloudFiles";


export default function App() {
  return (
    <ToastProvider>
      <DialogStoreProvider>
        <ViewerProvider>
          <DocumentStoreProvider>
            <CompareProvider>
              <DocumentFlowsProvider>
                <Window />
              </DocumentFlowsProvider>
            </CompareProvider>
          </DocumentStoreProvider>
        </ViewerProvider>
      </DialogStoreProvider>
    </ToastProvider>
  );
}

function Window() {
  const docs = useDocuments();
  const { docInfo, pages, tabs, recentFiles, canUndo, canRedo, busy, saving, uploading, firstPagePreview, cloudSaveEnabled } = docs.state;
  const { setBusy, setDocInfo } = docs.api;
  const [collapsed, setCollapsed] = useState(readRibbonCollapsed);
  const viewer = useViewer();
  const { currentPage, zoom, tool, activeStampId, sidebarOpen, renderKey, searchHighlights, openCommentsSignal } = viewer.state;
  const { setCurrentPage, setZoom, setTool, setActiveStampId, setSearchHighlights, bump } = viewer.api;
  const dialogs = useDialogs();
  const { dialog, paletteOpen, updateOpen, aiOpen, preloadedUpdate, passwordRequest, unsavedRequest } = dialogs.state;
  const { show: setDialog, setPaletteOpen, setUpdateOpen, setAiOpen, askPassword } = dialogs.api;

  // Event handlers and key handlers are installed once; they read the state
  // of the moment through this ref.
  const latest = useRef({ docInfo, tabs, currentPage, zoom, pageCount: 0 });
  latest.current = { docInfo, tabs, currentPage, zoom, pageCount: docInfo?.page_count ?? 0 };

  const toast = useToast();

  const compare = useComparison();
  const { openByPath, showOpenDialog, newDocument, save, saveAs, history, closeDocumentFlow, closeTabFlow, switchTo } = useDocumentFlows();
  const { refreshDocument, refreshTabs, readUndoFlags, installSummary, addRecentAndRefresh } = useDocumentFlows();

  const signFirstRef = useRef<() => void>(() => undefined);
  const serviceDialogs = useServiceDialogs({
    docInfo,
    currentPage,
    pages,
    toast,
    onSignFirst: () => signFirstRef.current(),
  });
  const openServiceDialog = serviceDialogs.open;

  const convertDialogs = useConvertDialogs({ toast, openByPath });
  const combineRequest = convertDialogs.combineRequest;

  const latestState = useCallback(() => latest.current, []);
  const pageActions = usePageActions({
    latest: latestState,
    setCurrentPage,
    setDocInfo,
    refreshDocument,
    bump,
    setBusy,
    toast,
  });
  const cloudFiles = useCloudFiles({
    toast,
    setBusy,
    installSummary,
    openByPath,
    addRecent: addRecentAndRefresh,
    openSettings: () => openServiceDialog("settings"),
  });
  const docActions = useDocumentActions({
    latest: latestState,
    refreshDocument,
    installSummary: (info) => installSummary(info, false),
    addRecentFile: addRecentAndRefresh,
    readUndoFlags,
    bump,
    setBusy,
    toast,
  });
  const pageAdditions = usePageAdditionDialogs({
    docInfo,
    currentPage,
    toast,
    setBusy,
    refreshDocument,
    bump,
    readUndoFlags,
    insertPages: pageActions.insertPages,
    deleteExtractedPages: pageActions.deleteExtractedPages,
  });
  const restyle = useRestyle({ currentPage: () => latest.current.currentPage, bump, toast });
  const formDialogs = useFormDialogs({ toast, bump, setTool });
  const formFill = useFormFill({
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
    bump,
    refreshDocument,
    reopenSignAndSend: () => openServiceDialog("sign-send"),
  });
  signFirstRef.current = signatures.signFirst;
  const optimizeDialogs = useOptimizeDialogs({ filePath: docInfo?.file_path ?? null, toast, optimize: docActions.optimize });
  const ocrDialogs = useOcrDialogs({ setBusy, bump, setTool, toast, openSettings: () => openServiceDialog("settings") });
  const chooseTool = useCallback(
    (id: string, hint?: string) => {
      setTool(id);
      if (hint) toast(hint, "info");
    },
    [toast],
  );

  const { changePage, changeZoom } = usePageNavigation();

  // ---- Start-up, events, windows handlers ---------------------------------

  useUpdateCheck();
  const flows = useRef({ showOpenDialog, newDocument, save, saveAs, history, closeDocumentFlow, switchTo });
  flows.current = { showOpenDialog, newDocument, save, saveAs, history, closeDocumentFlow, switchTo };
  useDocumentEvents(combineRequest);

  useFileDrop();

  // The palette and the update dialog only show over the document layout.
  const promptOpen =
    passwordRequest !== null ||
    unsavedRequest !== null ||
    serviceDialogs.isOpen ||
    convertDialogs.isOpen ||
    pageAdditions.isOpen ||
    signatures.isOpen ||
    (docInfo !== null && (paletteOpen || updateOpen || dialog !== null || formDialogs.isOpen));
  const promptOpenRef = useRef(promptOpen);
  promptOpenRef.current = promptOpen;

  // Keyboard shortcuts of the window.
  useEffect(() => {
    const onCapture = (e: KeyboardEvent) => {
      const ctrl = e.ctrlKey || e.metaKey;
      if (ctrl && !e.shiftKey && e.key.toLowerCase() === "p") {
        e.preventDefault();
        e.stopPropagation();
        if (latest.current.docInfo && !promptOpenRef.current) openServiceDialog("print");
      }
    };
    const onKey = (e: KeyboardEvent) => {
      if (promptOpenRef.current) return;
      const ctrl = e.ctrlKey || e.metaKey;
      const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      const { docInfo: doc, tabs: tabList, currentPage: page, pageCount, zoom: z } = latest.current;
      const f = flows.current;
      const act = (fn: () => void) => {
        e.preventDefault();
        fn();
      };
      if (ctrl && e.shiftKey && key === "p") return act(() => setPaletteOpen(true));
      if (ctrl && e.shiftKey && key === "m") {
        if (doc) act(() => {
          setTool("measure");
          toast("Click two points to measure distance", "info");
        });
        return;
      }
      if (ctrl && key === "o") return act(() => void f.showOpenDialog());
      if (ctrl && key === "n") return act(() => void f.newDocument());
      if (ctrl && key === "Tab") {
        if (tabList.length <= 1) return;
        const index = tabList.findIndex((t) => t.is_active);
        if (index < 0) return;
        const next = (index + (e.shiftKey ? tabList.length - 1 : 1)) % tabList.length;
        return act(() => void f.switchTo(tabList[next].id));
      }
      if (!doc) return;
      const inField = isTextField(e.target);
      if (ctrl && key === "z") {
        if (!inField) act(() => void f.history(e.shiftKey ? "redo" : "undo"));
        return;
      }
      if (ctrl && key === "y") {
        if (!inField) act(() => void f.history("redo"));
        return;
      }
      if (ctrl && key === "s") return act(() => void (e.shiftKey ? f.saveAs() : f.save()));
      if (ctrl && key === "f") return act(() => setDialog("find"));
      if (ctrl && key === "c" && !inField) {
        const span = selectedSpan();
        if (span) {
          act(() =>
            navigator.clipboard.writeText(span.text).then(
              () => toast("Text copied", "info"),
              () => toast("Failed to copy text", "error"),
            ),
          );
        }
        return;
      }
      if (ctrl && key === "w") return act(() => void f.closeDocumentFlow());
      if (e.defaultPrevented) return; // the page viewer turned the page or zoomed
      if (!ctrl && key === "PageDown") return act(() => setCurrentPage(Math.min(page + 1, Math.max(0, pageCount - 1))));
      if (!ctrl && key === "PageUp") return act(() => setCurrentPage(Math.max(page - 1, 0)));
      if (ctrl && key === "Home") return act(() => setCurrentPage(0));
      if (ctrl && key === "End") return act(() => setCurrentPage(Math.max(0, pageCount - 1)));
      if (ctrl && (key === "=" || key === "+")) return act(() => setZoom(Math.min(z + 25, kMaxZoom)));
      if (ctrl && key === "-") return act(() => setZoom(Math.max(z - 25, kMinZoom)));
      if (ctrl && key === "0") return act(() => setZoom(100));
      if (key === "Escape") return act(() => setTool("select"));
    };
    window.addEventListener("keydown", onCapture, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onCapture, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [toast]);

  useDocumentReadBacks();

  const toggleCollapsed = useCallback(() => {
    setCollapsed((c) => {
      writeRibbonCollapsed(!c);
      return !c;
    });
  }, []);

  const paletteActions = buildPaletteActions(
    {
      open: () => void showOpenDialog(),
      newDocument: () => void newDocument(),
      importScans: () => void docActions.importScans(),
      saveWebpage: convertDialogs.openWebpage,
      scanFromDevice: () => void docActions.scanFromDevice(),
      settings: () => openServiceDialog("settings"),
      checkUpdates: () => setUpdateOpen(true),
      auditLog: () => openServiceDialog("audit"),
      cloudOpen: cloudFiles.open,
      exportReview: () => void docActions.exportReview(),
      importReview: () => void docActions.importReview(),
      showComments: viewer.api.showComments,
      openRecent: (path) => void openByPath(path),
      save: () => void save(),
      saveAs: () => void saveAs(),
      search: () => setDialog("find"),
      ocr: ocrDialogs.openOcr,
      compare: () => void compare.open(),
      flatten: () => void docActions.flatten(),
      signSend: () => openServiceDialog("sign-send"),
      ai: () => setAiOpen(true),
      accessibility: () => optimizeDialogs.openAccessibility(),
      measure: () => chooseTool("measure", "Click two points to measure distance"),
      measureArea: () => chooseTool("measureArea", "Drag a rectangle to measure area"),
      print: () => openServiceDialog("print"),
      convert: (format) => void docActions.exportTo(format),
      undo: () => void history("undo"),
      redo: () => void history("redo"),
    },
    { docOpen: docInfo !== null, canUndo, canRedo, recent: recentFiles },
  );

  // The open document may have become the file just written: its summary,
  // its tab's changed mark and the undo flags are read again.
  const afterSecurityChange = useCallback(async () => {
    await refreshDocument().catch(() => undefined);
    await refreshTabs();
    bump();
  }, [bump, refreshDocument, refreshTabs]);

  if (!docInfo) {
    return (
      <div className="h-full w-full">
        <StartScreen recentFiles={recentFiles} onOpen={() => void showOpenDialog()} onNew={() => void newDocument()} onOpenRecent={(p) => void openByPath(p)} />
        <PromptHost />
        {serviceDialogs.element}
        {cloudFiles.element}
        {convertDialogs.combineElement}
        <ToastList layout="start" />
      </div>
    );
  }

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
      <Ribbon
        docInfo={docInfo}
        tool={tool}
        canUndo={canUndo}
        canRedo={canRedo}
        cloudSaveEnabled={cloudSaveEnabled}
        compareActive={compare.doc !== null}
        showFormsDialogActive={formDialogs.fieldsOpen}
        formFillActive={formFill.active}
        collapsed={collapsed}
        fontFamily={restyle.controls.family}
        inputFontSize={restyle.controls.size}
        fontBold={restyle.controls.bold}
        fontItalic={restyle.controls.italic}
        fontUnderline={restyle.controls.underline}
        embeddedFontLabel={restyle.fontLabel}
        onToolChange={setTool}
        onFontFamilyChange={(family) => restyle.change({ family })}
        onFontSizeChange={(size) => restyle.change({ size })}
        onFontBoldChange={(bold) => restyle.change({ bold })}
        onFontItalicChange={(italic) => restyle.change({ italic })}
        onFontUnderlineChange={(underline) => restyle.change({ underline })}
        onToggleCollapsed={toggleCollapsed}
        onOpen={() => void showOpenDialog()}
        onNew={() => void newDocument()}
        onSave={() => void save()}
        onSaveAs={() => void saveAs()}
        onClose={() => void closeDocumentFlow()}
        onCloudSave={() => {
          if (cloudSaveEnabled) void save();
        }}
        onUndo={() => void history("undo")}
        onRedo={() => void history("redo")}
        onAddPage={() => pageAdditions.open("insert")}
        onRemovePage={() => void pageActions.removeCurrentPage()}
        onRotatePage={() => void pageActions.rotateCurrentPage()}
        onOrganizePages={() => setDialog("organize")}
        onMerge={convertDialogs.openCombine}
        onMergeIntoCurrent={() => void pageActions.mergeIntoCurrent()}
        onSplit={() => pageAdditions.open("split")}
        onExtractPages={() => pageAdditions.open("extract")}
        onPageLabels={() => pageAdditions.open("labels")}
        onOptimize={optimizeDialogs.openOptimize}
        onCompress={optimizeDialogs.openCompress}
        onBatchConvert={convertDialogs.openBatch}
        onBatchOcr={ocrDialogs.openBatch}
        onSaveWebpage={convertDialogs.openWebpage}
        onWatermark={() => pageAdditions.open("watermark")}
        onHeaderFooter={() => pageAdditions.open("headerFooter")}
        onBatesNumbers={() => pageAdditions.open("bates")}
        onConvert={(format) => void docActions.exportTo(format)}
        onExtractText={() => void docActions.extractText()}
        onExportPageTables={() => void docActions.exportPageTables()}
        onEncrypt={() => setDialog("encrypt")}
        onMetadata={() => setDialog("metadata")}
        onSearch={() => setDialog("find")}
        onBookmarks={() => setDialog("bookmarks")}
        onForms={() => {
          formFill.setActive(false);
          setTool("select");
          formDialogs.setFieldsOpen(true);
        }}
        onFillForms={() => void formFill.toggle()}
        onAddFormField={() => {
          formFill.setActive(false);
          formDialogs.setFieldsOpen(false);
          chooseTool("formField", "Drag on the page to place the form field");
        }}
        onSignatures={signatures.openList}
        onSignatureWizard={signatures.openWizard}
        onSignSend={() => openServiceDialog("sign-send")}
        onPdfA={optimizeDialogs.openPdfa}
        onAccessibility={optimizeDialogs.openAccessibility}
        onOcr={ocrDialogs.openOcr}
        onFlatten={() => void docActions.flatten()}
        onCompare={() => void compare.open()}
        onCloseCompare={compare.close}
        onImportScans={() => void docActions.importScans()}
        onScanFromDevice={() => void docActions.scanFromDevice()}
        onExportReview={() => void docActions.exportReview()}
        onImportReview={() => void docActions.importReview()}
        onSettings={() => openServiceDialog("settings")}
        onAuditLog={() => openServiceDialog("audit")}
        onCloudOpen={cloudFiles.open}
        onCheckUpdates={() => setUpdateOpen(true)}
        onAiAssistant={() => setAiOpen(true)}
        onPrint={() => openServiceDialog("print")}
        onMeasureDistance={() => chooseTool("measure", "Click two points to measure distance")}
        onMeasureArea={() => chooseTool("measureArea", "Drag a rectangle to measure area")}
      />
      <div className="flex min-h-0 flex-1">
        {sidebarOpen ? (
          <SidePanel
            key={docInfo.tab_id ?? ""}
            pageCount={docInfo.page_count}
            currentPage={currentPage}
            renderKey={renderKey}
            onPageSelect={changePage}
            onMovePage={(from, to) => void pageActions.movePage(from, to)}
            onToast={toast}
            onOpenComment={(comment: CommentInfo) => changePage(comment.page_index)}
            openCommentsSignal={openCommentsSignal}
          />
        ) : null}
        <CompareColumns compare={compare} docInfo={docInfo} currentPage={currentPage} zoom={zoom}>
          <div className="relative h-full min-w-0">
          <PageViewer
            currentPage={currentPage}
            zoom={zoom}
            tool={tool}
            onToolChange={setTool}
            pageCount={docInfo.page_count}
            onPageChange={changePage}
            onZoomChange={changeZoom}
            onToast={toast}
            externalRenderKey={renderKey}
            firstPagePreview={firstPagePreview}
            searchHighlights={searchHighlights.filter((h) => h.page === currentPage)}
            keysSuspended={promptOpen}
            typeFont={restyle.controls}
            activeStampPreset={stampPresetById(activeStampId)}
            onDocumentModified={bump}
            onPlaceFormField={(rect) => formDialogs.placeFormField(currentPage, rect)}
            formFillMode={formFill.active}
            onFormFieldChange={bump}
            {...signatures.viewerProps}
          />
          {tool === "stamp" ? (
            <StampPalette activeStampId={activeStampId} onSelectStamp={(p) => setActiveStampId(p.id)} onClose={() => setTool("select")} />
          ) : null}
          </div>
        </CompareColumns>
      </div>
      <StatusBar
        docInfo={docInfo}
        dirty={activeTab?.dirty ?? false}
        currentPage={currentPage}
        zoom={zoom}
        sidebarOpen={sidebarOpen}
        onToggleSidebar={viewer.api.toggleSidebar}
        onPageChange={changePage}
        onZoomChange={changeZoom}
        loading={busy || saving || uploading}
        statusMessage={uploading ? "Uploading to Google Drive…" : saving ? "Saving…" : null}
      />
      <PromptHost />
      {dialog === "find" ? (
        <FindReplaceDialog
          onClose={() => {
            setDialog(null);
            setSearchHighlights([]);
          }}
          toast={toast}
          onGoToPage={changePage}
          onHighlights={setSearchHighlights}
          onRefresh={bump}
        />
      ) : null}
      {optimizeDialogs.elements}
      {ocrDialogs.elements}
      {convertDialogs.combineElement}
      {convertDialogs.documentElements}
      {formDialogs.dialogs}
      {dialog === "organize" ? (
        <OrganizePagesDialog
          pageCount={docInfo.page_count}
          onClose={() => {
            setDialog(null);
            bump();
          }}
          onDocChanged={pageActions.organizeChanged}
          toast={toast}
        />
      ) : null}
      {dialog === "encrypt" ? (
        <EncryptionDialog
          onClose={() => setDialog(null)}
          toast={toast}
          askPassword={askPassword}
          onEncrypted={afterSecurityChange}
          onDecrypted={afterSecurityChange}
        />
      ) : null}
      {dialog === "metadata" ? (
        <DocumentPropertiesDialog
          onClose={() => setDialog(null)}
          toast={toast}
          onSaved={() => {
            void refreshDocument().catch(() => undefined);
            bump();
          }}
        />
      ) : null}
      {dialog === "bookmarks" ? (
        <BookmarksDialog
          onClose={() => setDialog(null)}
          toast={toast}
          onGoToPage={changePage}
          currentPage={currentPage}
          onChanged={bump}
        />
      ) : null}
      {serviceDialogs.element}
      {cloudFiles.element}
      {docInfo && <AiAssistantDialog open={aiOpen} onClose={() => setAiOpen(false)} onToast={toast} />}
      {pageAdditions.element}
      {signatures.element}
      {paletteOpen ? <CommandPalette actions={paletteActions} onClose={() => setPaletteOpen(false)} /> : null}
      {updateOpen ? <UpdateDialog preloaded={preloadedUpdate} onToast={toast} onClose={() => setUpdateOpen(false)} /> : null}
      <ToastList layout="document" />
    </div>
  );
}
