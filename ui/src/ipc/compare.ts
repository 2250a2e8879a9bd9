// The comparison document: a second PDF held by the back end beside the
// tabs, its page images and geometry, and its line comparison with the
// open document.
import { invoke } from "./transport";
import type { DocInfo, PageInfo } from "./types";

export interface CompareDiffEntry {
  kind: "same" | "changed" | "added" | "removed";
  left: string | null;
  right: string | null;
}

export const openComparePdf = (path: string) => invoke<DocInfo>("open_compare_pdf", { path });
export const renderComparePage = (pageIndex: number, dpi = 150) =>
  invoke("render_compare_page", { pageIndex, dpi });
export const getComparePageInfo = (pageIndex: number) => invoke<PageInfo>("get_compare_page_info", { pageIndex });
export const comparePageDiff = (pageIndex: number) => invoke<CompareDiffEntry[]>("compare_page_diff", { pageIndex });
export const compareChangedPages = () => invoke<number[]>("compare_changed_pages");
