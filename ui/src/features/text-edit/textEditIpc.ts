// The back-end commands of the text tools and of Find & Replace.
import { invoke } from "../../ipc/transport";
import type { LineEditPayload } from "../../ipc/types";

export type { ReplaceResult, LineEditPayload, SearchHit, TextBlock, TextLine } from "../../ipc/types";

export const getTextSpans = (pageIndex: number) => invoke("get_text_spans", { pageIndex });
export const getTextLines = (pageIndex: number) => invoke("get_text_lines", { pageIndex });
export const getTextBlocks = (pageIndex: number) => invoke("get_text_blocks", { pageIndex });
export const searchText = (query: string) => invoke("search_text", { query });
export const replaceAllText = (search: string, replace: string) =>
  invoke("replace_all_text", { search, replace });
// `invalidateSignatures` as for applyRedactions.
export const redactAllMatches = (query: string, invalidateSignatures = false) =>
  invoke("redact_all_matches", { query, invalidateSignatures });
export const editTextBlock = (args: {
  pageIndex: number;
  oldLineTexts: string[];
  newText: string;
  fontName: string;
  baseFont: string;
  fontSize: number;
  color: [number, number, number];
  rawX: number;
  rawY: number;
  leading: number;
  blockWidth: number;
  mode: string | null;
  blockId?: string | null;
}) => invoke("edit_text_block", args);
export const commitLineEdits = (pageIndex: number, edits: LineEditPayload[], mode: string | null) =>
  invoke("commit_line_edits", { pageIndex, edits, mode });
export const moveTextRegion = (args: {
  pageIndex: number;
  oldX: number;
  oldY: number;
  oldWidth: number;
  oldHeight: number;
  pdfDx: number;
  pdfDy: number;
  hintText: string | null;
  spanId?: string | null;
}) => invoke("move_text_region", args);
export const moveTextOverlay = (args: {
  pageIndex: number;
  oldX: number;
  oldY: number;
  oldWidth: number;
  oldHeight: number;
  newPageX: number;
  newPageY: number;
  text: string;
  fontSize: number;
  fontName: string | null;
  color: [number, number, number] | null;
  rawX: number | null;
  rawY: number | null;
  rawFontSize: number | null;
  spanId?: string | null;
}) => invoke("move_text_overlay", args);
export const ocrPageForEditing = (pageIndex: number) => invoke("ocr_page_for_editing", { pageIndex });
