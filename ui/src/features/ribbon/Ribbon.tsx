// The command surface above the page: a dark strip of tab captions and a
// row of captioned button groups for the active tab, folded to the width of
// the window (ribbonFit). It keeps only the active tab and the fold; what
// it shows and what each button calls come from the stores
// (useRibbonProps).
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { DocInfo } from "../../ipc/types";
import { Icon, Mark } from "../../components/Icon";
import { kCloudNotConfigured } from "../cloud/cloudText";
import type { FontFamily } from "../restyle/restyle";
import { useRibbonFit, type Fold } from "./ribbonFit";
import { useRibbonProps } from "./useRibbonProps";

export type ExportFormat = "docx" | "xlsx" | "pptx" | "html" | "png" | "txt" | "md" | "csv" | "rtf" | "json" | "ofd";

// One handler per button; the names follow the window's actions. Each gets
// the caption of the button that called it, for messages that name it.
type Handler = (label: string) => void;
export interface RibbonActions {
  onOpen: Handler;
  onNew: Handler;
  onSave: Handler;
  onSaveAs: Handler;
  onClose: Handler;
  onCloudSave: Handler;
  onUndo: Handler;
  onRedo: Handler;
  onAddPage: Handler;
  onRemovePage: Handler;
  onRotatePage: Handler;
  onOrganizePages: Handler;
  onMerge: Handler;
  onMergeIntoCurrent: Handler;
  onSplit: Handler;
  onExtractPages: Handler;
  onPageLabels: Handler;
  onOptimize: Handler;
  onCompress: Handler;
  onBatchConvert: Handler;
  onBatchOcr: Handler;
  onSaveWebpage: Handler;
  onWatermark: Handler;
  onHeaderFooter: Handler;
  onBatesNumbers: Handler;
  onConvert: (format: ExportFormat) => void;
  onExtractText: Handler;
  onExportPageTables: Handler;
  onEncrypt: Handler;
  onMetadata: Handler;
  onSearch: Handler;
  onBookmarks: Handler;
  onForms: Handler;
  onFillForms: Handler;
  onAddFormField: Handler;
  onSignatures: Handler;
  onSignatureWizard: Handler;
  onSignSend: Handler;
  onPdfA: Handler;
  onAccessibility: Handler;
  onOcr: Handler;
  onFlatten: Handler;
  onCompare: Handler;
  onCloseCompare: Handler;
  onImportScans: Handler;
  onScanFromDevice: Handler;
  onExportReview: Handler;
  onImportReview: Handler;
  onSettings: Handler;
  onAuditLog: Handler;
  onCloudOpen: Handler;
  onCheckUpdates: Handler;
  onAiAssistant: Handler;
  onPrint: Handler;
  onMeasureDistance: Handler;
  onMeasureArea: Handler;
}

export interface RibbonProps extends RibbonActions {
  docInfo: DocInfo;
  tool: string;
  canUndo: boolean;
  canRedo: boolean;
  cloudSaveEnabled: boolean;
  // Google Drive sign-in is set up in this build.
  cloudConfigured: boolean;
  compareActive: boolean;
  showFormsDialogActive: boolean;
  formFillActive: boolean;
  collapsed: boolean;
  fontFamily: FontFamily;
  inputFontSize: number;
  fontBold: boolean;
  fontItalic: boolean;
  fontUnderline: boolean;
  embeddedFontLabel: string | null;
  onToolChange: (tool: string) => void;
  onFontFamilyChange: (family: FontFamily) => void;
  onFontSizeChange: (size: number) => void;
  onFontBoldChange: (on: boolean) => void;
  onFontItalicChange: (on: boolean) => void;
  onFontUnderlineChange: (on: boolean) => void;
  onToggleCollapsed: () => void;
}

export const kRibbonTabs = ["File", "Home", "Convert", "Review", "Page Layout", "Forms", "Protect", "AI"] as const;
type RibbonTab = (typeof kRibbonTabs)[number];

