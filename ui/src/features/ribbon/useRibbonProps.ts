// What the ribbon shows and what its buttons do, read from the stores, the
// document flows and the workspace's tools.
import { useComparison } from "../compare/CompareProvider";
import { useDialogs } from "../dialogs/dialogStore";
import { useDocumentFlows } from "../documents/DocumentFlows";
import { useDocuments } from "../documents/documentStore";
import { useViewer } from "../viewer/viewerStore";
import { useWorkspace } from "../workspace/WorkspaceProvider";
import type { RibbonProps } from "./Ribbon";
import { useRibbonStore } from "./ribbonStore";
import { useCloudConfigured } from "./useCloudConfigured";

export function useRibbonProps(): RibbonProps | null {
  const { docInfo, canUndo, canRedo, cloudSaveEnabled } = useDocuments().state;
  const viewer = useViewer();
  const dialogs = useDialogs().api;
  const ribbon = useRibbonStore();
  const compare = useComparison();
  const f = useDocumentFlows();
  const w = useWorkspace();
  const cloudConfigured = useCloudConfigured();
  if (!docInfo) return null;
  const { restyle, formFill, formDialogs, pageActions, pageAdditions, convertDialogs, optimizeDialogs, ocrDialogs } = w;
  const { exports, flatten, review, scanning } = w;
  const { signatures, cloudFiles, chooseTool } = w;
  const openServiceDialog = w.serviceDialogs.open;
  const { setTool } = viewer.api;
  return {
    docInfo,
    tool: viewer.state.tool,
    canUndo,
    canRedo,
    cloudSaveEnabled,
    cloudConfigured,
    compareActive: compare.doc !== null,
    showFormsDialogActive: formDialogs.fieldsOpen,
    formFillActive: formFill.active,
    collapsed: ribbon.state.collapsed,
    fontFamily: restyle.controls.family,
    inputFontSize: restyle.controls.size,
    fontBold: restyle.controls.bold,
    fontItalic: restyle.controls.italic,
    fontUnderline: restyle.controls.underline,
    embeddedFontLabel: restyle.fontLabel,
    onToolChange: setTool,
    onFontFamilyChange: (family) => restyle.change({ family }),
    onFontSizeChange: (size) => restyle.change({ size }),
    onFontBoldChange: (bold) => restyle.change({ bold }),
    onFontItalicChange: (italic) => restyle.change({ italic }),
    onFontUnderlineChange: (underline) => restyle.change({ underline }),
    onToggleCollapsed: ribbon.api.toggleCollapsed,
    onOpen: () => void f.showOpenDialog(),
    onNew: () => void f.newDocument(),
    onSave: () => void f.save(),
    onSaveAs: () => void f.saveAs(),
    onClose: () => void f.closeDocumentFlow(),
    onCloudSave: () => {
      if (cloudSaveEnabled) void f.save();
    },
    onUndo: () => void f.history("undo"),
    onRedo: () => void f.history("redo"),
    onAddPage: () => pageAdditions.open("insert"),
    onRemovePage: () => void pageActions.removeCurrentPage(),
    onRotatePage: () => void pageActions.rotateCurrentPage(),
    onOrganizePages: () => dialogs.show("organize"),
    onMerge: convertDialogs.openCombine,
    onMergeIntoCurrent: () => void pageActions.mergeIntoCurrent(),
    onSplit: () => pageAdditions.open("split"),
    onExtractPages: () => pageAdditions.open("extract"),
    onPageLabels: () => pageAdditions.open("labels"),
    onOptimize: optimizeDialogs.openOptimize,
    onCompress: optimizeDialogs.openCompress,
    onBatchConvert: convertDialogs.openBatch,
    onBatchOcr: ocrDialogs.openBatch,
    onSaveWebpage: convertDialogs.openWebpage,
    onWatermark: () => pageAdditions.open("watermark"),
    onHeaderFooter: () => pageAdditions.open("headerFooter"),
    onBatesNumbers: () => pageAdditions.open("bates"),
    onConvert: (format) => void exports.exportTo(format),
    onExtractText: () => void exports.extractText(),
    onExportPageTables: () => void exports.exportPageTables(),
    onEncrypt: () => dialogs.show("encrypt"),
    onMetadata: () => dialogs.show("metadata"),
    onSearch: () => dialogs.show("find"),
    onBookmarks: () => dialogs.show("bookmarks"),
    onForms: () => {
      formFill.setActive(false);
      setTool("select");
      formDialogs.setFieldsOpen(true);
    },
    onFillForms: () => void formFill.toggle(),
    onAddFormField: () => {
      formFill.setActive(false);
      formDialogs.setFieldsOpen(false);
      chooseTool("formField", "Drag on the page to place the form field");
    },
    onSignatures: signatures.openList,
    onSignatureWizard: signatures.openWizard,
    onSignSend: () => openServiceDialog("sign-send"),
    onPdfA: optimizeDialogs.openPdfa,
    onAccessibility: optimizeDialogs.openAccessibility,
    onOcr: ocrDialogs.openOcr,
    onFlatten: () => void flatten(),
    onCompare: () => void compare.open(),
    onCloseCompare: compare.close,
    onImportScans: () => void scanning.importScans(),
    onScanFromDevice: () => void scanning.scanFromDevice(),
    onExportReview: () => void review.exportReview(),
    onImportReview: () => void review.importReview(),
    onSettings: () => openServiceDialog("settings"),
    onAuditLog: () => openServiceDialog("audit"),
    onCloudOpen: cloudFiles.open,
    onCheckUpdates: () => dialogs.setUpdateOpen(true),
    onAiAssistant: () => dialogs.setAiOpen(true),
    onPrint: () => openServiceDialog("print"),
    onMeasureDistance: () => chooseTool("measure", "Click two points to measure distance"),
    onMeasureArea: () => chooseTool("measureArea", "Drag a rectangle to measure area"),
  };
}
