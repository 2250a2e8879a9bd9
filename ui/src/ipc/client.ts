// One small function per back-end command. Optional arguments are sent as
// JSON null, never left out; the back end reads keys by name.
import { invoke, invokeBytes, invokeShell, listen, pageImageUrl } from "./transport";
import type {
  PermissionsDto,
  HeaderFooterConfig,
  UpdateRecord,
  WatermarkParams,
} from "./types";

export { invoke, invokeShell, listen, pageImageUrl };
export type { PageImageKey } from "./transport";

// Documents, tabs and undo
export const getStartupFile = () => invoke("get_startup_file");
export const openPdfProgressive = (path: string) => invoke("open_pdf_progressive", { path });
export const openPdfWithPassword = (path: string, password: string) =>
  invoke("open_pdf_with_password", { path, password });
export const openPdfBytes = (data: Uint8Array<ArrayBuffer>) => invokeBytes("open_pdf_bytes", data);
export const createNew = () => invoke("create_new");
// `invalidateSignatures`: the user agreed that applying pending redactions
// may invalidate the document's signatures (see withSignatureConsent);
// `overwriteChanged`: that the file may be saved over although another
// program changed it since it was opened (see withOverwriteConsent).
export const savePdf = (path: string | null = null, invalidateSignatures = false, overwriteChanged = false) =>
  invoke("save_pdf", { path, invalidateSignatures, overwriteChanged });
export const savePdfAndWait = (path: string | null = null, invalidateSignatures = false, overwriteChanged = false) =>
  invoke("save_pdf_and_wait", { path, invalidateSignatures, overwriteChanged });
export const closeDocument = () => invoke("close_document");
export const closeTab = (tabId: string) => invoke("close_tab", { tabId });
export const switchTab = (tabId: string) => invoke("switch_tab", { tabId });
export const getTabs = () => invoke("get_tabs");
export const getDocInfo = () => invoke("get_doc_info");
export const isDocumentDirty = () => invoke("is_document_dirty");
export const getUnsavedTabs = () => invoke("get_unsaved_tabs");
export const exitApp = () => invoke("exit_app");
export const undo = () => invoke("undo");
export const redo = () => invoke("redo");
export const canUndo = () => invoke("can_undo");
export const canRedo = () => invoke("can_redo");
export const beginUndoGroup = () => invoke("begin_undo_group");
export const endUndoGroup = () => invoke("end_undo_group");

// Page images, geometry and organisation
export const renderPage = (pageIndex: number, dpi = 150) => invoke("render_page", { pageIndex, dpi });
export const renderThumbnail = (pageIndex: number) => invoke("render_thumbnail", { pageIndex });
export const getPageInfo = (pageIndex: number) => invoke("get_page_info", { pageIndex });
export const getAllPageInfo = () => invoke("get_all_page_info");
export const getPageCount = () => invoke("get_page_count");
export const rotatePage = (pageIndex: number, angle: number) => invoke("rotate_page", { pageIndex, angle });
export const savePageAsPng = (pageIndex: number, savePath: string) =>
  invoke("save_page_as_png", { pageIndex, savePath });
export const insertBlankPage = (position: number, width = 612, height = 792) =>
  invoke("insert_blank_page", { position, width, height });
export const insertPdfPages = (path: string, position: number, indices: number[] = []) =>
  invoke("insert_pdf_pages", { path, position, indices });
export const removePage = (pageIndex: number) => invoke("remove_page", { pageIndex });
export const movePage = (fromIndex: number, toIndex: number) => invoke("move_page", { fromIndex, toIndex });
export const reorderPages = (order: number[]) => invoke("reorder_pages", { order });
export const mergePdf = (path: string) => invoke("merge_pdf", { path });
export const extractPages = (indices: number[], savePath: string) =>
  invoke("extract_pages", { indices, savePath });
