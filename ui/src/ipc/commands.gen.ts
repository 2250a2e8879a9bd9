// The back end's command table: each command's argument keys and types,
// and its answer. Written by `ipc-run --command-table`; the suite fails
// when it differs from the table. Do not edit by hand.
import type * as R from "./types";

export interface Commands {
  add_bates_numbers: {
    args: { prefix: string; suffix: string; start: number; digits: number; fontSize: number; position: string; };
    answer: number;
  };
  add_form_field: {
    args: { fieldType: string; name: string; pageIndex: number; x1: number; y1: number; x2: number; y2: number; options: string[]; };
    answer: null;
  };
  add_free_text: {
    args: { pageIndex: number; x1: number; y1: number; x2: number; y2: number; text: string; fontSize: number; };
    answer: null;
  };
  add_header_footer: {
    args: { config: R.HeaderFooterConfig; };
    answer: null;
  };
  add_highlight: {
    args: { pageIndex: number; x1: number; y1: number; x2: number; y2: number; };
    answer: null;
  };
  add_image_signature: {
    args: { pageIndices: number[]; x: number; y: number; width: number; height: number; rgbBase64: string; alphaBase64: string; imgWidth: number; imgHeight: number; signerName: string; };
    answer: null;
  };
  add_link: {
    args: { pageIndex: number; x1: number; y1: number; x2: number; y2: number; uri: string; };
    answer: null;
  };
  add_measurement_area: {
    args: { pageIndex: number; x1: number; y1: number; x2: number; y2: number; label: string; };
    answer: null;
  };
  add_measurement_line: {
    args: { pageIndex: number; x1: number; y1: number; x2: number; y2: number; label: string; };
    answer: null;
  };
  add_note: {
    args: { pageIndex: number; x: number; y: number; text: string; };
    answer: null;
  };
  add_redaction: {
    args: { pageIndex: number; x1: number; y1: number; x2: number; y2: number; };
    answer: null;
  };
  add_signature_stamp: {
    args: { pageIndex: number; x: number; y: number; width: number; height: number; name: string; reason: string; };
    answer: null;
  };
  add_stamp_annotation: {
    args: { pageIndex: number; x: number; y: number; width: number; height: number; stampType: string; colorTheme: string; dynamicText?: string | null; };
    answer: null;
  };
  add_strikeout_annotation: {
    args: { pageIndex: number; x1: number; y1: number; x2: number; y2: number; };
    answer: null;
  };
  add_underline_annotation: {
    args: { pageIndex: number; x1: number; y1: number; x2: number; y2: number; };
    answer: null;
  };
  add_watermark: {
    args: { params: R.WatermarkParams; };
    answer: null;
  };
  apply_all_redactions: {
    args: { invalidateSignatures?: boolean | null; };
    answer: R.RedactionReport;
  };
  apply_redactions: {
    args: { pageIndex: number; invalidateSignatures?: boolean | null; };
    answer: R.RedactionReport;
  };
  begin_undo_group: {
    args: {};
    answer: null;
  };
  can_redo: {
    args: {};
    answer: boolean;
  };
  can_undo: {
    args: {};
    answer: boolean;
  };
  cancel_ocr: {
    args: {};
    answer: null;
  };
  close_compare: {
    args: {};
    answer: null;
  };
  close_document: {
    args: {};
    answer: R.DocInfo | null;
  };
  close_tab: {
    args: { tabId: string; };
    answer: R.DocInfo | null;
  };
  commit_line_edits: {
    args: { pageIndex: number; edits: R.LineEditPayload[]; mode?: string | null; };
    answer: number;
  };
  compare_changed_pages: {
    args: {};
    answer: number[];
  };
  compare_page_diff: {
    args: { pageIndex: number; };
    answer: R.CompareDiffEntry[];
  };
  create_new: {
    args: {};
    answer: R.DocInfo;
  };
  debug_draw_commands: {
    args: { pageIndex: number; };
    answer: string[];
  };
  delete_annotation: {
    args: { pageIndex: number; objId: number; objGen: number; };
    answer: null;
  };
  delete_placed_image: {
    args: { pageIndex: number; imageIndex: number; };
    answer: boolean;
  };
  delete_signature_image: {
    args: { id: string; };
    answer: null;
  };
  edit_text: {
    args: { pageIndex: number; oldText: string; newText: string; spanX?: number | null; spanY?: number | null; spanWidth?: number | null; spanHeight?: number | null; spanFontSize?: number | null; spanFontName?: string | null; spanColor?: [number, number, number] | null; spanRawX?: number | null; spanRawY?: number | null; spanRawFontSize?: number | null; };
    answer: number;
  };
  edit_text_block: {
    args: { pageIndex: number; oldLineTexts: string[]; newText: string; fontName: string; baseFont: string; fontSize: number; color: [number, number, number]; rawX: number; rawY: number; leading: number; blockWidth: number; mode?: string | null; };
    answer: number;
  };
  edit_text_line: {
    args: { pageIndex: number; oldText: string; newText: string; fontName: string; fontSize: number; rawX: number; rawY: number; color: [number, number, number]; displayX: number; displayY: number; displayW: number; displayH: number; mode?: string | null; };
    answer: number;
  };
  end_undo_group: {
    args: {};
    answer: null;
  };
  exit_app: {
    args: {};
    answer: null;
  };
  export_bytes: {
    args: {};
    answer: number[];
  };
  export_review_package: {
    args: {};
    answer: R.ReviewPackage;
  };
  extract_all_text: {
    args: {};
    answer: string;
  };
  extract_text: {
    args: { pageIndex: number; };
    answer: string;
  };
  flatten_pdf: {
    args: { invalidateSignatures?: boolean | null; };
    answer: R.FlattenResult;
  };
  get_all_comments: {
    args: {};
    answer: R.CommentInfo[];
  };
  get_annotations: {
    args: { pageIndex: number; };
    answer: R.AnnotationInfo[];
  };
  get_compare_page_info: {
    args: { pageIndex: number; };
    answer: R.PageInfo;
  };
  get_doc_info: {
    args: {};
    answer: R.DocInfo;
  };
  get_field_value: {
    args: { fieldName: string; };
    answer: string | null;
  };
  get_form_fields: {
    args: {};
    answer: R.FormField[];
  };
  get_metadata: {
    args: {};
    answer: Record<string, string>;
  };
  get_placed_images: {
    args: { pageIndex: number; };
    answer: R.PlacedImage[];
  };
  get_startup_file: {
    args: {};
    answer: R.FileOpenRequest | null;
  };
  get_tabs: {
    args: {};
    answer: R.TabInfo[];
  };
  get_text_blocks: {
    args: { pageIndex: number; };
    answer: R.TextBlock[];
  };
  get_text_lines: {
    args: { pageIndex: number; };
    answer: R.TextLine[];
  };
  get_text_spans: {
    args: { pageIndex: number; };
    answer: R.TextSpan[];
  };
  get_unsaved_tabs: {
    args: {};
    answer: R.UnsavedTabInfo[];
  };
  import_review_package: {
    args: { package: R.ReviewPackage; merge?: boolean | null; allowMismatch?: boolean | null; };
    answer: number;
  };
  insert_image_at: {
    args: { pageIndex: number; x: number; y: number; width: number; height: number; imageBase64: string; };
    answer: R.PlacedImage | null;
  };
  insert_text_at: {
    args: { pageIndex: number; x: number; y: number; text: string; fontSize: number; maxWidth: number; color?: [number, number, number] | null; fontName?: string | null; };
    answer: null;
  };
  is_document_dirty: {
    args: {};
    answer: boolean;
  };
  list_saved_signatures: {
    args: {};
    answer: R.SignatureMeta[];
  };
  load_review_package: {
    args: { path: string; merge?: boolean | null; allowMismatch?: boolean | null; };
    answer: number;
  };
  load_signature_image: {
    args: { id: string; };
    answer: string;
  };
  move_annotation: {
    args: { pageIndex: number; objId: number; objGen: number; newX1: number; newY1: number; newX2: number; newY2: number; };
    answer: null;
  };
  move_text_overlay: {
    args: { pageIndex: number; oldX: number; oldY: number; oldWidth: number; oldHeight: number; newPageX: number; newPageY: number; text: string; fontSize: number; fontName?: string | null; color?: [number, number, number] | null; rawX?: number | null; rawY?: number | null; rawFontSize?: number | null; };
    answer: null;
  };
  move_text_region: {
    args: { pageIndex: number; oldX: number; oldY: number; oldWidth: number; oldHeight: number; pdfDx: number; pdfDy: number; hintText?: string | null; };
    answer: number;
  };
  open_compare_pdf: {
    args: { path: string; };
    answer: R.DocInfo;
  };
  open_pdf: {
    args: { path: string; };
    answer: R.DocInfo;
  };
  open_pdf_bytes: {
    args: { data: number[]; };
    answer: R.DocInfo;
  };
  open_pdf_progressive: {
    args: { path: string; };
    answer: R.DocInfo;
  };
  open_pdf_with_password: {
    args: { path: string; password: string; };
    answer: R.DocInfo;
  };
  pending_redaction_total: {
    args: {};
    answer: number;
  };
  redact_all_matches: {
    args: { query: string; invalidateSignatures?: boolean | null; };
    answer: number;
  };
  redo: {
    args: {};
    answer: R.DocInfo;
  };
  remove_header_footer: {
    args: {};
    answer: null;
  };
  rename_signature_image: {
    args: { id: string; name: string; };
    answer: null;
  };
  replace_all_text: {
    args: { search: string; replace: string; };
    answer: R.ReplaceResult;
  };
  save_pdf: {
    args: { path?: string | null; invalidateSignatures?: boolean | null; };
    answer: string;
  };
  save_pdf_and_wait: {
    args: { path?: string | null; invalidateSignatures?: boolean | null; };
    answer: R.SaveResult;
  };
  save_review_package: {
    args: { path: string; };
    answer: number;
  };
  save_signature_image: {
    args: { name: string; pngBase64: string; width: number; height: number; };
    answer: R.SignatureMeta;
  };
  save_text_to_file: {
    args: { savePath: string; };
    answer: number;
  };
  search_text: {
    args: { query: string; };
    answer: R.SearchHit[];
  };
  set_field_value: {
    args: { fieldName: string; value: string; };
    answer: null;
  };
  set_metadata: {
    args: { key: string; value: string; };
    answer: null;
  };
  set_page_labels: {
    args: { start: number; style: string; };
    answer: null;
  };
  switch_tab: {
    args: { tabId: string; };
    answer: R.DocInfo;
  };
  transform_placed_image: {
    args: { pageIndex: number; imageIndex: number; newX: number; newY: number; newWidth: number; newHeight: number; };
    answer: boolean;
  };
  undo: {
    args: {};
    answer: R.DocInfo;
  };
}
