// The cloud-drive commands and the local watch-folder listing the cloud
// files dialog offers beside them.
import { invoke } from "./transport";
import type { DocInfo } from "./types";

export interface CloudAuthStatus {
  google_connected: boolean;
  google_account?: string | null;
  google_configured: boolean;
  onedrive_connected: boolean;
  onedrive_account?: string | null;
  onedrive_configured: boolean;
}

export interface CloudOAuthInfo {
  google_client_id: string;
  google_has_secret: boolean;
  google_builtin_ready: boolean;
  google_configured: boolean;
  setup_hint: string;
}

export interface CloudFileEntry {
  id: string;
  name: string;
  provider: string;
  modified?: number | null;
  size_bytes?: number;
}

export interface DmsFileEntry {
  path: string;
  name: string;
  folder: string;
}

export const getCloudAuthStatus = () => invoke<CloudAuthStatus>("get_cloud_auth_status");
export const getCloudOAuthInfo = () => invoke<CloudOAuthInfo>("get_cloud_oauth_config");
export const cloudAuthLogin = (provider: string) => invoke<CloudAuthStatus>("cloud_auth_login", { provider });
export const cloudAuthLogout = (provider: string) => invoke<null>("cloud_auth_logout", { provider });
export const cloudListPdfs = (provider: string, query: string | null, limit: number) =>
  invoke<CloudFileEntry[]>("cloud_list_pdfs", query === null ? { provider, limit } : { provider, query, limit });
export const cloudOpenPdf = (provider: string, fileId: string, fileName: string, forceRefresh = true) =>
  invoke<DocInfo>("cloud_open_pdf", { provider, fileId, fileName, forceRefresh });
export const listDmsPdfs = (limit: number) => invoke<DmsFileEntry[]>("list_dms_pdfs", { limit });
