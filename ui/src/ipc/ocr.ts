// The OCR commands beyond the document run (ocrDocument and cancelOcr live
// in client.ts): the engine's setup status and batch OCR of files.
import { invoke } from "./transport";

export interface OcrSetupStatus {
  available: boolean;
  engine: string;
  binary_path: string | null;
  version: string | null;
  tessdata_dir: string | null;
  paddle_installed: boolean;
  paddle_models_dir: string | null;
  azure_configured: boolean;
  message: string;
}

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

export const checkOcrSetup = () => invoke<OcrSetupStatus>("check_ocr_setup");
export const batchOcr = (paths: string[], editable: boolean, enhance: boolean) =>
  invoke<BatchOcrResult>("batch_ocr", { paths, editable, outputDir: null, enhance });
