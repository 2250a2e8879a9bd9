// The application root: all user-interface state, the start screen or the
// document layout, the back end's events, and the flows that join the
// parts of the window (opening, tabs, saving, closing, quitting, undo).
import { useCallback, useEffect, useRef, useState } from "react";
import * as ipc from "./ipc/client";
import type { CommentInfo, DocInfo, FirstPagePreview, PageInfo, RecentEntry, SaveResult, TabInfo, UnsavedTabInfo } from "./ipc/types";
import { errorText, fileNameOf, isMissingFileError } from "./lib/format";
import { isTextField } from "./lib/keys";
import { seenRequest, type RequestMemory } from "./lib/openRequests";
import { useServiceDialogs } from "./features/dialogs/useServiceDialogs";
import { DialogStoreProvider, PromptHost, useDialogs } from "./features/dialogs/dialogStore";
import { useUpdateCheck } from "./features/dialogs/useUpdateCheck";
import { ViewerProvider, useViewer } from "./features/viewer/viewerStore";
import { AiAssistantDialog } from "./features/ai/AiAssistantDialog";
import { addRecent, readRecent, readRibbonCollapsed, removeRecent, writeRibbonCollapsed } from "./lib/recent";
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
import { commitStagedBeforeSave, selectedSpan } from "./features/text-edit/stagedEdits";
import { EncryptionDialog } from "./features/security/EncryptionDialog";
import { useOptimizeDialogs } from "./features/optimize/useOptimizeDialogs";
import { useOcrDialogs } from "./features/ocr/useOcrDialogs";
import { useConvertDialogs } from "./features/convert/useConvertDialogs";
import { SidePanel } from "./features/sidepanel/SidePanel";
import { CompareColumns } from "./features/compare/CompareColumns";
import { useCompare } from "./features/compare/useCompare";
import { useSignatureFlow } from "./features/signatures/useSignatureFlow";
import { useCloudFiles } from "./features/cloud/useCloudFiles";

const kPdfFilter = [{ name: "PDF Files", extensions: ["pdf"] }];
const kPasswordMessage = "This document is password-protected. Enter password:";

export default function App() {
  return (
    <ToastProvider>
      <DialogStoreProvider>
        <ViewerProvider>
          <Window />
        </ViewerProvider>
      </DialogStoreProvider>
    </ToastProvider>
  );
}

