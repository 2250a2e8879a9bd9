// The optimisation and check commands.
import { invoke } from "./transport";
import type { OptimizeReport } from "./types";

export interface PdfaIssue {
  severity: "Error" | "Warning";
  message: string;
  clause: string;
}

export interface PdfaReport {
  level: string;
  is_conformant: boolean;
  issues: PdfaIssue[];
}

export interface AccessibilityIssue {
  severity: "error" | "warning" | "info";
  code: string;
  message: string;
  page: number | null;
}

export const compressPdf = (savePath: string, targetDpi: number, removeMetadata: boolean) =>
  invoke<OptimizeReport>("compress_pdf", { savePath, targetDpi, removeMetadata });
export const validatePdfa = (level: string) => invoke<PdfaReport>("validate_pdfa", { level });
export const checkAccessibility = () => invoke<AccessibilityIssue[]>("check_accessibility");
