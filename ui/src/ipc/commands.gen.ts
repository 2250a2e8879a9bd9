// The back end's command table: each command's argument keys and types,
// its answer, and the records they name as the back end writes them.
// Written by tools/command-table on every build; the suite fails when
// the copy in the tree differs from the table. Do not edit by hand.

import type * as R from "./types";

export interface Commands {
  add_bates_numbers: {
    args: { prefix: string; suffix: string; start: number; digits: number; fontSize: number; position: string; };
    answer: number;
  };
  add_bookmark: {
    args: { title: string; pageIndex: number; };
    answer: null;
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
    args: { config: HeaderFooterConfigInput; };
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
  add_page: {
    args: { width: number; height: number; };
    answer: number;
  };
  add_recent_file: {
    args: { path: string; name: string; };
    answer: RecentEntry[];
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
    args: { params: WatermarkParamsInput; };
    answer: null;
  };
  ai_chat: {
    args: { question: string; pageFrom?: number | null; pageTo?: number | null; };
    answer: string;
  };
  ai_generate_image: {
    args: { prompt: string; };
    answer: string;
  };
  ai_summarize: {
    args: { prompt: string; };
    answer: string;
  };
  ai_text_to_speech: {
    args: { text: string; savePath: string; };
    answer: string;
  };
  apply_all_redactions: {
    args: { invalidateSignatures?: boolean | null; };
    answer: RedactionReport;
  };
  apply_redactions: {
    args: { pageIndex: number; invalidateSignatures?: boolean | null; };
    answer: RedactionReport;
  };
  batch_convert: {
    args: { paths: string[]; format: string; outputDir?: string | null; };
    answer: BatchResult;
  };
  batch_ocr: {
    args: { paths: string[]; editable: boolean; outputDir?: string | null; enhance?: boolean | null; };
    answer: BatchResult;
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
    answer: AccessibilityIssue[];
  };
  check_ocr_setup: {
    args: {};
    answer: OcrSetupStatus;
  };
  clear_bookmarks: {
    args: {};
    answer: null;
  };
  clear_recent_files: {
    args: {};
    answer: null;
  };
  close_compare: {
    args: {};
    answer: null;
  };
  close_document: {
    args: {};
    answer: DocInfo | null;
  };
  close_tab: {
    args: { tabId: string; };
    answer: DocInfo | null;
  };
  cloud_auth_login: {
    args: { provider: string; };
    answer: CloudAuthStatus;
  };
  cloud_auth_logout: {
    args: { provider: string; };
    answer: null;
  };
  cloud_download_pdf: {
    args: { provider: string; fileId: string; fileName: string; forceRefresh?: boolean | null; };
    answer: CloudDownloadResult;
  };
  cloud_list_pdfs: {
    args: { provider: string; query?: string | null; limit?: number | null; };
    answer: CloudFileEntry[];
  };
  cloud_open_pdf: {
    args: { provider: string; fileId: string; fileName: string; forceRefresh?: boolean | null; };
    answer: DocInfo;
  };
  cloud_save_pdf: {
    args: {};
    answer: CloudUploadResult;
  };
  combine_pdfs: {
    args: { paths: string[]; outputPath: string; };
    answer: number;
  };
  commit_line_edits: {
    args: { pageIndex: number; edits: LineEditPayloadInput[]; mode?: string | null; };
    answer: number;
  };
  compare_changed_pages: {
    args: {};
    answer: number[];
  };
  compare_page_diff: {
    args: { pageIndex: number; };
    answer: CompareDiffEntry[];
  };
  compress_pdf: {
    args: { savePath: string; targetDpi?: number | null; removeMetadata?: boolean | null; };
    answer: OptimizeReport;
  };
  convert_file_to_pdf: {
    args: { inputPath: string; outputPath?: string | null; };
    answer: string;
  };
  convert_to_csv: {
    args: { savePath: string; };
    answer: number;
  };
  convert_to_docx: {
    args: { savePath: string; };
    answer: number;
  };
  convert_to_html: {
    args: { savePath: string; };
    answer: number;
  };
  convert_to_json: {
    args: { savePath: string; };
    answer: number;
  };
  convert_to_markdown: {
    args: { savePath: string; };
    answer: number;
  };
  convert_to_ofd: {
    args: { savePath: string; };
    answer: number;
  };
  convert_to_pptx: {
    args: { savePath: string; };
    answer: number;
  };
  convert_to_rtf: {
    args: { savePath: string; };
    answer: number;
  };
  convert_to_txt: {
    args: { savePath: string; };
    answer: number;
  };
  convert_to_xlsx: {
    args: { savePath: string; };
    answer: number;
  };
  create_new: {
    args: {};
    answer: DocInfo;
  };
  debug_draw_commands: {
    args: { pageIndex: number; };
    answer: string[];
  };
  decrypt_pdf: {
    args: { password: string; invalidateSignatures?: boolean | null; };
    answer: { signatures_removed: number } | null;
  };
  delete_annotation: {
    args: { pageIndex: number; objId: number; objGen: number; };
    answer: null;
  };
  delete_bookmark: {
    args: { title: string; pageIndex?: number | null; };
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
  detect_scanned_pages: {
    args: {};
    answer: number[];
  };
  download_paddle_ocr_pack: {
    args: {};
    answer: null;
  };
  edit_text: {
    args: { pageIndex: number; oldText: string; newText: string; spanX?: number | null; spanY?: number | null; spanWidth?: number | null; spanHeight?: number | null; spanFontSize?: number | null; spanFontName?: string | null; spanColor?: [number, number, number] | null; spanRawX?: number | null; spanRawY?: number | null; spanRawFontSize?: number | null; spanId?: string | null; };
    answer: number;
  };
  edit_text_block: {
    args: { pageIndex: number; oldLineTexts: string[]; newText: string; fontName: string; baseFont: string; fontSize: number; color: [number, number, number]; rawX: number; rawY: number; leading: number; blockWidth: number; mode?: string | null; blockId?: string | null; };
    answer: number;
  };
  edit_text_line: {
    args: { pageIndex: number; oldText: string; newText: string; fontName: string; fontSize: number; rawX: number; rawY: number; color: [number, number, number]; displayX: number; displayY: number; displayW: number; displayH: number; mode?: string | null; lineId?: string | null; };
    answer: number;
  };
  encrypt_pdf: {
    args: { algorithm?: string | null; userPassword: string; ownerPassword: string; invalidateSignatures?: boolean | null; };
    answer: { signatures_removed: number } | null;
  };
  encrypt_with_permissions: {
    args: { algorithm?: string | null; userPassword: string; ownerPassword: string; permissions: PermissionsDtoInput; invalidateSignatures?: boolean | null; };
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
  export_audit_log_csv: {
    args: { path: string; };
    answer: number;
  };
  export_bytes: {
    args: {};
    answer: number[];
  };
  export_for_email: {
    args: { savePath: string; flatten: boolean; email?: string | null; subject?: string | null; body?: string | null; invalidateSignatures?: boolean | null; };
    answer: EmailExportResult;
  };
  export_page_tables: {
    args: { pageIndex: number; savePath: string; };
    answer: number;
  };
  export_review_package: {
    args: {};
    answer: R.ReviewPackage;
  };
  extract_all_text: {
    args: {};
    answer: string;
  };
  extract_pages: {
    args: { indices: number[]; savePath: string; };
    answer: number;
  };
  extract_text: {
    args: { pageIndex: number; };
    answer: string;
  };
  flatten_pdf: {
    args: { invalidateSignatures?: boolean | null; };
    answer: R.FlattenResult;
  };
  get_ai_settings: {
    args: {};
    answer: AiSettings;
  };
  get_all_comments: {
    args: {};
    answer: CommentInfo[];
  };
  get_all_page_info: {
    args: {};
    answer: PageInfo[];
  };
  get_annotations: {
    args: { pageIndex: number; };
    answer: AnnotationInfo[];
  };
  get_app_settings: {
    args: {};
    answer: AppSettings;
  };
  get_audit_log: {
    args: { limit?: number | null; };
    answer: AuditEntry[];
  };
  get_bookmarks: {
    args: {};
    answer: BookmarkInfo[];
  };
  get_cloud_auth_status: {
    args: {};
    answer: CloudAuthStatus;
  };
  get_cloud_oauth_config: {
    args: {};
    answer: CloudOAuthInfo;
  };
  get_cloud_source: {
    args: {};
    answer: CloudSource | null;
  };
  get_compare_page_info: {
    args: { pageIndex: number; };
    answer: PageInfo;
  };
  get_doc_info: {
    args: {};
    answer: DocInfo;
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
  get_paddle_ocr_status: {
    args: {};
    answer: PaddleOcrStatus;
  };
  get_page_count: {
    args: {};
    answer: number;
  };
  get_page_info: {
    args: { pageIndex: number; };
    answer: PageInfo;
  };
  get_placed_images: {
    args: { pageIndex: number; };
    answer: PlacedImage[];
  };
  get_recent_files: {
    args: {};
    answer: RecentEntry[];
  };
  get_signatures: {
    args: {};
    answer: SignatureInfo[];
  };
  get_startup_file: {
    args: {};
    answer: FileOpenRequest | null;
  };
  get_tabs: {
    args: {};
    answer: TabInfo[];
  };
  get_text_blocks: {
    args: { pageIndex: number; };
    answer: NamedTextBlock[];
  };
  get_text_lines: {
    args: { pageIndex: number; };
    answer: NamedTextLine[];
  };
  get_text_spans: {
    args: { pageIndex: number; };
    answer: NamedTextSpan[];
  };
  get_unsaved_tabs: {
    args: {};
    answer: UnsavedTabInfo[];
  };
  has_any_signatures: {
    args: {};
    answer: boolean;
  };
  has_signatures: {
    args: {};
    answer: boolean;
  };
  import_review_package: {
    args: { package: ReviewPackageInput; merge?: boolean | null; allowMismatch?: boolean | null; };
    answer: number;
  };
  import_scans_as_pdf: {
    args: { paths: string[]; savePath?: string | null; };
    answer: string;
  };
  insert_blank_page: {
    args: { position: number; width: number; height: number; };
    answer: number;
  };
  insert_image_at: {
    args: { pageIndex: number; x: number; y: number; width: number; height: number; imageBase64: string; };
    answer: PlacedImage | null;
  };
  insert_pdf_pages: {
    args: { path: string; position: number; indices: number[]; };
    answer: number;
  };
  insert_text_at: {
    args: { pageIndex: number; x: number; y: number; text: string; fontSize: number; maxWidth: number; color?: [number, number, number] | null; fontName?: string | null; };
    answer: null;
  };
  is_document_dirty: {
    args: {};
    answer: boolean;
  };
  is_scanned_page: {
    args: { pageIndex: number; };
    answer: boolean;
  };
  list_dms_pdfs: {
    args: { limit?: number | null; };
    answer: DmsFileEntry[];
  };
  list_pkcs11_certificates: {
    args: { modulePath?: string | null; pin?: string | null; };
    answer: CertificateListResult;
  };
  list_printers: {
    args: {};
    answer: PrinterInfo[];
  };
  list_saved_signatures: {
    args: {};
    answer: SignatureMeta[];
  };
  list_scanners: {
    args: {};
    answer: ScannerDevice[];
  };
  list_system_certificates: {
    args: {};
    answer: CertificateListResult;
  };
  load_review_package: {
    args: { path: string; merge?: boolean | null; allowMismatch?: boolean | null; };
    answer: number;
  };
  load_signature_image: {
    args: { id: string; };
    answer: string;
  };
  merge_pdf: {
    args: { path: string; };
    answer: DocInfo;
  };
  move_annotation: {
    args: { pageIndex: number; objId: number; objGen: number; newX1: number; newY1: number; newX2: number; newY2: number; };
    answer: null;
  };
  move_page: {
    args: { fromIndex: number; toIndex: number; };
    answer: DocInfo;
  };
  move_text_overlay: {
    args: { pageIndex: number; oldX: number; oldY: number; oldWidth: number; oldHeight: number; newPageX: number; newPageY: number; text: string; fontSize: number; fontName?: string | null; color?: [number, number, number] | null; rawX?: number | null; rawY?: number | null; rawFontSize?: number | null; spanId?: string | null; };
    answer: null;
  };
  move_text_region: {
    args: { pageIndex: number; oldX: number; oldY: number; oldWidth: number; oldHeight: number; pdfDx: number; pdfDy: number; hintText?: string | null; spanId?: string | null; };
    answer: number;
  };
  ocr_document: {
    args: { editable: boolean; enhance?: boolean | null; };
    answer: OcrResult;
  };
  ocr_page_for_editing: {
    args: { pageIndex: number; };
    answer: number;
  };
  open_compare_pdf: {
    args: { path: string; };
    answer: DocInfo;
  };
  open_pdf: {
    args: { path: string; };
    answer: DocInfo & { repaired?: true };
  };
  open_pdf_bytes: {
    args: { data: number[]; };
    answer: DocInfo & { repaired?: true };
  };
  open_pdf_progressive: {
    args: { path: string; };
    answer: DocInfo & { repaired?: true };
  };
  open_pdf_with_password: {
    args: { path: string; password: string; };
    answer: DocInfo & { repaired?: true };
  };
  optimize_pdf: {
    args: { targetDpi?: number | null; invalidateSignatures?: boolean | null; };
    answer: OptimizeReport;
  };
  pending_redaction_total: {
    args: {};
    answer: number;
  };
  pkcs11_modules: {
    args: {};
    answer: Pkcs11ModuleCandidate[];
  };
  print_pdf: {
    args: { options: PrintJobOptionsInput; };
    answer: string;
  };
  redact_all_matches: {
    args: { query: string; invalidateSignatures?: boolean | null; };
    answer: number;
  };
  redo: {
    args: {};
    answer: DocInfo;
  };
  remove_header_footer: {
    args: {};
    answer: null;
  };
  remove_page: {
    args: { pageIndex: number; };
    answer: number;
  };
  remove_recent_file: {
    args: { path: string; };
    answer: RecentEntry[];
  };
  rename_signature_image: {
    args: { id: string; name: string; };
    answer: null;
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
    answer: DocInfo;
  };
  replace_all_text: {
    args: { search: string; replace: string; };
    answer: ReplaceResult;
  };
  rotate_page: {
    args: { pageIndex: number; angle: number; };
    answer: null;
  };
  save_ai_settings: {
    args: { settings: AiSettingsInput; };
    answer: null;
  };
  save_app_settings: {
    args: { settings: AppSettingsInput; };
    answer: null;
  };
  save_page_as_png: {
    args: { pageIndex: number; savePath: string; };
    answer: number;
  };
  save_pdf: {
    args: { path?: string | null; invalidateSignatures?: boolean | null; overwriteChanged?: boolean | null; };
    answer: string;
  };
  save_pdf_and_wait: {
    args: { path?: string | null; invalidateSignatures?: boolean | null; overwriteChanged?: boolean | null; };
    answer: SaveResult;
  };
  save_review_package: {
    args: { path: string; };
    answer: number;
  };
  save_signature_image: {
    args: { name: string; pngBase64: string; width: number; height: number; };
    answer: SignatureMeta;
  };
  save_text_to_file: {
    args: { savePath: string; };
    answer: number;
  };
  scan_from_device: {
    args: { deviceId?: string | null; dpi?: number | null; savePath?: string | null; };
    answer: ScanResult;
  };
  scan_temp_dir: {
    args: {};
    answer: string;
  };
  search_text: {
    args: { query: string; };
    answer: SearchHit[];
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
  sign_with_pfx: {
    args: { pfxPassword: string; pfxPath: string; signerName: string; reason: string; location: string; pageIndex?: number | null; sigRect?: [number, number, number, number] | null; placements?: SignaturePlacementDtoInput[] | null; };
    answer: string;
  };
  sign_with_pkcs11: {
    args: { modulePath: string; slotId?: number | null; pin: string; keyId?: string | null; thumbprint?: string | null; signerName: string; reason: string; location: string; pageIndex?: number | null; sigRect?: [number, number, number, number] | null; placements?: SignaturePlacementDtoInput[] | null; };
    answer: string;
  };
  sign_with_system_cert: {
    args: { thumbprint: string; signerName: string; reason: string; location: string; pageIndex?: number | null; sigRect?: [number, number, number, number] | null; placements?: SignaturePlacementDtoInput[] | null; };
    answer: string;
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
    answer: DocInfo;
  };
  sync_recent_now: {
    args: {};
    answer: RecentEntry[];
  };
  transform_placed_image: {
    args: { pageIndex: number; imageIndex: number; newX: number; newY: number; newWidth: number; newHeight: number; };
    answer: boolean;
  };
  undo: {
    args: {};
    answer: DocInfo;
  };
  validate_pdfa: {
    args: { level: string; };
    answer: PdfaReport;
  };
  webpage_to_pdf: {
    args: { url: string; outputPath?: string | null; };
    answer: string;
  };
}

export interface AccessibilityIssue {
  severity: string;
  code: string;
  message: string;
  page: number | null;
}

export interface AiSettings {
  provider: string;
  openai_key: string;
  gemini_key: string;
  claude_key: string;
  tts_voice: string;
  image_size: string;
  summary_model: string;
}

export interface AiSettingsInput {
  provider: string;
  openai_key: string;
  gemini_key: string;
  claude_key: string;
  tts_voice: string;
  image_size: string;
  summary_model: string;
}

export interface AnnotationInfo {
  annot_type: string;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  contents: string | null;
  author: string | null;
  name: string | null;
  obj_id: number | null;
  obj_gen: number | null;
}

export interface AppSettings {
  ocr_engine: string;
  sync_enabled: boolean;
  sync_folder: string;
  dms_folders: string[];
  azure_ocr_endpoint: string;
  azure_ocr_key: string;
  google_oauth_client_id: string;
  google_oauth_client_secret: string;
  microsoft_oauth_client_id: string;
}

export interface AppSettingsInput {
  ocr_engine: string;
  sync_enabled: boolean;
  sync_folder: string;
  dms_folders?: string[];
  azure_ocr_endpoint?: string;
  azure_ocr_key?: string;
  google_oauth_client_id?: string;
  google_oauth_client_secret?: string;
  microsoft_oauth_client_id?: string;
}

export interface AuditEntry {
  id: string;
  timestamp: string;
  action: string;
  actor: string;
  document: string | null;
  details: unknown;
  device_id: string;
}

export interface BatchResult {
  succeeded: number;
  failed: number;
  outputs: string[];
  errors: string[];
}

export interface BookmarkInfo {
  title: string;
  page_index: number | null;
  children: BookmarkInfo[];
}

export interface CertificateDetails {
  common_name: string;
  organization: string;
  organizational_unit: string;
  country: string;
  state: string;
  locality: string;
  email: string;
  serial_number: string;
  issuer_cn: string;
  issuer_org: string;
}

export interface CertificateInfo {
  subject: string;
  issuer: string;
  serial: string;
  thumbprint: string;
  not_before: string;
  not_after: string;
  has_private_key: boolean;
  store: string | null;
  on_token: boolean;
  source: string;
  key_algorithm: string | null;
  module_path: string | null;
  slot_id: number | null;
  token_label: string | null;
  key_id: string | null;
  login_required: boolean;
}

export interface CertificateListResult {
  certificates: CertificateInfo[];
  readers: string[];
  warning: string | null;
}

export interface CloudAuthStatus {
  google_connected: boolean;
  google_account: string | null;
  google_configured: boolean;
  onedrive_connected: boolean;
  onedrive_account: string | null;
  onedrive_configured: boolean;
}

export interface CloudDownloadResult {
  path: string;
  provider: string;
  file_id: string;
  file_name: string;
  remote_modified: number;
}

export interface CloudFileEntry {
  id: string;
  name: string;
  provider: string;
  modified: number;
  size_bytes: number;
}

export interface CloudOAuthInfo {
  google_client_id: string;
  google_has_secret: boolean;
  google_builtin_ready: boolean;
  microsoft_client_id: string;
  google_configured: boolean;
  onedrive_configured: boolean;
  google_using_builtin: boolean;
  microsoft_using_builtin: boolean;
  setup_hint: string;
}

export interface CloudSource {
  provider: string;
  file_id: string;
  file_name: string;
  remote_modified: number;
}

export interface CloudUploadResult {
  provider: string;
  file_id: string;
  file_name: string;
  remote_modified: number;
  message: string;
}

export interface CommentInfo {
  page_index: number;
  annot_type: string;
  contents: string;
  author: string | null;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  obj_id: number | null;
  obj_gen: number | null;
}

export interface CompareDiffEntry {
  kind: string;
  left: string | null;
  right: string | null;
}

export interface DmsFileEntry {
  path: string;
  name: string;
  folder: string;
  modified: number;
  size_bytes: number;
}

export interface DocInfo {
  page_count: number;
  version: string;
  title: string | null;
  author: string | null;
  file_path: string | null;
  is_encrypted: boolean;
  tab_id: string | null;
}

export interface EmailExportResult {
  path: string;
  attachment_added: boolean;
  message: string;
}

export interface FileOpenRequest {
  action: string;
  paths: string[];
}

export interface HeaderFooterConfigInput {
  headerLeft: string;
  headerCenter: string;
  headerRight: string;
  footerLeft: string;
  footerCenter: string;
  footerRight: string;
  fontSize: number;
  fontName: string;
  color: [number, number, number];
  marginTop: number;
  marginBottom: number;
  marginLeft: number;
  marginRight: number;
  startPageNumber: number;
  pageRange: string;
  customPages: string;
}

export interface LineEditPayloadInput {
  old_text: string;
  new_text: string;
  font_name: string;
  font_size: number;
  raw_x: number;
  raw_y: number;
  color: [number, number, number];
  display_x: number;
  display_y: number;
  display_w: number;
  display_h: number;
  mode?: string | null;
}

export interface NamedTextBlock {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
  raw_x: number;
  raw_y: number;
  leading: number;
  font_size: number;
  raw_font_size: number;
  font_name: string;
  base_font: string;
  color: [number, number, number];
  block_index: number;
  line_texts: string[];
  paragraph_text: string;
  id: string;
}

export interface NamedTextLine {
  text: string;
  font_name: string;
  base_font: string;
  font_size: number;
  x: number;
  y: number;
  width: number;
  height: number;
  raw_x: number;
  raw_y: number;
  raw_font_size: number;
  color: [number, number, number];
  line_index: number;
  spans: NamedTextSpan[];
  id: string;
}

export interface NamedTextSpan {
  text: string;
  font_name: string;
  base_font: string;
  font_size: number;
  x: number;
  y: number;
  width: number;
  height: number;
  raw_x: number;
  raw_y: number;
  raw_font_size: number;
  color: [number, number, number];
  index: number;
  source_stream_id: number | null;
  source_stream_gen: number | null;
  id: string;
}

export interface OcrResult {
  total_regions: number;
  page_count: number;
}

export interface OcrSetupStatus {
  available: boolean;
  engine: string;
  binary_path: string | null;
  version: string | null;
  tessdata_dir: string | null;
  paddle_installed: boolean;
  paddle_models_dir: string | null;
  azure_configured: boolean;
  message: string;
}

export interface OptimizeReport {
  objects_removed: number;
  streams_recompressed: number;
  duplicates_merged: number;
  images_downsampled: number;
  original_size: number;
  optimized_size: number;
  signatures_removed: number;
}

export interface PaddleOcrStatus {
  installed: boolean;
  models_dir: string;
  missing: string[];
  message: string;
}

export interface PageInfo {
  width: number;
  height: number;
  rotation: number;
  index: number;
  visual_width: number;
  visual_height: number;
  crop_x: number;
  crop_y: number;
  crop_width: number;
  crop_height: number;
}

export interface PdfaIssue {
  severity: string;
  message: string;
  clause: string;
}

export interface PdfaReport {
  level: string;
  is_conformant: boolean;
  issues: PdfaIssue[];
}

export interface PermissionsDtoInput {
  print: boolean;
  modify: boolean;
  copy: boolean;
  annotate: boolean;
  fill_forms: boolean;
  extract: boolean;
  assemble: boolean;
  print_high_quality: boolean;
}

export interface Pkcs11ModuleCandidate {
  label: string;
  path: string;
}

export interface PlacedImage {
  index: number;
  name: string;
  pixel_width: number;
  pixel_height: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PrintJobOptionsInput {
  printer: string;
  copies: number;
  grayscale: boolean;
  pageIndices: number[];
  scaleMode: string;
  customScale: number;
  duplex: boolean;
  flipShortEdge: boolean;
  orientation: string;
}

export interface PrinterInfo {
  name: string;
  is_default: boolean;
}

export interface RecentEntry {
  path: string;
  name: string;
  timestamp: number;
  device_id: string;
}

export interface RedactionReport {
  redactions_applied: number;
  tokens_removed: number;
  glyphs_removed: number;
  paths_modified: number;
  images_modified: number;
  forms_modified: number;
  annotations_removed: number;
}

export interface ReplaceResult {
  count: number;
  failed_pages: number[];
}

export interface ReviewAnnotationDtoInput {
  page_index: number;
  annot_type: string;
  x: number;
  y: number;
  width: number;
  height: number;
  contents?: string | null;
  author?: string | null;
  color?: [number, number, number] | null;
  opacity?: number | null;
  quad_points?: number[] | null;
  line_endpoints?: [number, number, number, number] | null;
}

export interface ReviewPackageInput {
  format: string;
  exported_at: string;
  document_title?: string | null;
  page_count: number;
  document_fingerprint?: string | null;
  annotations: ReviewAnnotationDtoInput[];
}

export interface SaveResult {
  path: string;
  cloud_pending: boolean;
  redactions_applied: number;
}

export interface ScanResult {
  paths: string[];
  message: string;
  pdf_path: string | null;
}

export interface ScannerDevice {
  id: string;
  name: string;
  backend: string;
}

export interface SearchHit {
  page_index: number;
  snippet: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface SignatureInfo {
  name: string;
  reason: string;
  location: string;
  sub_filter: string;
  has_contents: boolean;
  signing_time: string;
  contact_info: string;
  cert_info: CertificateDetails | null;
}

export interface SignatureMeta {
  id: string;
  name: string;
  width: number;
  height: number;
  created_at: number;
}

export interface SignaturePlacementDtoInput {
  page_index: number;
  rect: [number, number, number, number];
}

export interface TabInfo {
  id: string;
  title: string | null;
  file_path: string | null;
  page_count: number;
  is_active: boolean;
  dirty: boolean;
}

export interface UnsavedTabInfo {
  id: string;
  title: string | null;
  file_path: string | null;
  is_active: boolean;
}

export interface WatermarkParamsInput {
  text: string;
  font_size?: number | null;
  rotation?: number | null;
  opacity?: number | null;
  color?: [number, number, number] | null;
  h_align?: string | null;
  v_align?: string | null;
  pages_type?: string | null;
  custom_pages?: number[] | null;
}
