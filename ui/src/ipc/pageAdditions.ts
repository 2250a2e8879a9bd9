// The page-addition commands: Bates numbers, page labels, splitting, and
// the pictures placed on pages. Watermarks and headers and footers are in
// client.ts.
import { invoke, invokeShell } from "./transport";

export type { PlacedImage } from "./types";

// What the dialogs send: every value filled in, from the choices they offer.
export interface WatermarkParams {
  text: string;
  font_size: number;
  rotation: number;
  opacity: number;
  color: [number, number, number];
  h_align: "left" | "center" | "right";
  v_align: "top" | "middle" | "bottom";
  pages_type: "all" | "current" | "even" | "odd" | "custom";
  custom_pages?: number[];
}

export type { HeaderFooterConfigInput as HeaderFooterConfig } from "./commands.gen";

export const addBatesNumbers = (prefix: string, suffix: string, start: number, digits: number, fontSize: number, position: string) =>
  invoke("add_bates_numbers", { prefix, suffix, start, digits, fontSize, position });
export const setPageLabels = (start: number, style: string) => invoke("set_page_labels", { start, style });
export const splitPdf = (pageIndex: number, savePath: string) => invoke("split_pdf", { pageIndex, savePath });
export const splitPdfEvery = (pagesPerChunk: number, outputDir: string, baseName: string) =>
  invoke("split_pdf_every", { pagesPerChunk, outputDir, baseName });
export const splitPdfAllPages = (outputDir: string, baseName: string) =>
  invoke("split_pdf_all_pages", { outputDir, baseName });

export const insertImageAt = (pageIndex: number, x: number, y: number, width: number, height: number, imageBase64: string) =>
  invoke("insert_image_at", { pageIndex, x, y, width, height, imageBase64 });
export const getPlacedImages = (pageIndex: number) => invoke("get_placed_images", { pageIndex });
export const transformPlacedImage = (
  pageIndex: number,
  imageIndex: number,
  newX: number,
  newY: number,
  newWidth: number,
  newHeight: number,
) => invoke("transform_placed_image", { pageIndex, imageIndex, newX, newY, newWidth, newHeight });
export const deletePlacedImage = (pageIndex: number, imageIndex: number) =>
  invoke("delete_placed_image", { pageIndex, imageIndex });
// The bytes of a file the user picked, as base64.
export const readFileBase64 = (path: string) => invokeShell<string>("shell:read_file", { path });
