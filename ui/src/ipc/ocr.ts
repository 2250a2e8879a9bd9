// The OCR commands beyond the document run (ocrDocument and cancelOcr live
// in client.ts): the engine's setup status and batch OCR of files.
import { invoke } from "./transport";

export type { OcrSetupStatus } from "./commands.gen";

export interface OcrProgressEvent {
  current: number;
  total: number;
  page_index: number;
  status: "processing" | "cancelled" | "error" | "done";
  message: string | null;
}

export interface BatchOcrProgress {
  current: number;
  total: number;
  file: string;
  status: "converting" | "done" | "error";
  message: string | null;
  output: string | null;
}

export interface BatchOcrResult {
  succeeded: number;
  failed: number;
  outputs: string[];
  errors: string[];
}

export const checkOcrSetup = () => invoke("check_ocr_setup");
export const batchOcr = (paths: string[], editable: boolean, enhance: boolean) =>
  invoke("batch_ocr", { paths, editable, outputDir: null, enhance });
