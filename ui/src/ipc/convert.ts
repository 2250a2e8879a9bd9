// Making new files from other files: combining PDFs, batch conversion and
// web page capture.
import { invoke } from "./transport";

export type { BatchResult } from "./commands.gen";

export interface BatchProgress {
  current: number;
  total: number;
  file: string;
  status: "converting" | "done" | "error";
  message?: string | null;
  output?: string | null;
}

// Resolves with the combined file's page count.
export const combinePdfs = (paths: string[], outputPath: string) => invoke("combine_pdfs", { paths, outputPath });
export const batchConvert = (paths: string[], format: string, outputDir: string | null) =>
  invoke("batch_convert", { paths, format, outputDir });
// A null output path lets the back end choose its default folder.
export const webpageToPdf = (url: string, outputPath: string | null) =>
  invoke("webpage_to_pdf", { url, outputPath });
