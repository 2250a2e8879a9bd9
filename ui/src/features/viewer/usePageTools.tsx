// The tools that act on the page with the pointer: the annotation tools and
// edits, placed pictures, the signature tool and the rectangle tools, made
// for the page on view. A press on the page goes to them in that order.
import { useEffect, type RefObject } from "react";
import type { AnnotationInfo, PageInfo } from "../../ipc/types";
import { pageScale } from "../../lib/geometry";
import { stampPresetById } from "../annotations/stamps";
import { useAnnotationEdits } from "../annotations/useAnnotationEdits";
import { useAnnotationTools } from "../annotations/useAnnotationTools";
import { isRectTool, useRectTool } from "../annotations/useRectTool";
import { useImagePlacement } from "../page-additions/useImagePlacement";
import { useSignaturePlacement } from "../signatures/useSignaturePlacement";
import { useToast } from "../toasts/toastStore";
import { useWorkspace } from "../workspace/WorkspaceProvider";
import { useViewer } from "./viewerStore";

export interface PageToolsInput {
  pageRef: RefObject<HTMLDivElement>;
  pageInfo: PageInfo | null;
  // The zoom the page on view was drawn at.
  zoom: number;
  hasImage: boolean;
  onDeleted: (annot: AnnotationInfo) => void;
}

export function usePageTools({ pageRef, pageInfo, zoom, hasImage, onDeleted }: PageToolsInput) {
  const { state: v, api: viewer } = useViewer();
  const { promptOpen: keysSuspended, formDialogs, signatures } = useWorkspace();
  const onToast = useToast();
  const { tool, currentPage, generation } = v;
  const s = pageScale(pageInfo, zoom);

  const annotTools = useAnnotationTools({
    tool,
    pageIndex: currentPage,
    pageInfo,
    zoom,
    pageRef,
    activeStampPreset: stampPresetById(v.activeStampId),
    onToast,
    onPlaceFormField: (rect) => formDialogs.placeFormField(currentPage, rect),
  });
  const annotEdits = useAnnotationEdits({ pageIndex: currentPage, pageInfo, zoom, pageRef, onToast, onDeleted });
  // An annotation's menu belongs to the tool it was opened with.
  const { closeMenu } = annotEdits;
  useEffect(() => closeMenu(), [tool, closeMenu]);
  const images = useImagePlacement({
    tool, enabled: hasImage, pageRef, pageIndex: currentPage, pageInfo, zoom, refreshKey: generation,
    keysSuspended, onToolChange: viewer.setTool, onToast,
    // The change event of the edit draws the page again.
    onChanged: () => undefined,
  });
  const signing = useSignaturePlacement({ tool, pageRef, pageInfo, scale: s, keysSuspended, ...signatures.viewerProps });
  const rectTool = useRectTool({
    tool,
    enabled: hasImage && !annotTools.dialogOpen,
    onPress: images.onPress,
    pageRef,
    pageIndex: currentPage,
    pageInfo,
    zoom,
    scale: s,
    // A rectangle none of them takes is dropped.
    onResult: (r) => void (signing.onRect(r) || images.onRect(r) || annotTools.handleRect(r)),
  });

  const onPageMouseDown = (e: React.MouseEvent) => {
    if (annotTools.dialogOpen) return;
    annotEdits.closeMenu();
    if (annotTools.onMeasurePress(e)) return;
    rectTool.onMouseDown(e);
  };

  return {
    onPageMouseDown,
    onPageMouseMove: annotTools.onMeasureMove,
    closeMenu: annotEdits.closeMenu,
    openMenu: annotEdits.openMenu,
    startStampDrag: annotEdits.startStampDrag,
    dragOffset: annotEdits.dragOffset,
    banners: (
      <>
        {images.banner}
        {signing.banner}
      </>
    ),
    overlays: (
      <>
        {rectTool.overlay}
        {annotTools.measureOverlay}
        {annotTools.dialogView}
        {annotEdits.menuView}
        {images.overlay}
        {signing.ghost}
      </>
    ),
  };
}

export function cursorFor(tool: string, panning: boolean): string {
  if (tool === "hand") return panning ? "grabbing" : "grab";
  if (tool === "text" || tool === "insertText") return "text";
  return isRectTool(tool) ? "crosshair" : "default";
}
