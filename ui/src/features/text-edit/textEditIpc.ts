// The back-end commands of the text tools and of Find & Replace.
import { invoke } from "../../ipc/transport";
import type { TextSpan } from "../../ipc/types";

export interface TextLine extends TextSpan {
  line_index: number;
}

export interface TextBlock extends TextSpan {
  block_index: number;
  line_texts: string[];
  leading: number;
}

export interface SearchHit {
  page_index: number;
  snippet: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ReplaceResult {
  count: number;
  failed_pages: number[];
}

export interface LineEditPayload {
  old_text: string;
  new_text: string;
  font_name: string;
  font_size: number;
  raw_x: number;
  raw_y: number;
  color: number[];
  display_x: number;
  display_y: number;
  display_w: number;
  display_h: number;
}

export const getTextSpans = (pageIndex: number) => invoke<TextSpan[]>("get_text_spans", { pageIndex });
export const getTextLines = (pageIndex: number) => invoke<TextLine[]>("get_text_lines", { pageIndex });
export const getTextBlocks = (pageIndex: number) => invoke<TextBlock[]>("get_text_blocks", { pageIndex });
export const searchText = (query: string) => invoke<SearchHit[]>("search_text", { query });
export const replaceAllText = (search: string, replace: string) =>
  invoke<ReplaceResult>("replace_all_text", { search, replace });
// `invalidateSignatures` as for applyRedactions.
export const redactAllMatches = (query: string, invalidateSignatures = false) =>
  invoke<number>("redact_all_matches", { query, invalidateSignatures });
export const editTextBlock = (args: {
  pageIndex: number;
  oldLineTexts: string[];
  newText: string;
  fontName: string;
  baseFont: string;
  fontSize: number;
  color: number[];
  rawX: number;
  rawY: number;
  leading: number;
  blockWidth: number;
  mode: string | null;
}) => invoke<number>("edit_text_block", args);
export const commitLineEdits = (pageIndex: number, edits: LineEditPayload[], mode: string | null) =>
  invoke<number>("commit_line_edits", { pageIndex, edits, mode });
export const moveTextRegion = (args: {
  pageIndex: number;
  oldX: number;
  oldY: number;
  oldWidth: number;
  oldHeight: number;
  pdfDx: number;
  pdfDy: number;
  hintText: string | null;
}) => invoke<number>("move_text_region", args);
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
  color: number[] | null;
  rawX: number | null;
  rawY: number | null;
  rawFontSize: number | null;
}) => invoke<null>("move_text_overlay", args);
export const ocrPageForEditing = (pageIndex: number) => invoke("ocr_page_for_editing", { pageIndex });