const kFontSizes = [8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 64, 72];
const kFontTools = new Set(["insertText", "text", "select"]);

const kColours: Record<string, string> = {
  blue: "text-blue-600",
  green: "text-green-600",
  darkgreen: "text-green-700",
  red: "text-red-600",
  orange: "text-orange-600",
  slate: "text-slate-600",
  darkslate: "text-slate-700",
  purple: "text-purple-600",
  yellow: "text-yellow-600",
  indigo: "text-indigo-600",
  darkindigo: "text-indigo-700",
};

interface ButtonSpec {
  label: string;
  icon: string;
  onClick: Handler;
  colour?: string;
  title?: string;
  disabled?: boolean;
  active?: boolean;
  small?: boolean;
  // A thin rule before the button.
  rule?: boolean;
  iconClass?: string;
}

function LargeButton({ b }: { b: ButtonSpec }) {
  return (
    <button
      type="button"
      title={b.title ?? b.label}
      aria-label={b.label}
      aria-pressed={b.active ? true : undefined}
      disabled={b.disabled}
      onClick={() => b.onClick(b.label)}
      className={`flex h-[56px] min-w-[68px] shrink-0 flex-col items-center justify-center gap-1 rounded ${
        b.active ? "bg-blue-100 ring-1 ring-blue-300" : "hover:bg-slate-200"
      } disabled:cursor-default disabled:opacity-40 disabled:hover:bg-transparent`}
    >
      <span className={b.colour ? kColours[b.colour] : "text-slate-700"}>
        <Icon name={b.icon} size={24} className={b.iconClass} />
      </span>
      <span className="text-xs leading-tight text-slate-700">{b.label}</span>
    </button>
  );
}

function SmallButton({ b }: { b: ButtonSpec }) {
  return (
    <button
      type="button"
      title={b.title ?? b.label}
      aria-label={b.label}
      disabled={b.disabled}
      onClick={() => b.onClick(b.label)}
      className="flex h-8 items-center gap-1.5 rounded px-2 text-xs text-slate-700 hover:bg-slate-200 disabled:opacity-40"
    >
      <span className={b.colour ? kColours[b.colour] : "text-slate-700"}>
        <Icon name={b.icon} size={16} />
      </span>
      {b.label}
    </button>
  );
}

// A button of a compact group: its icon alone, its caption the tooltip
// (and the text a screen reader reads).
function CompactButton({ b }: { b: ButtonSpec }) {
  return (
    <button
      type="button"
      title={b.title ?? b.label}
      aria-label={b.label}
      aria-pressed={b.active ? true : undefined}
      disabled={b.disabled}
      onClick={() => b.onClick(b.label)}
      className={`flex h-8 w-8 items-center justify-center rounded ${
        b.active ? "bg-blue-100 ring-1 ring-blue-300" : "hover:bg-slate-200"
      } disabled:cursor-default disabled:opacity-40 disabled:hover:bg-transparent`}
    >
      <span className={b.colour ? kColours[b.colour] : "text-slate-700"}>
        <Icon name={b.icon} size={18} className={b.iconClass} />
      </span>
      <span className="sr-only">{b.label}</span>
    </button>
  );
}

