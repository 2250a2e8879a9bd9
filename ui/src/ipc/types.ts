// Records as the back end serialises them (snake_case fields).

export interface DocInfo {
  page_count: number;
  version: string;
  title?: string | null;
  author?: string | null;
  file_path?: string | null;
  is_encrypted: boolean;
  tab_id?: string | null;
}

export interface TabInfo {
  id: string;
  title?: string | null;
  file_path?: string | null;
  page_count: number;
  is_active: boolean;
  dirty: boolean;
}

export interface UnsavedTabInfo {
  id: string;
  title?: string | null;
  file_path?: string | null;
  is_active: boolean;
}

export interface PageInfo {
  width: number;
  height: number;
  rotation?: number;
  index?: number;
  visual_width?: number;
  visual_height?: number;
  crop_x?: number;
  crop_y?: number;
  crop_width?: number;
  crop_height?: number;
}

export interface SaveResult {
  path?: string;
  cloud_pending?: boolean;
  redactions_applied?: number;
}

export interface RecentEntry {
  path: string;
  name: string;
  timestamp: number;
}

export interface FileOpenRequest {
  action: string;
  paths: string[];
}

export interface CloudSource {
  provider: string;
  file_id: string;
  file_name: string;
  remote_modified?: string | null;
}

export interface AnnotationInfo {
  page?: number;
  annot_type: string;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  contents?: string | null;
  author?: string | null;
  name?: string | null;
  obj_id?: number | null;
  obj_gen?: number | null;
}

export interface RedactionReport {
  redactions_applied: number;
  glyphs_removed: number;
  paths_modified: number;
  images_modified: number;
  annotations_removed: number;
  tokens_removed?: number;
  forms_modified?: number;
}

export interface FirstPagePreview {
  png: string;
  width: number;
  height: number;
}

export interface UpdateRecord {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  available: boolean;
}

export interface BookmarkInfo {
  title: string;
  page_index?: number | null;
  children?: BookmarkInfo[];
}

export interface CommentInfo {
  page_index: number;
  annot_type: string;
  contents?: string | null;
  author?: string | null;
  obj_id?: number | null;
  obj_gen?: number | null;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export interface CertificateSubject {
  common_name?: string | null;
  organization?: string | null;
  organizational_unit?: string | null;
  locality?: string | null;
  country?: string | null;
}

export interface SignatureInfo {
  name?: string | null;
  has_contents: boolean;
  reason?: string | null;
  cert_info?: CertificateSubject | null;
}

export interface PermissionsDto {
  print: boolean;
  modify: boolean;
  copy: boolean;
  annotate: boolean;
  fill_forms: boolean;
  extract: boolean;
  assemble: boolean;
  print_high_quality: boolean;
}

export interface TextSpan {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
  font_size: number;
  font_name?: string | null;
  base_font?: string | null;
  color?: [number, number, number] | null;
  raw_x?: number | null;
  raw_y?: number | null;
  raw_font_size?: number | null;
}

export interface OptimizeReport {
  original_size: number;
  optimized_size: number;
  objects_removed: number;
  streams_recompressed: number;
  duplicates_merged: number;
  images_downsampled: number;
  // Digital signatures taken out (an optimised file cannot keep them).
  signatures_removed?: number;
}

export interface FlattenResult {
  annotations: number;
  forms: number;
  // Present when flattening took digital signatures out.
  signatures_removed?: number;
}

export interface ScannerDevice {
  id: string;
  name?: string;
}

export interface ScanResult {
  pdf_path?: string | null;
  message: string;
}

export interface OcrResult {
  total_regions: number;
  page_count: number;
}

export interface OcrProgress {
  [key: string]: unknown;
}

export interface FormField {
  name: string;
  // "Text", "CheckBox", "RadioButton", "PushButton", "ComboBox", "ListBox",
  // "Signature", or the stored type name.
  field_type: string;
  value: string | null;
  // x1 y1 x2 y2 in page points, as stored.
  rect: [number, number, number, number] | null;
  flags: number;
  options: string[];
  page_index: number | null;
  // Check boxes and radio buttons: the value that turns this widget on.
  on_state?: string | null;
}

// Text editing

export interface ReplaceResult {
  count: number;
  failed_pages: number[];
}

// One changed line of a paragraph edit. `mode` may be left out: the
// command's own mode then applies.
export interface LineEditPayload {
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

// Annotations and review packages

export interface ReviewAnnotationDto {
  page_index: number;
  annot_type: string;
  x: number;
  y: number;
  width: number;
  height: number;
  contents: string | null;
  author: string | null;
  color: [number, number, number] | null;
  opacity: number | null;
  quad_points: number[] | null;
  line_endpoints: [number, number, number, number] | null;
}

export interface ReviewPackage {
  format: string;
  exported_at: string;
  document_title: string | null;
  page_count: number;
  document_fingerprint: string | null;
  annotations: ReviewAnnotationDto[];
}

// Page text and search

export interface TextLine {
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
  spans: TextSpan[];
}

export interface TextBlock {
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
}

export interface SearchHit {
  page_index: number;
  snippet: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

// Comparison

export interface CompareDiffEntry {
  // The only kinds the line comparison gives.
  kind: "same" | "changed" | "added" | "removed";
  left: string | null;
  right: string | null;
}

// Page additions. Optional members of the argument records may be left out.

export interface WatermarkParams {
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

export interface HeaderFooterConfig {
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

// Saved signature pictures

export interface SignatureMeta {
  id: string;
  name: string;
  width: number;
  height: number;
  created_at: number;
}
