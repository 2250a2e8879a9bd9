// The application-service commands: settings, audit log, printing, the
// e-mail hand-off and the document folders. Optional arguments go as null.
import { invoke } from "./transport";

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

export interface AuditEntry {
  id: string;
  timestamp: string;
  action: string;
  actor?: string;
  document?: string | null;
  details: unknown;
  device_id?: string;
}

export interface PrinterInfo {
  name: string;
  is_default: boolean;
}

export interface PrintJobOptions {
  printer: string;
  copies: number;
  grayscale: boolean;
  pageIndices: number[];
  scaleMode: "fit" | "actual" | "shrink" | "custom";
  customScale: number;
  duplex: boolean;
  flipShortEdge: boolean;
  orientation: "auto" | "portrait" | "landscape";
}

export interface EmailExportResult {
  path: string;
  attachment_added: boolean;
  message: string;
}

export interface PaddleOcrStatus {
  installed: boolean;
  message: string;
}

export interface CloudOAuthInfo {
  google_builtin_ready?: boolean;
}

export const getAppSettings = () => invoke<AppSettings>("get_app_settings");
export const saveAppSettings = (settings: AppSettings) => invoke<null>("save_app_settings", { settings });
export const syncRecentNow = () => invoke("sync_recent_now");
export const getPaddleOcrStatus = () => invoke<PaddleOcrStatus>("get_paddle_ocr_status");
export const downloadPaddleOcrPack = () => invoke<unknown>("download_paddle_ocr_pack");
export const getCloudOauthConfig = () => invoke<CloudOAuthInfo>("get_cloud_oauth_config");

export const getAuditLog = (limit: number | null = 200) => invoke<AuditEntry[]>("get_audit_log", { limit });
export const exportAuditLogCsv = (path: string) => invoke<number>("export_audit_log_csv", { path });

export const listPrinters = () => invoke<PrinterInfo[]>("list_printers");
export const printPdf = (options: PrintJobOptions) => invoke<string>("print_pdf", { options });

export const hasAnySignatures = () => invoke<boolean>("has_any_signatures");
export const exportForEmail = (
  savePath: string,
  flatten: boolean,
  email: string | null,
  subject: string | null,
  body: string | null,
  // The user agreed that flattening or applying pending redactions may
  // invalidate the document's signatures (see withSignatureConsent).
  invalidateSignatures = false,
) => invoke<EmailExportResult>("export_for_email", { savePath, flatten, email, subject, body, invalidateSignatures });
