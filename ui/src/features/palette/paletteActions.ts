// The command palette's list of the root's actions, in the order it shows
// them. The rows from "save" on exist only while a document is open.
import type { PaletteAction } from "../../lib/palette";
import type { RecentEntry } from "../../ipc/types";
import type { ExportFormat } from "../ribbon/Ribbon";

export interface PaletteHandlers {
  open: () => void;
  newDocument: () => void;
  importScans: () => void;
  saveWebpage: () => void;
  scanFromDevice: () => void;
  settings: () => void;
  checkUpdates: () => void;
  auditLog: () => void;
  cloudOpen: () => void;
  exportReview: () => void;
  importReview: () => void;
  showComments: () => void;
  openRecent: (path: string) => void;
  save: () => void;
  saveAs: () => void;
  search: () => void;
  ocr: () => void;
  compare: () => void;
  flatten: () => void;
  signSend: () => void;
  ai: () => void;
  accessibility: () => void;
  measure: () => void;
  measureArea: () => void;
  print: () => void;
  convert: (format: ExportFormat) => void;
  undo: () => void;
  redo: () => void;
}

const kConversions: [ExportFormat, string, string][] = [
  ["docx", "Convert to Word", "export docx word"],
  ["xlsx", "Convert to Excel", "export xlsx spreadsheet"],
  ["pptx", "Convert to PowerPoint", "export pptx slides"],
  ["html", "Convert to HTML", "export html web"],
  ["png", "Convert to Image (PNG)", "export png image"],
  ["txt", "Convert to Text", "export txt plain text"],
  ["md", "Convert to Markdown", "export md markdown"],
  ["csv", "Convert to CSV", "export csv data"],
  ["rtf", "Convert to RTF", "export rtf rich text"],
  ["json", "Convert to JSON", "export json data"],
  ["ofd", "Convert to OFD", "export ofd"],
];

export function paletteActions(
  h: PaletteHandlers,
  state: { docOpen: boolean; canUndo: boolean; canRedo: boolean; recent: RecentEntry[] },
): PaletteAction[] {
  const list: PaletteAction[] = [
    { id: "open", label: "Open PDF…", keywords: "file browse", shortcut: "Ctrl+O", run: h.open },
    { id: "new", label: "New Document", keywords: "blank", shortcut: "Ctrl+N", run: h.newDocument },
    { id: "import-scan", label: "Import Scans as PDF…", keywords: "camera scan image", run: h.importScans },
    { id: "save-webpage", label: "Save Webpage as PDF…", keywords: "url html web browser capture chrome edge", run: h.saveWebpage },
    { id: "scan-device", label: "Scan from Device…", keywords: "twain wia scanner camera", run: h.scanFromDevice },
    { id: "settings", label: "Settings…", keywords: "sync ocr paddle cloud azure", run: h.settings },
    { id: "check-updates", label: "Check for Updates…", keywords: "ota update version download", run: h.checkUpdates },
    { id: "audit-log", label: "Audit Log…", keywords: "compliance signature redact", run: h.auditLog },
    { id: "cloud-open", label: "Open from Google Drive…", keywords: "google drive oauth sign in cloud", run: h.cloudOpen },
    { id: "export-review", label: "Export Review Package…", keywords: "collaboration comments annotations", run: h.exportReview },
    { id: "import-review", label: "Import Review Package…", keywords: "collaboration comments merge", run: h.importReview },
    { id: "show-comments", label: "Show Comments", keywords: "notes sticky annotate review", run: h.showComments },
  ];
  for (const entry of state.recent)
    list.push({
      id: `recent-${entry.path}`,
      label: `Open Recent: ${entry.name}`,
      keywords: `recent open ${entry.path}`,
      run: () => h.openRecent(entry.path),
    });
  if (!state.docOpen) return list;
  list.push(
    { id: "save", label: "Save", keywords: "write disk", shortcut: "Ctrl+S", run: h.save },
    { id: "save-as", label: "Save As…", keywords: "export copy", shortcut: "Ctrl+Shift+S", run: h.saveAs },
    { id: "search", label: "Find & Replace", keywords: "find text", shortcut: "Ctrl+F", run: h.search },
    { id: "ocr", label: "Run OCR…", keywords: "scan searchable", run: h.ocr },
    { id: "compare", label: "Compare Documents…", keywords: "diff side by side", run: h.compare },
    { id: "flatten", label: "Flatten PDF", keywords: "merge annotations forms", run: h.flatten },
    { id: "sign-send", label: "Sign & Send…", keywords: "email export signed", run: h.signSend },
    { id: "ai", label: "AI Assistant…", keywords: "chat summarize", run: h.ai },
    { id: "accessibility", label: "Accessibility Check…", keywords: "pdf ua tagged", run: h.accessibility },
    { id: "measure", label: "Measure Distance", keywords: "ruler length", shortcut: "Ctrl+Shift+M", run: h.measure },
    { id: "measure-area", label: "Measure Area", keywords: "rectangle square", run: h.measureArea },
    { id: "print", label: "Print…", keywords: "printer", shortcut: "Ctrl+P", run: h.print },
  );
  for (const [format, label, keywords] of kConversions)
    list.push({ id: `convert-${format}`, label, keywords, run: () => h.convert(format) });
  list.push(
    { id: "undo", label: "Undo", keywords: "revert", shortcut: "Ctrl+Z", disabled: !state.canUndo, run: h.undo },
    { id: "redo", label: "Redo", keywords: "repeat", shortcut: "Ctrl+Y", disabled: !state.canRedo, run: h.redo },
  );
  return list;
}
