// The comparison document: a second PDF held by the back end beside the
// tabs, its page images and geometry, and its line comparison with the
// open document.
import { invoke } from "./transport";

import type { CompareDiffEntry } from "./types";

export type { CompareDiffEntry };

export const openComparePdf = (path: string) => invoke("open_compare_pdf", { path });
export const renderComparePage = (pageIndex: number, dpi = 150) =>
  invoke("render_compare_page", { pageIndex, dpi });
export const getComparePageInfo = (pageIndex: number) => invoke("get_compare_page_info", { pageIndex });
// The back end writes the kind as a text; it is only ever one of the four
// kinds CompareDiffEntry names.
export const comparePageDiff = (pageIndex: number) =>
  invoke("compare_page_diff", { pageIndex }) as Promise<CompareDiffEntry[]>;
export const compareChangedPages = () => invoke("compare_changed_pages");
