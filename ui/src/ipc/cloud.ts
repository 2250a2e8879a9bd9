// The cloud-drive commands and the local watch-folder listing the cloud
// files dialog offers beside them.
import { invoke } from "./transport";

export type { CloudAuthStatus } from "./commands.gen";

export type { CloudOAuthInfo } from "./commands.gen";

export type { CloudFileEntry } from "./commands.gen";

export type { DmsFileEntry } from "./commands.gen";

export const getCloudAuthStatus = () => invoke("get_cloud_auth_status");
export const getCloudOAuthInfo = () => invoke("get_cloud_oauth_config");
export const cloudAuthLogin = (provider: string) => invoke("cloud_auth_login", { provider });
export const cloudAuthLogout = (provider: string) => invoke("cloud_auth_logout", { provider });
export const cloudListPdfs = (provider: string, query: string | null, limit: number) =>
  invoke("cloud_list_pdfs", query === null ? { provider, limit } : { provider, query, limit });
export const cloudOpenPdf = (provider: string, fileId: string, fileName: string, forceRefresh = true) =>
  invoke("cloud_open_pdf", { provider, fileId, fileName, forceRefresh });
export const listDmsPdfs = (limit: number) => invoke("list_dms_pdfs", { limit });
