// The back end's command table: each command's argument keys and types,
// and its answer. Written by `ipc-run --command-table`; the suite fails
// when it differs from the table. Do not edit by hand.
import type * as R from "./types";

export interface Commands {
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
  close_document: {
    args: {};
    answer: R.DocInfo | null;
  };
  close_tab: {
    args: { tabId: string; };
    answer: R.DocInfo | null;
  };
  create_new: {
    args: {};
    answer: R.DocInfo;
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
  get_doc_info: {
    args: {};
    answer: R.DocInfo;
  };
  get_metadata: {
    args: {};
    answer: Record<string, string>;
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
  is_document_dirty: {
    args: {};
    answer: boolean;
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
  redo: {
    args: {};
    answer: R.DocInfo;
  };
  save_pdf: {
    args: { path?: string | null; invalidateSignatures?: boolean | null; };
    answer: string;
  };
  save_pdf_and_wait: {
    args: { path?: string | null; invalidateSignatures?: boolean | null; };
    answer: R.SaveResult;
  };
  set_metadata: {
    args: { key: string; value: string; };
    answer: null;
  };
  switch_tab: {
    args: { tabId: string; };
    answer: R.DocInfo;
  };
  undo: {
    args: {};
    answer: R.DocInfo;
  };
}
