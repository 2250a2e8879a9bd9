// The optimisation and check commands.
import { invoke } from "./transport";

export type { PdfaIssue, PdfaReport, AccessibilityIssue } from "./types";

export const compressPdf = (savePath: string, targetDpi: number, removeMetadata: boolean) =>
  invoke("compress_pdf", { savePath, targetDpi, removeMetadata });
export const validatePdfa = (level: string) => invoke("validate_pdfa", { level });
export const checkAccessibility = () => invoke("check_accessibility");