// A folded group: one button that lists the group's buttons in a menu
// below it. The menu is placed on the screen, not in the row, which clips
// what leaves it.
function GroupMenu({ caption, list }: { caption: string; list: ButtonSpec[] }) {
  const [at, setAt] = useState<{ left: number; top: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!at) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setAt(null);
    };
    const onPress = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!menu.current?.contains(t) && !button.current?.contains(t)) setAt(null);
    };
    const onResize = () => setAt(null);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("mousedown", onPress, true);
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("mousedown", onPress, true);
      window.removeEventListener("resize", onResize);
    };
  }, [at]);
  const toggle = () => {
    const r = button.current?.getBoundingClientRect();
    setAt(at || !r ? null : { left: Math.max(0, Math.min(r.left, window.innerWidth - 220)), top: r.bottom + 2 });
  };
  return (
    <>
      <button
        ref={button}
        type="button"
        title={`${caption}: ${list.map((b) => b.label).join(", ")}`}
        aria-label={`More: ${caption}`}
        aria-haspopup="menu"
        aria-expanded={at !== null}
        onClick={toggle}
        className={`flex h-[56px] w-[52px] shrink-0 flex-col items-center justify-center gap-1 rounded ${at ? "bg-slate-200" : "hover:bg-slate-200"}`}
      >
        <span className={list[0]?.colour ? kColours[list[0].colour] : "text-slate-700"}>
          <Icon name={list[0]?.icon ?? "layers"} size={20} />
        </span>
        <span className="flex items-center text-xs leading-tight text-slate-700">
          More
          <Mark name="chevron-down" size={12} />
        </span>
      </button>
      {at ? (
        <div
          ref={menu}
          role="menu"
          aria-label={caption}
          className="fixed z-[60] min-w-[200px] rounded border border-slate-200 bg-white py-1 text-sm shadow-lg"
          style={{ left: at.left, top: at.top }}
        >
          {list.map((b) => (
            <button
              key={b.label}
              type="button"
              role="menuitem"
              title={b.title ?? b.label}
              aria-label={b.label}
              disabled={b.disabled}
              onClick={() => {
                setAt(null);
                b.onClick(b.label);
              }}
              className={`flex w-full items-center gap-2 px-3 py-1.5 text-left text-slate-700 ${
                b.active ? "bg-blue-50" : "hover:bg-slate-100"
              } disabled:cursor-default disabled:opacity-40 disabled:hover:bg-transparent`}
            >
              <span className={b.colour ? kColours[b.colour] : "text-slate-700"}>
                <Icon name={b.icon} size={16} />
              </span>
              {b.label}
            </button>
          ))}
        </div>
      ) : null}
    </>
  );
}

// Large buttons in a row; consecutive small buttons stack two to a column.
function Buttons({ list }: { list: ButtonSpec[] }) {
  const out: ReactNode[] = [];
  for (let i = 0; i < list.length; i++) {
    const b = list[i];
    if (b.rule) out.push(<div key={`rule-${i}`} className="mx-1 h-12 w-px bg-slate-300" />);
    if (b.small) {
      const pair = [b];
      if (list[i + 1]?.small && !list[i + 1].rule) pair.push(list[++i]);
      out.push(
        <div key={`small-${i}`} className="flex flex-col">
          {pair.map((s) => (
            <SmallButton key={s.label} b={s} />
          ))}
        </div>,
      );
    } else {
      out.push(<LargeButton key={`${b.label}-${i}`} b={b} />);
    }
  }
  return <>{out}</>;
}

// A group's buttons as its fold shows them.
function FoldedButtons({ caption, list, fold }: { caption: string; list: ButtonSpec[]; fold: Fold }) {
  if (fold === "menu") return <GroupMenu caption={caption} list={list} />;
  if (fold === "compact") {
    return (
      <div className="grid grid-flow-col grid-rows-2 gap-0.5">
        {list.map((b) => (
          <CompactButton key={b.label} b={b} />
        ))}
      </div>
    );
  }
  return <Buttons list={list} />;
}

function Group({ caption, fold = "full", children }: { caption: string; fold?: Fold; children: ReactNode }) {
  return (
    <div
      className={`flex shrink-0 flex-col border-r border-[#cbd5e1] ${fold === "full" ? "px-2" : "px-1.5"}`}
      role="group"
      aria-label={caption}
      data-fold={fold}
    >
      <div className="flex h-[68px] items-center justify-center gap-0.5">{children}</div>
      <div className="whitespace-nowrap pb-0.5 text-center text-[10px] uppercase tracking-wider text-slate-400">{caption}</div>
    </div>
  );
}

