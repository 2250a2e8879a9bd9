// What the page view shows of the active document: the page, the zoom, the
// tool in hand, the search highlights, and the side panel beside it. The
// render key changes whenever the pages must be drawn again.
import type { SearchHighlight } from "../../components/PageViewer";
import { createStore } from "../../lib/store";
import { kInitialStampId } from "../annotations/stamps";

export interface ViewerState {
  currentPage: number;
  zoom: number;
  renderKey: number;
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
  | { type: "redraw" }
  | { type: "shown"; resetZoom: boolean }
  | { type: "cleared" }
  | { type: "tool"; tool: string }
  | { type: "stamp"; id: string }
  | { type: "toggleSidebar" }
  | { type: "highlights"; list: SearchHighlight[] }
  | { type: "showComments" };

function reduce(s: ViewerState, a: ViewerAction): ViewerState {
  switch (a.type) {
    case "page":
      return { ...s, currentPage: typeof a.update === "function" ? a.update(s.currentPage) : a.update };
    case "zoom":
      return { ...s, zoom: a.zoom };
    case "redraw":
      return { ...s, renderKey: s.renderKey + 1 };
    // Another document summary was installed: its first page, drawn anew.
    case "shown":
      return { ...s, currentPage: 0, renderKey: s.renderKey + 1, searchHighlights: [], zoom: a.resetZoom ? 100 : s.zoom };
    // Back to the start screen.
    case "cleared":
      return { ...s, currentPage: 0, renderKey: 0, searchHighlights: [] };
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

const initial = (): ViewerState => ({
  currentPage: 0,
  zoom: 100,
  renderKey: 0,
  tool: "select",
  activeStampId: kInitialStampId,
  sidebarOpen: true,
  searchHighlights: [],
  openCommentsSignal: 0,
});

const store = createStore("viewer", reduce, initial, (dispatch) => ({
  setCurrentPage: (update: PageUpdate) => dispatch({ type: "page", update }),
  setZoom: (zoom: number) => dispatch({ type: "zoom", zoom }),
  bump: () => dispatch({ type: "redraw" }),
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
