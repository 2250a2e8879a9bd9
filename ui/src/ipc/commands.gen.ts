// The back end's command table: each command's argument keys and types,
// and its answer. Written by `ipc-run --command-table`; the suite fails
// when it differs from the table. Do not edit by hand.
import type * as R from "./types";

export interface Commands {
  add_bookmark: {
    args: { title: string; pageIndex: number; };
    answer: null;
  };
  add_page: {
    args: { width: number; height: number; };
    answer: number;
  };
  add_recent_file: {
    args: { path: string; name: string; };
    answer: R.RecentEntry[];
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
  check_accessibility: {
    args: {};
    answer: R.AccessibilityIssue[];
  };
  clear_bookmarks: {
    args: {};
    answer: null;
  };
  clear_recent_files: {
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
  combine_pdfs: {
    args: { paths: string[]; outputPath: string; };
    answer: number;
  };
  compress_pdf: {
    args: { savePath: string; targetDpi?: number | null; removeMetadata?: boolean | null; };
    answer: R.OptimizeReport;
  };
  create_new: {
    args: {};
    answer: R.DocInfo;
  };
  decrypt_pdf: {
    args: { password: string; invalidateSignatures?: boolean | null; };
    answer: { signatures_removed: number } | null;
  };
  delete_bookmark: {
    args: { title: string; pageIndex?: number | null; };
    answer: null;
  };
  encrypt_pdf: {
    args: { algorithm?: string | null; userPassword: string; ownerPassword: string; invalidateSignatures?: boolean | null; };
    answer: { signatures_removed: number } | null;
  };
  encrypt_with_permissions: {
    args: { algorithm?: string | null; userPassword: string; ownerPassword: string; permissions: R.PermissionsDto; invalidateSignatures?: boolean | null; };
    answer: { signatures_removed: number } | null;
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
  extract_pages: {
    args: { indices: number[]; savePath: string; };
    answer: number;
  };
  get_all_page_info: {
    args: {};
    answer: R.PageInfo[];
  };
  get_bookmarks: {
    args: {};
    answer: R.BookmarkInfo[];
  };
  get_doc_info: {
    args: {};
    answer: R.DocInfo;
  };
  get_metadata: {
    args: {};
    answer: Record<string, string>;
  };
  get_page_count: {
    args: {};
    answer: number;
  };
  get_page_info: {
    args: { pageIndex: number; };
    answer: R.PageInfo;
  };
  get_recent_files: {
    args: {};
    answer: R.RecentEntry[];
  };
  get_startup_file: {
    args: {};
    answer: R.FileOpenRequest | null;
  };
  get_tabs: {
    args: {};
    answer: R.TabInfo[];
  };
  get_unsaved_tabs: {
    args: {};
    answer: R.UnsavedTabInfo[];
  };
  import_scans_as_pdf: {
    args: { paths: string[]; savePath?: string | null; };
    answer: string;
  };
  insert_blank_page: {
    args: { position: number; width: number; height: number; };
    answer: number;
  };
  insert_pdf_pages: {
    args: { path: string; position: number; indices: number[]; };
    answer: number;
  };
  is_document_dirty: {
    args: {};
    answer: boolean;
  };
  list_scanners: {
    args: {};
    answer: R.ScannerDevice[];
  };
  merge_pdf: {
    args: { path: string; };
    answer: R.DocInfo;
  };
  move_page: {
    args: { fromIndex: number; toIndex: number; };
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
  optimize_pdf: {
    args: { targetDpi?: number | null; invalidateSignatures?: boolean | null; };
    answer: R.OptimizeReport;
  };
  redo: {
    args: {};
    answer: R.DocInfo;
  };
  remove_page: {
    args: { pageIndex: number; };
    answer: number;
  };
  remove_recent_file: {
    args: { path: string; };
    answer: R.RecentEntry[];
  };
  render_compare_page: {
    args: { pageIndex: number; dpi: number; };
    answer: string;
  };
  render_page: {
    args: { pageIndex: number; dpi: number; };
    answer: string;
  };
  render_thumbnail: {
    args: { pageIndex: number; };
    answer: string;
  };
  reorder_pages: {
    args: { order: number[]; };
    answer: R.DocInfo;
  };
  rotate_page: {
    args: { pageIndex: number; angle: number; };
    answer: null;
  };
  save_page_as_png: {
    args: { pageIndex: number; savePath: string; };
    answer: number;
  };
  save_pdf: {
    args: { path?: string | null; invalidateSignatures?: boolean | null; };
    answer: string;
  };
  save_pdf_and_wait: {
    args: { path?: string | null; invalidateSignatures?: boolean | null; };
    answer: R.SaveResult;
  };
  scan_from_device: {
    args: { deviceId?: string | null; dpi?: number | null; savePath?: string | null; };
    answer: R.ScanResult;
  };
  scan_temp_dir: {
    args: {};
    answer: string;
  };
  set_metadata: {
    args: { key: string; value: string; };
    answer: null;
  };
  split_pdf: {
    args: { pageIndex: number; savePath: string; };
    answer: number;
  };
  split_pdf_all_pages: {
    args: { outputDir: string; baseName: string; };
    answer: string[];
  };
  split_pdf_every: {
    args: { pagesPerChunk: number; outputDir: string; baseName: string; };
    answer: string[];
  };
  switch_tab: {
    args: { tabId: string; };
    answer: R.DocInfo;
  };
  sync_recent_now: {
    args: {};
    answer: R.RecentEntry[];
  };
  undo: {
    args: {};
    answer: R.DocInfo;
  };
  validate_pdfa: {
    args: { level: string; };
    answer: R.PdfaReport;
  };
}
