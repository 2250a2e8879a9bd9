// The application-service commands: settings, audit log, printing, the
// e-mail hand-off and the document folders. Optional arguments go as null.
import { invoke } from "./transport";

import type { AppSettings } from "./commands.gen";
import type { PrintJobOptionsInput as PrintJobOptions } from "./commands.gen";
export type { AppSettings };

export type { AuditEntry } from "./commands.gen";

export type { PrinterInfo } from "./commands.gen";

export type { PrintJobOptions };

export type { EmailExportResult } from "./commands.gen";

export type { PaddleOcrStatus } from "./commands.gen";

export type { CloudOAuthInfo } from "./commands.gen";

export const getAppSettings = () => invoke("get_app_settings");
export const saveAppSettings = (settings: AppSettings) => invoke("save_app_settings", { settings });
export const syncRecentNow = () => invoke("sync_recent_now");
export const getPaddleOcrStatus = () => invoke("get_paddle_ocr_status");
export const downloadPaddleOcrPack = () => invoke("download_paddle_ocr_pack");
export const getCloudOauthConfig = () => invoke("get_cloud_oauth_config");

export const getAuditLog = (limit: number | null = 200) => invoke("get_audit_log", { limit });
export const exportAuditLogCsv = (path: string) => invoke("export_audit_log_csv", { path });

export const listPrinters = () => invoke("list_printers");
export const printPdf = (options: PrintJobOptions) => invoke("print_pdf", { options });

export const hasAnySignatures = () => invoke("has_any_signatures");
export const exportForEmail = (
  savePath: string,
  flatten: boolean,
  email: string | null,
  subject: string | null,
  body: string | null,
  // The user agreed that flattening or applying pending redactions may
  // invalidate the document's signatures (see withSignatureConsent).
  invalidateSignatures = false,
) => invoke("export_for_email", { savePath, flatten, email, subject, body, invalidateSignatures });
