// Records as the back end serialises them (snake_case fields).
import type { LineEditPayloadInput } from "./commands.gen";

export type { DocInfo } from "./commands.gen";

export type { TabInfo } from "./commands.gen";

export type { UnsavedTabInfo } from "./commands.gen";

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

export type { SaveResult } from "./commands.gen";

export interface RecentEntry {
  path: string;
  name: string;
  timestamp: number;
}

export type { FileOpenRequest } from "./commands.gen";

export type { CloudSource } from "./commands.gen";

export type { AnnotationInfo } from "./commands.gen";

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

export type { BookmarkInfo } from "./commands.gen";

export type { CommentInfo } from "./commands.gen";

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

export type { PermissionsDtoInput as PermissionsDto } from "./commands.gen";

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
  // The handle the page's span list names it by; edits send it back.
  id?: string | null;
}

export type { OptimizeReport } from "./commands.gen";

export interface FlattenResult {
  annotations: number;
  forms: number;
  // Present when flattening took digital signatures out.
  signatures_removed?: number;
}

export type { ScannerDevice } from "./commands.gen";

export type { ScanResult } from "./commands.gen";

export type { OcrResult } from "./commands.gen";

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

// The PDF/A and accessibility checks, as the back end writes them.
export type { PdfaIssue, PdfaReport, AccessibilityIssue } from "./commands.gen";
// Text editing

export type { ReplaceResult } from "./commands.gen";

// One changed line of a paragraph edit. `mode` may be left out: the
// command's own mode then applies.
// An edit in object form may name its line by the handle the line list
// gave it (`line_id`), beside the record's own fields.
export type LineEditPayload = LineEditPayloadInput & { line_id?: string | null };

// Annotations and review packages

export type { ReviewAnnotationDtoInput as ReviewAnnotationDto } from "./commands.gen";

export type { ReviewPackageInput as ReviewPackage } from "./commands.gen";

// Page text and search

export type { NamedTextLine as TextLine } from "./commands.gen";

export type { NamedTextBlock as TextBlock } from "./commands.gen";

export type { SearchHit } from "./commands.gen";

// Comparison

export interface CompareDiffEntry {
  // The only kinds the line comparison gives.
  kind: "same" | "changed" | "added" | "removed";
  left: string | null;
  right: string | null;
}

// Page additions. Optional members of the argument records may be left out.

export type { WatermarkParamsInput as WatermarkParams } from "./commands.gen";

export type { HeaderFooterConfigInput as HeaderFooterConfig } from "./commands.gen";

export type { PlacedImage } from "./commands.gen";

// Saved signature pictures

export type { SignatureMeta } from "./commands.gen";
