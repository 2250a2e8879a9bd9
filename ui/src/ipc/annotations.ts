// Client functions of the annotation, review-package and redaction
// commands. Optional arguments are sent as JSON null, never left out.
import { invoke } from "./transport";
import type { ReviewPackage } from "./types";

export type { ReviewAnnotationDto, ReviewPackage } from "./types";

export interface PdfRectArgs {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export const addHighlight = (pageIndex: number, r: PdfRectArgs) => invoke("add_highlight", { pageIndex, ...r });
export const addUnderline = (pageIndex: number, r: PdfRectArgs) =>
  invoke("add_underline_annotation", { pageIndex, ...r });
export const addStrikeout = (pageIndex: number, r: PdfRectArgs) =>
  invoke("add_strikeout_annotation", { pageIndex, ...r });
export const addNote = (pageIndex: number, x: number, y: number, text: string) =>
  invoke("add_note", { pageIndex, x, y, text });
export const addLink = (pageIndex: number, r: PdfRectArgs, uri: string) =>
  invoke("add_link", { pageIndex, ...r, uri });
export const addFreeText = (pageIndex: number, r: PdfRectArgs, text: string, fontSize: number) =>
  invoke("add_free_text", { pageIndex, ...r, text, fontSize });
export const addStampAnnotation = (
  pageIndex: number,
  x: number,
  y: number,
  width: number,
  height: number,
  stampType: string,
  colorTheme: string,
  dynamicText: string | null,
) => invoke("add_stamp_annotation", { pageIndex, x, y, width, height, stampType, colorTheme, dynamicText });
export const addMeasurementLine = (pageIndex: number, r: PdfRectArgs, label: string) =>
  invoke("add_measurement_line", { pageIndex, ...r, label });
export const addMeasurementArea = (pageIndex: number, r: PdfRectArgs, label: string) =>
  invoke("add_measurement_area", { pageIndex, ...r, label });
export const deleteAnnotation = (pageIndex: number, objId: number, objGen: number) =>
  invoke("delete_annotation", { pageIndex, objId, objGen });
export const moveAnnotation = (
  pageIndex: number,
  objId: number,
  objGen: number,
  newX1: number,
  newY1: number,
  newX2: number,
  newY2: number,
) => invoke("move_annotation", { pageIndex, objId, objGen, newX1, newY1, newX2, newY2 });

export const exportReviewPackage = () => invoke("export_review_package");
export const importReviewPackage = (pkg: ReviewPackage, merge = true, allowMismatch = false) =>
  invoke("import_review_package", { package: pkg, merge, allowMismatch });

export const addRedaction = (pageIndex: number, r: PdfRectArgs) => invoke("add_redaction", { pageIndex, ...r });
// `invalidateSignatures`: the user agreed that applying the marks may
// invalidate the document's signatures (see withSignatureConsent).
export const applyRedactions = (pageIndex: number, invalidateSignatures = false) =>
  invoke("apply_redactions", { pageIndex, invalidateSignatures });
