// The command palette (Ctrl+Shift+P) and its rows, wired to the document
// flows and the workspace's tools.
import { CommandPalette } from "../../components/CommandPalette";
import { useComparison } from "../compare/CompareProvider";
import { useDialogs } from "../dialogs/dialogStore";
import { useDocumentFlows } from "../documents/DocumentFlows";
import { useDocuments } from "../documents/documentStore";
import { useViewer } from "../viewer/viewerStore";
import { useWorkspace } from "../workspace/WorkspaceProvider";
import { paletteActions } from "./paletteActions";

function usePaletteActions() {
  const { docInfo, canUndo, canRedo, recentFiles } = useDocuments().state;
  const { showComments } = useViewer().api;
  const dialogs = useDialogs().api;
  const compare = useComparison();
  const f = useDocumentFlows();
  const { exports, flatten, review, scanning, convertDialogs, cloudFiles, ocrDialogs, optimizeDialogs, chooseTool, serviceDialogs } = useWorkspace();
  const openServiceDialog = serviceDialogs.open;
  return paletteActions(
    {
      open: () => void f.showOpenDialog(),
      newDocument: () => void f.newDocument(),
      importScans: () => void scanning.importScans(),
      saveWebpage: convertDialogs.openWebpage,
      scanFromDevice: () => void scanning.scanFromDevice(),
      settings: () => openServiceDialog("settings"),
      checkUpdates: () => dialogs.setUpdateOpen(true),
      auditLog: () => openServiceDialog("audit"),
      cloudOpen: cloudFiles.open,
      exportReview: () => void review.exportReview(),
      importReview: () => void review.importReview(),
      showComments,
      openRecent: (path) => void f.openByPath(path),
      save: () => void f.save(),
      saveAs: () => void f.saveAs(),
      search: () => dialogs.show("find"),
      ocr: ocrDialogs.openOcr,
      compare: () => void compare.open(),
      flatten: () => void flatten(),
      signSend: () => openServiceDialog("sign-send"),
      ai: () => dialogs.setAiOpen(true),
      accessibility: () => optimizeDialogs.openAccessibility(),
      measure: () => chooseTool("measure", "Click two points to measure distance"),
      measureArea: () => chooseTool("measureArea", "Drag a rectangle to measure area"),
      print: () => openServiceDialog("print"),
      convert: (format) => void exports.exportTo(format),
      undo: () => void f.history("undo"),
      redo: () => void f.history("redo"),
    },
    { docOpen: docInfo !== null, canUndo, canRedo, recent: recentFiles },
  );
}

export function PaletteHost() {
  const { paletteOpen } = useDialogs().state;
  return paletteOpen ? <OpenPalette /> : null;
}

function OpenPalette() {
  const { setPaletteOpen } = useDialogs().api;
  return <CommandPalette actions={usePaletteActions()} onClose={() => setPaletteOpen(false)} />;
}
