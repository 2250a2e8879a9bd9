// The open documents: the active one's summary and pages, the tabs, the
// recent files, the undo flags, and whether the back end is busy with it.
import type { DocInfo, FirstPagePreview, PageInfo, RecentEntry, TabInfo } from "../../ipc/types";
import { createStore } from "../../lib/store";

export interface DocumentState {
  docInfo: DocInfo | null;
  pages: PageInfo[];
  tabs: TabInfo[];
  recentFiles: RecentEntry[];
  canUndo: boolean;
  canRedo: boolean;
  busy: boolean;
  saving: boolean;
  uploading: boolean;
  // The first page drawn while the rest of the file still loads.
  firstPagePreview: FirstPagePreview | null;
  // The active document came from the cloud and can go back there.
  cloudSaveEnabled: boolean;
}

type DocumentAction =
  | { type: "summary"; info: DocInfo | null }
  | { type: "pages"; pages: PageInfo[] }
  | { type: "tabs"; tabs: TabInfo[] }
  | { type: "recent"; list: RecentEntry[] }
  | { type: "undoFlags"; canUndo: boolean; canRedo: boolean }
  | { type: "busy"; on: boolean }
  | { type: "saving"; on: boolean }
  | { type: "uploading"; on: boolean }
  | { type: "preview"; preview: FirstPagePreview | null }
  | { type: "cloudSave"; on: boolean };

function reduce(s: DocumentState, a: DocumentAction): DocumentState {
  switch (a.type) {
    case "summary":
      return { ...s, docInfo: a.info };
    case "pages":
      return { ...s, pages: a.pages };
    case "tabs":
      return { ...s, tabs: a.tabs };
    case "recent":
      return { ...s, recentFiles: a.list };
    case "undoFlags":
      return { ...s, canUndo: a.canUndo, canRedo: a.canRedo };
    case "busy":
      return { ...s, busy: a.on };
    case "saving":
      return { ...s, saving: a.on };
    case "uploading":
      return { ...s, uploading: a.on };
    case "preview":
      return { ...s, firstPagePreview: a.preview };
    case "cloudSave":
      return { ...s, cloudSaveEnabled: a.on };
  }
}

const initial = (): DocumentState => ({
  docInfo: null,
  pages: [],
  tabs: [],
  recentFiles: [],
  canUndo: false,
  canRedo: false,
  busy: false,
  saving: false,
  uploading: false,
  firstPagePreview: null,
  cloudSaveEnabled: false,
});

const store = createStore("documents", reduce, initial, (dispatch) => ({
  setDocInfo: (info: DocInfo | null) => dispatch({ type: "summary", info }),
  setPages: (pages: PageInfo[]) => dispatch({ type: "pages", pages }),
  setTabs: (tabs: TabInfo[]) => dispatch({ type: "tabs", tabs }),
  setRecentFiles: (list: RecentEntry[]) => dispatch({ type: "recent", list }),
  setUndoFlags: (canUndo: boolean, canRedo: boolean) => dispatch({ type: "undoFlags", canUndo, canRedo }),
  setBusy: (on: boolean) => dispatch({ type: "busy", on }),
  setSaving: (on: boolean) => dispatch({ type: "saving", on }),
  setUploading: (on: boolean) => dispatch({ type: "uploading", on }),
  setFirstPagePreview: (preview: FirstPagePreview | null) => dispatch({ type: "preview", preview }),
  setCloudSaveEnabled: (on: boolean) => dispatch({ type: "cloudSave", on }),
}));

export const DocumentStoreProvider = store.Provider;
export const useDocuments = store.useStore;