function Window() {
  const [docInfo, setDocInfo] = useState<DocInfo | null>(null);
  const [pages, setPages] = useState<PageInfo[]>([]);
  const [collapsed, setCollapsed] = useState(readRibbonCollapsed);
  const [busy, setBusy] = useState(false);
  const [saving, setSaving] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [firstPagePreview, setFirstPagePreview] = useState<FirstPagePreview | null>(null);
  const [tabs, setTabs] = useState<TabInfo[]>([]);
  const [canUndo, setCanUndo] = useState(false);
  const [canRedo, setCanRedo] = useState(false);
  const [recentFiles, setRecentFiles] = useState<RecentEntry[]>([]);
  const viewer = useViewer();
  const { currentPage, zoom, tool, activeStampId, sidebarOpen, renderKey, searchHighlights, openCommentsSignal } = viewer.state;
  const { setCurrentPage, setZoom, setTool, setActiveStampId, setSearchHighlights, bump } = viewer.api;
  const dialogs = useDialogs();
  const { dialog, paletteOpen, updateOpen, aiOpen, preloadedUpdate, passwordRequest, unsavedRequest } = dialogs.state;
  const { show: setDialog, setPaletteOpen, setUpdateOpen, setAiOpen, askPassword, askUnsaved } = dialogs.api;
  const [cloudSaveEnabled, setCloudSaveEnabled] = useState(false);

  const openMemory = useRef<RequestMemory | null>(null);
  const openInFlight = useRef<string | null>(null);
  const quitting = useRef(false);

  // Event handlers and key handlers are installed once; they read the state
  // of the moment through this ref.
  const latest = useRef({ docInfo, tabs, currentPage, zoom, pageCount: 0 });
  latest.current = { docInfo, tabs, currentPage, zoom, pageCount: docInfo?.page_count ?? 0 };

  const toast = useToast();

  const compare = useCompare({ currentPage, docPageCount: docInfo?.page_count ?? 0, setCurrentPage, toast });

  const signFirstRef = useRef<() => void>(() => undefined);
  const serviceDialogs = useServiceDialogs({
    docInfo,
    currentPage,
    pages,
    toast,
    onSignFirst: () => signFirstRef.current(),
  });
  const openServiceDialog = serviceDialogs.open;

  // Only the answer to the latest request is shown: an older one that comes
  // back late would bring back a tab closed in the meantime.
  const tabsAsked = useRef(0);
  const refreshTabs = useCallback(async () => {
    const asked = ++tabsAsked.current;
    try {
      const list = await ipc.getTabs();
      if (asked === tabsAsked.current) setTabs(Array.isArray(list) ? list : []);
    } catch {
      // keep the list
    }
  }, []);

  const refreshRecent = useCallback(async () => setRecentFiles(await readRecent()), []);

  const loadPages = useCallback(async () => {
    try {
      const list = await ipc.getAllPageInfo();
      setPages(Array.isArray(list) ? list : []);
      return Array.isArray(list) ? list : [];
    } catch {
      setPages([]);
      return [];
    }
  }, []);

  const installSummary = useCallback(
    (info: DocInfo, resetZoom: boolean) => {
      setDocInfo(info);
      void loadPages();
      viewer.api.shown(resetZoom);
      void refreshTabs();
    },
    [loadPages, refreshTabs, viewer.api],
  );

  const toStartScreen = useCallback(() => {
    setDocInfo(null);
    setPages([]);
    viewer.api.cleared();
    void refreshTabs();
  }, [refreshTabs, viewer.api]);

  const refreshDocument = useCallback(async () => {
    const info = await ipc.getDocInfo();
    setDocInfo(info);
    await loadPages();
    return info;
  }, [loadPages]);

  // ---- Opening -----------------------------------------------------------

  const openByPath = useCallback(
    async (path: string) => {
      setBusy(true);
      const stopPreview = ipc.listen("first-page-ready", (payload) => {
        const p = payload as FirstPagePreview | null;
        if (p && typeof p.png === "string") setFirstPagePreview(p);
      });
      try {
        let info: DocInfo;
        try {
          info = await ipc.openPdfProgressive(path);
        } catch (e) {
          if (!errorText(e).includes("PASSWORD_REQUIRED")) throw e;
          const password = await askPassword(kPasswordMessage);
          if (password === null) return;
          info = await ipc.openPdfWithPassword(path, password);
        }
        setFirstPagePreview(null);
        installSummary(info, true);
        const name = fileNameOf(path) || "Unknown";
        toast(`Opened: ${name}`, "success");
        await addRecent(path, name);
        await refreshRecent();
      } catch (e) {
        const text = errorText(e);
        if (isMissingFileError(text)) {
          await removeRecent(path);
          await refreshRecent();
          toast(`File not found: ${fileNameOf(path)} (removed from recent files)`, "error");
        } else {
          toast(`Failed to open: ${text}`, "error");
        }
      } finally {
        setFirstPagePreview(null);
        stopPreview();
        setBusy(false);
      }
    },
    [askPassword, installSummary, refreshRecent, toast],
  );

  const showOpenDialog = useCallback(async () => {
    try {
      const path = ipc.firstDialogPath(await ipc.openDialog({ multiple: false, filters: kPdfFilter }));
      if (path) await openByPath(path);
    } catch (e) {
      toast(`Failed to open: ${errorText(e)}`, "error");
    }
  }, [openByPath, toast]);

  const newDocument = useCallback(async () => {
    try {
      const info = await ipc.createNew();
      installSummary(info, false);
      toast("New document created", "success");
    } catch (e) {
      toast(`Error: ${errorText(e)}`, "error");
    }
  }, [installSummary, toast]);

  const openBytes = useCallback(
    async (file: File) => {
      setBusy(true);
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        const info = await ipc.openPdfBytes(Array.from(bytes));
        installSummary(info, true);
        toast(`Opened: ${file.name}`, "success");
      } catch (e) {
        toast(`Failed to open: ${errorText(e)}`, "error");
      } finally {
        setBusy(false);
      }
    },
    [installSummary, toast],
  );

  const convertPaths = useCallback(
    async (paths: string[]) => {
      let converted = 0;
      let firstOutput: string | null = null;
      for (const path of paths) {
        try {
          const out = await ipc.convertFileToPdf(path);
          converted++;
          if (firstOutput === null) firstOutput = out;
        } catch (e) {
          toast(`${fileNameOf(path)}: ${errorText(e)}`, "error");
        }
      }
      if (converted > 0 && firstOutput) {
        toast(converted === 1 ? "Converted 1 file to PDF" : `Converted ${converted} files to PDF`, "success");
        await openByPath(firstOutput);
      }
    },
    [openByPath, toast],
  );

  const convertDialogs = useConvertDialogs({ toast, openByPath });
  const combineRequest = convertDialogs.combineRequest;

  const handleOpenRequest = useCallback(
    (request: unknown) => {
      const r = request as { action?: unknown; paths?: unknown } | null;
      if (!r || !Array.isArray(r.paths) || r.paths.length === 0) return;
      const paths = r.paths.filter((p): p is string => typeof p === "string");
      if (paths.length === 0) return;
      const action = typeof r.action === "string" ? r.action : "open";
      if (action === "combine") {
        combineRequest(paths);
        return;
      }
      const key = action === "convert" ? paths.join("|") : paths[0];
      // A repeat that arrives while the request is still being handled is
      // the same request, however long the handling takes.
      if (openInFlight.current === key) return;
      const { seen, memory } = seenRequest(openMemory.current, key, Date.now());
      openMemory.current = memory;
      if (seen) return;
      openInFlight.current = key;
      const done = () => {
        openInFlight.current = null;
        // The window for repeats runs from the end of the handling, so a
        // slow open does not let the next announcement open it again.
        if (openMemory.current?.key === key) openMemory.current = { key, time: Date.now() };
      };
      const work = action === "convert" ? convertPaths(paths) : openByPath(paths[0]);
      void Promise.resolve(work).finally(done);
    },
    [combineRequest, convertPaths, openByPath],
  );

  // ---- Tabs and closing --------------------------------------------------

  const switchTo = useCallback(
    async (tabId: string) => {
      try {
        const info = await ipc.switchTab(tabId);
        installSummary(info, false);
        compare.closeIfOpen();
      } catch (e) {
        toast(`Error switching tab: ${errorText(e)}`, "error");
      }
    },
    [compare.closeIfOpen, installSummary, toast],
  );

  const saveAndWait = useCallback(async (): Promise<boolean> => {
    let path: string | null;
    try {
      const info = await ipc.getDocInfo();
      path = info?.file_path ?? null;
    } catch {
      return false;
    }
    if (!path) {
      try {
        path = ipc.firstDialogPath(await ipc.saveDialog({ filters: kPdfFilter, defaultPath: "document.pdf" }));
      } catch {
        return false;
      }
      if (!path) return false;
    }
    setSaving(true);
    try {
      await ipc.savePdfAndWait(path);
      return true;
    } catch {
      return false;
    } finally {
      setSaving(false);
    }
  }, []);

  // Whether the active document may be dropped: clean, or the user chose
  // to discard it, or saving it succeeded.
  const discardCheck = useCallback(async (): Promise<boolean> => {
    const dirty = await ipc.isDocumentDirty().catch(() => false);
    if (!dirty) return true;
    const unsaved = await ipc.getUnsavedTabs().catch(() => [] as UnsavedTabInfo[]);
    const info = latest.current.docInfo;
    const entry: UnsavedTabInfo = unsaved.find((t) => t.is_active) ?? {
      id: info?.tab_id ?? "",
      title: info?.title ?? null,
      file_path: info?.file_path ?? null,
      is_active: true,
    };
    const choice = await askUnsaved([entry]);
    if (choice === "cancel") return false;
    if (choice === "discard") return true;
    return saveAndWait();
  }, [askUnsaved, saveAndWait]);

  const closeTabFlow = useCallback(
    async (tabId: string) => {
      try {
        const unsaved = await ipc.getUnsavedTabs().catch(() => [] as UnsavedTabInfo[]);
        if (unsaved.some((t) => t.id === tabId)) {
          const active = latest.current.tabs.find((t) => t.is_active);
          if (!active || active.id !== tabId) {
            const info = await ipc.switchTab(tabId);
            installSummary(info, false);
          }
          if (!(await discardCheck())) return;
        }
        const info = await ipc.closeTab(tabId);
        if (info) installSummary(info, false);
        else toStartScreen();
        compare.closeIfOpen();
        await refreshTabs();
        toast("Tab closed", "info");
      } catch (e) {
        toast(`Error closing tab: ${errorText(e)}`, "error");
      }
    },
    [compare.closeIfOpen, discardCheck, installSummary, refreshTabs, toStartScreen, toast],
  );

  const closeDocumentFlow = useCallback(async () => {
    if (!latest.current.docInfo) return;
    try {
      if (!(await discardCheck())) return;
      compare.closeIfOpen();
      const info = await ipc.closeDocument();
      if (info) installSummary(info, false);
      else toStartScreen();
      await refreshTabs();
      toast("Document closed", "info");
    } catch (e) {
      toast(`Error closing document: ${errorText(e)}`, "error");
    }
  }, [compare.closeIfOpen, discardCheck, installSummary, refreshTabs, toStartScreen, toast]);

  const quitFlow = useCallback(async () => {
    if (quitting.current) return;
    quitting.current = true;
    try {
      const unsaved = await ipc.getUnsavedTabs().catch(() => [] as UnsavedTabInfo[]);
      if (unsaved.length > 0) {
        const choice = await askUnsaved(unsaved);
        if (choice === "cancel") return;
        if (choice === "save") {
          for (const tab of unsaved) {
            const current = await ipc.getTabs().catch(() => latest.current.tabs);
            const active = current.find((t) => t.is_active);
            if (!active || active.id !== tab.id) {
              const info = await ipc.switchTab(tab.id);
              setDocInfo(info);
              bump();
            }
            if (!(await saveAndWait())) {
              await refreshTabs();
              return;
            }
          }
        }
      }
      await ipc.exitApp();
    } catch (e) {
      toast(`Could not close: ${errorText(e)}`, "error");
    } finally {
      quitting.current = false;
    }
  }, [askUnsaved, bump, refreshTabs, saveAndWait, toast]);

  // ---- Saving -------------------------------------------------------------

  const saveAs = useCallback(async () => {
    if (!latest.current.docInfo) return;
    await commitStagedBeforeSave();
    let path: string | null;
    try {
      path = ipc.firstDialogPath(await ipc.saveDialog({ filters: kPdfFilter, defaultPath: "document.pdf" }));
    } catch (e) {
      toast(`Save failed: ${errorText(e)}`, "error");
      return;
    }
    if (!path) return;
    setSaving(true);
    try {
      await ipc.savePdf(path);
      await refreshDocument().catch(() => undefined);
    } catch (e) {
      setSaving(false);
      setUploading(false);
      toast(`Save failed: ${errorText(e)}`, "error");
    }
  }, [refreshDocument, toast]);

  const save = useCallback(async () => {
    const info = latest.current.docInfo;
    if (!info) return;
    if (!info.file_path) return saveAs();
    await commitStagedBeforeSave();
    setSaving(true);
    try {
      await ipc.savePdf(info.file_path);
    } catch (e) {
      setSaving(false);
      setUploading(false);
      toast(`Save failed: ${errorText(e)}`, "error");
    }
  }, [saveAs, toast]);

  // ---- Undo, redo, page edits ----------------------------------------------

  const readUndoFlags = useCallback(async () => {
    if (!latest.current.docInfo) {
      setCanUndo(false);
      setCanRedo(false);
      return;
    }
    const [u, r] = await Promise.all([ipc.canUndo().catch(() => false), ipc.canRedo().catch(() => false)]);
    setCanUndo(u === true);
    setCanRedo(r === true);
  }, []);

  const history = useCallback(
    async (which: "undo" | "redo") => {
      if (!latest.current.docInfo) return;
      try {
        const info = which === "undo" ? await ipc.undo() : await ipc.redo();
        setDocInfo(info);
        const list = await loadPages();
        const count = list.length || info.page_count || 0;
        setCurrentPage((p) => (count > 0 ? Math.min(p, count - 1) : 0));
        bump();
        void readUndoFlags();
      } catch (e) {
        const text = errorText(e);
        if (text.includes(which === "undo" ? "Nothing to undo" : "Nothing to redo")) return;
        toast(`${which === "undo" ? "Undo" : "Redo"} failed: ${text}`, "error");
      }
    },
    [bump, loadPages, readUndoFlags, toast],
  );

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
  const addRecentAndRefresh = useCallback(
    async (path: string, name: string) => {
      await addRecent(path, name);
      await refreshRecent();
    },
    [refreshRecent],
  );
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

  const changePage = useCallback((page: number) => {
    const count = latest.current.pageCount;
    if (count <= 0) return;
    setCurrentPage(Math.max(0, Math.min(page, count - 1)));
  }, []);
  const changeZoom = useCallback((z: number) => {
    if (!Number.isFinite(z)) return;
    setZoom(Math.max(kMinZoom, Math.min(kMaxZoom, Math.round(z))));
  }, []);

  // ---- Start-up, events, windows handlers ---------------------------------

  useUpdateCheck();
  const flows = useRef({ openByPath, handleOpenRequest, quitFlow, showOpenDialog, newDocument, save, saveAs, history, closeDocumentFlow, switchTo, openBytes, refreshTabs, readUndoFlags, refreshDocument });
  flows.current = { openByPath, handleOpenRequest, quitFlow, showOpenDialog, newDocument, save, saveAs, history, closeDocumentFlow, switchTo, openBytes, refreshTabs, readUndoFlags, refreshDocument };

  useEffect(() => {
    // The recent files are read by the effect that follows the active path,
    // which also runs now; reading them twice would migrate twice.
    setCanUndo(false);
    setCanRedo(false);

    const stops = [
      ipc.listen("document-save-done", (payload) => {
        const result = (payload ?? {}) as SaveResult;
        setSaving(false);
        const applied = result.redactions_applied ?? 0;
        if (applied > 0) {
          toast(applied === 1 ? "1 pending redaction applied before saving" : `${applied} pending redactions applied before saving`, "info");
          bump();
        }
        if (result.cloud_pending) {
          setUploading(true);
          toast("Saved locally. Uploading to Google Drive…", "info");
        } else {
          toast("Saved", "success");
        }
        // The summary carries the path the document now has.
        void flows.current.refreshDocument().catch(() => undefined);
      }),
      ipc.listen("document-save-error", (payload) => {
        setSaving(false);
        setUploading(false);
        const message = (payload as { message?: string } | null)?.message ?? "";
        toast(`Save failed: ${message}`, "error");
      }),
      ipc.listen("cloud-upload-done", (payload) => {
        setUploading(false);
        const message = (payload as { message?: string } | null)?.message ?? "";
        toast(message, "success");
      }),
      ipc.listen("cloud-upload-error", (payload) => {
        setUploading(false);
        const message = (payload as { message?: string } | null)?.message ?? "";
        toast(`Cloud upload failed: ${message}`, "error");
      }),
      ipc.listen("document-changed", () => {
        void flows.current.readUndoFlags().then(() => flows.current.refreshTabs());
      }),
      ipc.listen("app-quit-requested", () => void flows.current.quitFlow()),
      ipc.listen("file-open-request", (payload) => {
        flows.current.handleOpenRequest(payload);
        // The back end also keeps the request for a front end that was not
        // listening yet; take it, or a later reload would open it again.
        ipc
          .getStartupFile()
          .then((request) => request && flows.current.handleOpenRequest(request))
          .catch(() => undefined);
      }),
    ];

    ipc
      .getStartupFile()
      .then((request) => flows.current.handleOpenRequest(request))
      .catch((e) => console.error("Failed to check startup file:", e));

    return () => {
      for (const stop of stops) stop();
    };
  }, [bump, toast]);

  // Dropped files: the first PDF among them opens from its bytes.
  useEffect(() => {
    const onDragOver = (e: DragEvent) => {
      if (e.dataTransfer && Array.from(e.dataTransfer.types).includes("Files")) e.preventDefault();
    };
    const onDrop = (e: DragEvent) => {
      const files = e.dataTransfer ? Array.from(e.dataTransfer.files) : [];
      if (files.length === 0) return;
      e.preventDefault();
      const pdf = files.find((f) => f.name.toLowerCase().endsWith(".pdf"));
      if (!pdf) {
        toast("Drop a PDF file to open it", "info");
        return;
      }
      void flows.current.openBytes(pdf);
    };
    window.addEventListener("dragover", onDragOver);
    window.addEventListener("drop", onDrop);
    return () => {
      window.removeEventListener("dragover", onDragOver);
      window.removeEventListener("drop", onDrop);
    };
  }, [toast]);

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

  // Read-backs that follow the state.
  useEffect(() => {
    void readUndoFlags();
  }, [docInfo, renderKey, readUndoFlags]);
  const activePath = docInfo?.file_path ?? null;
  useEffect(() => {
    void refreshRecent();
  }, [activePath, refreshRecent]);
  const activeTabId = docInfo?.tab_id ?? null;
  useEffect(() => {
    let alive = true;
    if (!docInfo) {
      setCloudSaveEnabled(false);
      return;
    }
    ipc
      .getCloudSource()
      .then((source) => {
        if (alive) setCloudSaveEnabled(!!source);
      })
      .catch(() => {
        if (alive) setCloudSaveEnabled(false);
      });
    return () => {
      alive = false;
    };
    // The source belongs to the tab and its file, not to each summary.
  }, [activeTabId, activePath]);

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