export const setMetadata = (key: string, value: string) => invoke("set_metadata", { key, value });
export const getMetadata = () => invoke("get_metadata");
// Null, or the count of signatures taken out with the user's consent.
export type SecurityAnswer = { signatures_removed: number } | null;
export const decryptPdf = (password: string, invalidateSignatures = false) =>
  invoke("decrypt_pdf", { password, invalidateSignatures });
export const encryptWithPermissions = (
  algorithm: string,
  userPassword: string,
  ownerPassword: string,
  permissions: PermissionsDto,
  invalidateSignatures = false,
) =>
  invoke("encrypt_with_permissions", {
    algorithm,
    userPassword,
    ownerPassword,
    permissions,
    invalidateSignatures,
  });

// Page additions, optimisation and conversion
export const flattenPdf = (invalidateSignatures = false) => invoke("flatten_pdf", { invalidateSignatures });
export const optimizePdf = (targetDpi = 0, invalidateSignatures = false) =>
  invoke("optimize_pdf", { targetDpi, invalidateSignatures });
export const addWatermark = (params: WatermarkParams) => invoke("add_watermark", { params });
export const addHeaderFooter = (config: HeaderFooterConfig) => invoke("add_header_footer", { config });
export const removeHeaderFooter = () => invoke("remove_header_footer");
export const convertToDocx = (savePath: string) => invoke("convert_to_docx", { savePath });
export const convertToXlsx = (savePath: string) => invoke("convert_to_xlsx", { savePath });
export const convertToPptx = (savePath: string) => invoke("convert_to_pptx", { savePath });
export const convertToHtml = (savePath: string) => invoke("convert_to_html", { savePath });
export const convertToTxt = (savePath: string) => invoke("convert_to_txt", { savePath });
export const convertToMarkdown = (savePath: string) => invoke("convert_to_markdown", { savePath });
export const convertToCsv = (savePath: string) => invoke("convert_to_csv", { savePath });
export const convertToRtf = (savePath: string) => invoke("convert_to_rtf", { savePath });
export const convertToJson = (savePath: string) => invoke("convert_to_json", { savePath });
export const convertToOfd = (savePath: string) => invoke("convert_to_ofd", { savePath });
export const saveTextToFile = (savePath: string) => invoke("save_text_to_file", { savePath });
export const exportPageTables = (pageIndex: number, savePath: string) =>
  invoke("export_page_tables", { pageIndex, savePath });

// Annotations, text and bookmarks
export const getAnnotations = (pageIndex: number) => invoke("get_annotations", { pageIndex });
export const getAllComments = () => invoke("get_all_comments");
export const addUnderlineAnnotation = (pageIndex: number, x1: number, y1: number, x2: number, y2: number) =>
  invoke("add_underline_annotation", { pageIndex, x1, y1, x2, y2 });
export const editText = (args: {
  pageIndex: number;
  oldText: string;
  newText: string;
  spanX: number | null;
  spanY: number | null;
  spanWidth: number | null;
  spanHeight: number | null;
  spanFontSize: number | null;
  spanFontName: string | null;
  spanColor: [number, number, number] | null;
  spanRawX: number | null;
  spanRawY: number | null;
  spanRawFontSize: number | null;
  spanId?: string | null;
}) => invoke("edit_text", args);
export const insertTextAt = (
  pageIndex: number,
  x: number,
  y: number,
  text: string,
  fontSize: number,
  maxWidth: number,
  color: [number, number, number] | null = null,
  fontName: string | null = null,
) => invoke("insert_text_at", { pageIndex, x, y, text, fontSize, maxWidth, color, fontName });
export const getBookmarks = () => invoke("get_bookmarks");
export const addBookmark = (title: string, pageIndex: number) => invoke("add_bookmark", { title, pageIndex });
// An entry without a page destination is named by its title and a null page.
export const deleteBookmark = (title: string, pageIndex: number | null) =>
  invoke("delete_bookmark", { title, pageIndex });
export const clearBookmarks = () => invoke("clear_bookmarks");