function FontGroup(p: RibbonProps) {
  const toggle = (label: string, title: string, on: boolean, set: (v: boolean) => void, face: string) => (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={on}
      onClick={() => set(!on)}
      className={`h-7 w-7 rounded border text-sm ${face} ${
        on ? "border-blue-400 bg-blue-100 text-blue-700" : "border-slate-300 bg-white text-slate-700 hover:bg-slate-100"
      }`}
    >
      {label}
    </button>
  );
  return (
    <Group caption="Font">
      <div className="flex flex-col gap-1.5">
        <div className="flex gap-1">
          <select
            aria-label="Font family"
            title={p.embeddedFontLabel ? `Document font: ${p.embeddedFontLabel}` : "Font family"}
            className="h-7 w-[90px] rounded border border-slate-300 bg-white px-1 text-xs"
            value={p.fontFamily}
            onChange={(e) => p.onFontFamilyChange(e.target.value as FontFamily)}
          >
            {["Helvetica", "Times", "Courier"].map((f) => (
              <option key={f}>{f}</option>
            ))}
          </select>
          <select
            aria-label="Font size"
            title="Font size"
            className="h-7 w-[52px] rounded border border-slate-300 bg-white px-1 text-xs"
            value={kFontSizes.includes(p.inputFontSize) ? p.inputFontSize : undefined}
            onChange={(e) => p.onFontSizeChange(Number(e.target.value))}
          >
            {kFontSizes.map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </div>
        <div className="flex gap-1">
          {toggle("B", "Bold", p.fontBold, p.onFontBoldChange, "font-bold")}
          {toggle("I", "Italic", p.fontItalic, p.onFontItalicChange, "font-serif italic")}
          {toggle("U", "Underline", p.fontUnderline, p.onFontUnderlineChange, "underline")}
        </div>
      </div>
    </Group>
  );
}

function groupsOf(tab: RibbonTab, p: RibbonProps): { caption: string; buttons: ButtonSpec[] }[] {
  const tool = (label: string, icon: string, id: string, colour?: string): ButtonSpec => ({
    label,
    icon,
    colour,
    active: p.tool === id,
    onClick: () => p.onToolChange(id),
  });
  const convert = (label: string, icon: string, format: ExportFormat, colour?: string, small?: boolean): ButtonSpec => ({
    label,
    icon,
    colour,
    small,
    onClick: () => p.onConvert(format),
  });
  const webpage = (label: string, colour?: string): ButtonSpec => ({
    label,
    icon: "globe",
    colour,
    title: "Save webpage as PDF",
    onClick: p.onSaveWebpage,
  });
  // Without a Drive client the group says so, once: Save to Cloud cannot
  // be used, and Open Drive still reaches the local watch folders.
  const cloud = [
    {
      label: "Open Drive",
      icon: "folder",
      title: p.cloudConfigured ? undefined : `Open a PDF from a watch folder. ${kCloudNotConfigured}`,
      onClick: p.onCloudOpen,
    },
    {
      label: "Save to Cloud",
      icon: "upload",
      colour: "blue",
      disabled: !p.cloudSaveEnabled,
      title: p.cloudSaveEnabled
        ? "Upload changes to Google Drive"
        : p.cloudConfigured
          ? "Open a PDF from Google Drive first (File → Open Cloud)"
          : kCloudNotConfigured,
      onClick: p.onCloudSave,
    },
  ];
  switch (tab) {
    case "File":
      return [
        {
          caption: "Document",
          buttons: [
            { label: "New", icon: "file-plus", onClick: p.onNew },
            { label: "Open", icon: "folder", onClick: p.onOpen },
            webpage("Webpage"),
            { label: "Save", icon: "save", onClick: p.onSave, rule: true },
            { label: "Save As", icon: "download", onClick: p.onSaveAs },
            { label: "Close", icon: "x", onClick: p.onClose, rule: true },
            { label: "Print", icon: "printer", onClick: p.onPrint, rule: true },
          ],
        },
        {
          caption: "Info",
          buttons: [
            { label: "Metadata", icon: "file-text", onClick: p.onMetadata },
            { label: "Security", icon: "shield", onClick: p.onEncrypt },
          ],
        },
        { caption: "Cloud", buttons: cloud },
        {
          caption: "Application",
          buttons: [
            { label: "Settings", icon: "info", onClick: p.onSettings },
            { label: "Check for Updates", icon: "download", onClick: p.onCheckUpdates },
          ],
        },
      ];
    case "Home":
      return [
        { caption: "Cloud", buttons: cloud },
        {
          caption: "Undo",
          buttons: [
            { label: "Undo", icon: "rotate-ccw", disabled: !p.canUndo, onClick: p.onUndo },
            { label: "Redo", icon: "rotate-cw", disabled: !p.canRedo, onClick: p.onRedo },
          ],
        },
        {
          caption: "Tools",
          buttons: [
            tool("Select", "mouse-pointer", "select"),
            tool("Hand", "hand", "hand"),
            { label: "Find", icon: "search", small: true, onClick: p.onSearch },
            { label: "Rotate", icon: "rotate-cw", small: true, onClick: p.onRotatePage },
          ],
        },
        {
          caption: "Edit",
          buttons: [
            tool("Type Text", "type", "insertText"),
            tool("Edit Object", "edit-3", "text"),
            tool("Insert Image", "image", "insertImage"),
            tool("Add Link", "link", "link"),
          ],
        },
        { caption: "Font", buttons: [] },
        {
          caption: "Convert",
          buttons: [
            convert("To Word", "file-text", "docx", "blue"),
            convert("To Excel", "layout", "xlsx", "green"),
            convert("To Image", "image", "png", undefined, true),
            convert("To HTML", "layers", "html", undefined, true),
            convert("To Text", "file-text", "txt", undefined, true),
            convert("To CSV", "file-text", "csv", undefined, true),
            { label: "Batch", icon: "copy", onClick: p.onBatchConvert },
          ],
        },
        { caption: "Markup", buttons: [tool("Highlight", "highlighter", "highlight", "yellow")] },
        {
          caption: "Create",
          buttons: [
            { label: "Combine", icon: "file-plus", onClick: p.onMerge },
            { label: "Merge into Current", icon: "layers", onClick: p.onMergeIntoCurrent },
            webpage("From Webpage", "blue"),
            { label: "Compress", icon: "scissors", colour: "green", onClick: p.onCompress },
          ],
        },
      ];
    case "Convert":
      return [
        {
          caption: "Export Document",
          buttons: [
            convert("To Word", "file-text", "docx", "blue"),
            convert("To Excel", "layout", "xlsx", "green"),
            { label: "Tables (Page)", icon: "layout", colour: "darkgreen", onClick: p.onExportPageTables },
            convert("To PPT", "layers", "pptx", "red"),
            convert("To HTML", "layers", "html", "orange"),
            { label: "Extract Text", icon: "file-text", rule: true, onClick: p.onExtractText },
          ],
        },
        {
          caption: "Text & Data",
          buttons: [
            convert("To Text", "file-text", "txt", "slate"),
            convert("To Markdown", "file-text", "md", "darkslate"),
            convert("To CSV", "layout", "csv", "green"),
            convert("To RTF", "file-text", "rtf", "purple"),
            convert("To JSON", "file-text", "json", "yellow"),
            convert("To OFD", "file-text", "ofd", "indigo"),
          ],
        },
        {
          caption: "Batch",
          buttons: [
            { label: "Batch Convert", icon: "copy", colour: "blue", onClick: p.onBatchConvert },
            webpage("From Webpage", "blue"),
          ],
        },
        {
          caption: "Optimization",
          buttons: [
            { label: "Compress PDF", icon: "scissors", colour: "green", onClick: p.onCompress },
            { label: "Optimize", icon: "clipboard", onClick: p.onOptimize },
            { label: "Check PDF/A", icon: "check-square", onClick: p.onPdfA },
          ],
        },
      ];
    case "Review":
      return [
        {
          caption: "Markup",
          buttons: [
            tool("Highlight", "highlighter", "highlight", "yellow"),
            tool("Underline", "minus", "underline", "green"),
            tool("Strikeout", "minus", "strikeout", "red"),
            tool("Add Note", "edit-3", "note", "orange"),
            tool("Stamp", "check-square", "stamp", "blue"),
          ],
        },
        { caption: "Bookmarks", buttons: [{ label: "Bookmarks", icon: "layers", onClick: p.onBookmarks }] },
        { caption: "Search", buttons: [{ label: "Search", icon: "search", onClick: p.onSearch }] },
        {
          caption: "Document",
          buttons: [
            { label: "OCR", icon: "search", colour: "indigo", onClick: p.onOcr },
            { label: "Batch OCR", icon: "copy", colour: "indigo", onClick: p.onBatchOcr },
            { label: "Import Scan", icon: "upload", onClick: p.onImportScans },
            { label: "Scan Device", icon: "image", onClick: p.onScanFromDevice },
            { label: "Accessibility", icon: "shield", onClick: p.onAccessibility },
          ],
        },
        {
          caption: "Measure",
          buttons: [
            { label: "Distance", icon: "pen-tool", colour: "blue", active: p.tool === "measure", onClick: p.onMeasureDistance },
            { label: "Area", icon: "layout", colour: "blue", active: p.tool === "measureArea", onClick: p.onMeasureArea },
          ],
        },
        {
          caption: "Collaboration",
          buttons: [
            { label: "Export Review", icon: "upload", colour: "indigo", onClick: p.onExportReview },
            { label: "Import Review", icon: "download", colour: "indigo", onClick: p.onImportReview },
          ],
        },
        {
          caption: "Compare",
          buttons: [
            { label: "Compare", icon: "columns", colour: "purple", onClick: p.onCompare },
            ...(p.compareActive ? [{ label: "Close Compare", icon: "x", colour: "red", onClick: p.onCloseCompare }] : []),
          ],
        },
      ];
    case "Page Layout":
      return [
        {
          caption: "Pages",
          buttons: [
            { label: "Organize", icon: "layout", colour: "indigo", onClick: p.onOrganizePages },
            { label: "Split", icon: "copy", colour: "indigo", disabled: p.docInfo.page_count < 2, onClick: p.onSplit },
            { label: "Insert", icon: "file-plus", onClick: p.onAddPage },
            { label: "Rotate", icon: "rotate-cw", onClick: p.onRotatePage },
            { label: "Delete", icon: "trash-2", onClick: p.onRemovePage },
            { label: "Extract", icon: "folder", onClick: p.onExtractPages },
          ],
        },
        {
          caption: "Page Marks",
          buttons: [
            { label: "Header & Footer", icon: "type", onClick: p.onHeaderFooter },
            { label: "Watermark", icon: "type", onClick: p.onWatermark },
            { label: "Bates Numbers", icon: "list", onClick: p.onBatesNumbers },
            { label: "Page Labels", icon: "list", onClick: p.onPageLabels },
          ],
        },
      ];
    case "Forms":
      return [
        {
          caption: "Interact",
          buttons: [
            { label: "Fields", icon: "check-square", active: p.showFormsDialogActive, onClick: p.onForms },
            { label: "Add Field", icon: "edit-3", active: p.tool === "formField", onClick: p.onAddFormField },
            { label: "Fill Forms", icon: "edit-3", active: p.formFillActive, onClick: p.onFillForms },
          ],
        },
        {
          caption: "Signatures",
          buttons: [
            { label: "Signature Wizard", icon: "pen-tool", colour: "indigo", onClick: p.onSignatureWizard },
            { label: "View Signatures", icon: "shield", onClick: p.onSignatures },
            { label: "Sign & Send", icon: "upload", colour: "darkindigo", onClick: p.onSignSend },
          ],
        },
      ];
    case "Protect":
      return [
        {
          caption: "Security",
          buttons: [
            { label: "Security Setup", icon: "shield", onClick: p.onEncrypt },
            { label: "Metadata", icon: "check-square", onClick: p.onMetadata },
          ],
        },
        { caption: "Redaction", buttons: [tool("Mark Redaction", "scissors", "redact", "red")] },
        { caption: "Compliance", buttons: [{ label: "Audit Log", icon: "clipboard", colour: "darkslate", onClick: p.onAuditLog }] },
        { caption: "Finalize", buttons: [{ label: "Flatten PDF", icon: "layers", colour: "orange", onClick: p.onFlatten }] },
      ];
    case "AI":
      return [
        {
          caption: "AI Assistant",
          buttons: [{ label: "AI Assistant", icon: "sparkles", colour: "purple", onClick: p.onAiAssistant }],
        },
      ];
  }
}

// Shown while a document is open.
export function Ribbon() {
  const [tab, setTab] = useState<RibbonTab>("Home");
  const [row, setRow] = useState<HTMLDivElement | null>(null);
  const p = useRibbonProps();
  // The Font group shows only with the tools that write text.
  const groups = p ? groupsOf(tab, p).filter((g) => g.caption !== "Font" || kFontTools.has(p.tool)) : [];
  // A group is known by its tab, caption and buttons: its widths are those.
  const ids = groups.map((g) => `${tab}|${g.caption}|${g.buttons.map((b) => b.label).join(",")}`);
  const folds = useRibbonFit(
    p?.collapsed ? null : row,
    ids,
    groups.map((g) => g.buttons.length),
    groups.map((g) => g.caption !== "Font"),
  );
  if (!p) return null;
  return (
    <div className="ribbon-bar shrink-0 border-b border-[#cbd5e1] bg-[#f3f4f6]">
      <div className="flex items-center border-b border-[#1c1e21] bg-[#2c2f33] text-sm">
        <div className="flex flex-1 overflow-x-auto" aria-label="Ribbon tabs">
          {kRibbonTabs.map((t) => {
            const active = t === tab;
            const look =
              t === "File"
                ? "bg-[#e5492d] text-white hover:bg-[#ff5733]"
                : active
                  ? "border-t-2 border-[#e5492d] bg-[#f3f4f6] font-semibold text-[#333]"
                  : "text-slate-300 hover:bg-[#3f434a] hover:text-white";
            return (
              <button
                key={t}
                type="button"
                aria-pressed={active}
                data-ribbon-tab={t}
                onClick={() => setTab(t)}
                className={`shrink-0 whitespace-nowrap px-4 py-1.5 ${look}`}
              >
                {t}
              </button>
            );
          })}
        </div>
        <button
          type="button"
          title={p.collapsed ? "Expand ribbon" : "Collapse ribbon"}
          aria-label={p.collapsed ? "Expand ribbon" : "Collapse ribbon"}
          onClick={p.onToggleCollapsed}
          className="mx-2 rounded p-1 text-slate-300 hover:bg-[#3f434a] hover:text-white"
        >
          <Mark name={p.collapsed ? "chevron-down" : "chevron-up"} size={16} />
        </button>
      </div>
      {p.collapsed ? null : (
        <div
          ref={setRow}
          className={`flex overflow-x-auto border-b border-[#cbd5e1] bg-[#f8f9fa] px-1 ${tab === "AI" ? "" : "h-[88px]"} items-stretch`}
          data-testid="ribbon-row"
        >
          {groups.map((g, i) =>
            g.caption === "Font" ? (
              <FontGroup key="font" {...p} />
            ) : (
              <Group key={g.caption} caption={g.caption} fold={folds[i]}>
                <FoldedButtons caption={g.caption} list={g.buttons} fold={folds[i]} />
              </Group>
            ),
          )}
        </div>
      )}
    </div>
  );
}
