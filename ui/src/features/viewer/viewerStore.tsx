// What the page view shows of the active document: the page, the zoom, the
// tool in hand, the search highlights, and the side panel beside it; and
// the generation the pages are drawn at.
import { createStore } from "../../lib/store";
import { kInitialStampId } from "../annotations/stamps";

export interface SearchHighlight {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  // The hit Find's next and previous have reached: drawn apart and
  // scrolled into sight.
  current?: boolean;
}

// The changes of the page that come without a "document-changed" event.
export type RedrawReason =
  // The quit flow made another tab active to save it.
  | "tab-switched"
  // Encrypting wrote the file anew and the window took it up.
  | "file-rewritten";

export interface ViewerState {
  currentPage: number;
  zoom: number;
  // The edit generation: it counts the back end's "document-changed"
  // events, another document shown, and the redraws named above. The
  // page, its layers and the thumbnails are drawn again when it moves.
  generation: number;
  tool: string;
  activeStampId: string;
  sidebarOpen: boolean;
  searchHighlights: SearchHighlight[];
  // Counts the requests to show the comments list in the side panel.
  openCommentsSignal: number;
}

type PageUpdate = number | ((page: number) => number);

type ViewerAction =
  | { type: "page"; update: PageUpdate }
  | { type: "zoom"; zoom: number }
  | { type: "changed"; pageCount: number | null }
  | { type: "redraw"; reason: RedrawReason }
  | { type: "shown"; resetZoom: boolean }
  | { type: "cleared" }
  | { type: "tool"; tool: string }
  | { type: "stamp"; id: string }
  | { type: "toggleSidebar" }
  | { type: "highlights"; list: SearchHighlight[] }
  | { type: "showComments" };

export function reduceViewer(s: ViewerState, a: ViewerAction): ViewerState {
  switch (a.type) {
    case "page":
      return { ...s, currentPage: typeof a.update === "function" ? a.update(s.currentPage) : a.update };
    case "zoom":
      return { ...s, zoom: a.zoom };
    // The document changed; a page that is gone gives way to the new last
    // page before anything draws it.
    case "changed": {
      const last = a.pageCount === null ? s.currentPage : Math.max(0, a.pageCount - 1);
      return { ...s, generation: s.generation + 1, currentPage: Math.min(s.currentPage, last) };
    }
    case "redraw":
      return { ...s, generation: s.generation + 1 };
    // Another document summary was installed: its first page, drawn anew.
    case "shown":
      return { ...s, currentPage: 0, generation: s.generation + 1, searchHighlights: [], zoom: a.resetZoom ? 100 : s.zoom };
    // Back to the start screen.
    case "cleared":
      return { ...s, currentPage: 0, generation: 0, searchHighlights: [] };
    case "tool":
      return { ...s, tool: a.tool };
    case "stamp":
      return { ...s, activeStampId: a.id };
    case "toggleSidebar":
      return { ...s, sidebarOpen: !s.sidebarOpen };
    case "highlights":
      return { ...s, searchHighlights: a.list };
    case "showComments":
      return { ...s, sidebarOpen: true, openCommentsSignal: s.openCommentsSignal + 1 };
  }
}

export const initialViewer = (): ViewerState => ({
  currentPage: 0,
  zoom: 100,
  generation: 0,
  tool: "select",
  activeStampId: kInitialStampId,
  sidebarOpen: true,
  searchHighlights: [],
  openCommentsSignal: 0,
});

const store = createStore("viewer", reduceViewer, initialViewer, (dispatch) => ({
  setCurrentPage: (update: PageUpdate) => dispatch({ type: "page", update }),
  setZoom: (zoom: number) => dispatch({ type: "zoom", zoom }),
  documentChanged: (pageCount: number | null) => dispatch({ type: "changed", pageCount }),
  redraw: (reason: RedrawReason) => dispatch({ type: "redraw", reason }),
  shown: (resetZoom: boolean) => dispatch({ type: "shown", resetZoom }),
  cleared: () => dispatch({ type: "cleared" }),
  setTool: (tool: string) => dispatch({ type: "tool", tool }),
  setActiveStampId: (id: string) => dispatch({ type: "stamp", id }),
  toggleSidebar: () => dispatch({ type: "toggleSidebar" }),
  setSearchHighlights: (list: SearchHighlight[]) => dispatch({ type: "highlights", list }),
  showComments: () => dispatch({ type: "showComments" }),
}));

export const ViewerProvider = store.Provider;
export const useViewer = store.useStore;