// Signatures, forms, OCR and scans
export const getSignatures = () => invoke("get_signatures");
export const getFormFields = () => invoke("get_form_fields");
export const ocrDocument = (editable: boolean, enhance = true) => invoke("ocr_document", { editable, enhance });
export const cancelOcr = () => invoke("cancel_ocr");
export const listScanners = () => invoke("list_scanners");
// dpi and savePath are always left to the back end.
export const scanFromDevice = (deviceId: string | null) =>
  invoke("scan_from_device", { deviceId, dpi: null, savePath: null });
export const scanTempDir = () => invoke("scan_temp_dir");
export const importScansAsPdf = (paths: string[]) => invoke("import_scans_as_pdf", { paths, savePath: null });
export const saveReviewPackage = (path: string) => invoke("save_review_package", { path });
export const loadReviewPackage = (path: string, merge = true, allowMismatch: boolean | null = false) =>
  invoke("load_review_package", { path, merge, allowMismatch });

// Recent files, cloud source, conversion, comparison
export const getRecentFiles = () => invoke("get_recent_files");
export const addRecentFile = (path: string, name: string) => invoke("add_recent_file", { path, name });
export const removeRecentFile = (path: string) => invoke("remove_recent_file", { path });
export const getCloudSource = () => invoke("get_cloud_source");
// The output path is always left to the back end.
export const convertFileToPdf = (inputPath: string) =>
  invoke("convert_file_to_pdf", { inputPath, outputPath: null });
export const closeCompare = () => invoke("close_compare");

// Shell operations
export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}
type DialogAnswer = null | string | string[] | { path?: string };

export const openDialog = (options: OpenDialogOptions) => invokeShell<DialogAnswer>("shell:open_dialog", options);
export const saveDialog = (options: { filters?: DialogFilter[]; defaultPath?: string; title?: string }) =>
  invokeShell<DialogAnswer>("shell:save_dialog", options);

// A dialog may answer a path, a list of paths, or a record holding one.
export function firstDialogPath(answer: DialogAnswer): string | null {
  if (answer === null || answer === undefined) return null;
  if (typeof answer === "string") return answer || null;
  if (Array.isArray(answer)) return answer.length > 0 && answer[0] ? answer[0] : null;
  return typeof answer.path === "string" && answer.path ? answer.path : null;
}

// Runs several edits so that one undo reverts all of them.
export async function withUndoGroup<T>(steps: () => Promise<T>): Promise<T> {
  await beginUndoGroup().catch(() => undefined);
  try {
    return await steps();
  } finally {
    await endUndoGroup().catch(() => undefined);
  }
}

// The updater, version and restart clients are loaded on first use only.
export async function checkForUpdate(): Promise<UpdateRecord> {
  const [updater, version] = await Promise.all([import("../shell/updater"), import("../shell/version")]);
  const current = await version.getVersion().catch(() => "");
  try {
    const update = await updater.check();
    if (update && update.available) {
      return {
        version: update.version,
        currentVersion: current,
        date: update.date,
        body: update.body,
        available: true,
      };
    }
  } catch (e) {
    console.error("[OTA] check() failed:", e);
  }
  return { version: current, currentVersion: current, available: false };
}

export type UpdateProgress = { event: "Started" | "Progress" | "Finished"; data?: Record<string, number> };

export async function downloadAndInstallUpdate(onProgress?: (p: UpdateProgress) => void): Promise<void> {
  const [updater, restart] = await Promise.all([import("../shell/updater"), import("../shell/restart")]);
  const update = await updater.check();
  if (!update || !update.available) return;
  await update.downloadAndInstall((ev) => {
    if (!onProgress) return;
    if (ev.event === "Started")
      onProgress(
        ev.data?.contentLength !== undefined
          ? { event: "Started", data: { contentLength: ev.data.contentLength } }
          : { event: "Started" },
      );
    else if (ev.event === "Progress") onProgress({ event: "Progress", data: { chunkLength: ev.data?.chunkLength ?? 0 } });
    else onProgress({ event: "Finished", data: {} });
  });
  await restart.relaunch();
}
