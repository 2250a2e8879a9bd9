// The central page area: the page on view with its layers, paging and zoom
// from the keys and the wheel, and the hand tool. It reads what it shows
// from the stores; the page is drawn again whenever the viewer's
// generation moves.
import { useRef, useState } from "react";
import { useDocumentFlows } from "../documents/DocumentFlows";
import { useDocuments } from "../documents/documentStore";
import { reportFileChanged } from "../documents/fileChanged";
import { FormFillInputs } from "../forms/FormFillInputs";
import { TextEditLayer } from "../text-edit/TextEditLayer";
import { useToast } from "../toasts/toastStore";
import { useWorkspace } from "../workspace/WorkspaceProvider";
import { pageRectToScreen, pageScale } from "../../lib/geometry";
import { AnnotationOverlay, AnnotationPopup } from "./AnnotationOverlay";
import { PagePlaceholder } from "./PagePlaceholder";
import { SearchHits } from "./SearchHits";
import { useHandPan } from "./useHandPan";
import { usePageAnnotations } from "./usePageAnnotations";
import { usePageImage } from "./usePageImage";
import { usePageNavigation } from "./usePageNavigation";
import { cursorFor, usePageTools } from "./usePageTools";
import { useViewerKeys } from "./useViewerKeys";
import { useViewer } from "./viewerStore";

export function PageViewer() {
  const v = useViewer().state;
  const { docInfo, firstPagePreview } = useDocuments().state;
  const { promptOpen, formFill } = useWorkspace();
  const { changePage, changeZoom } = usePageNavigation();
  const toast = useToast();
  const { saveAs } = useDocumentFlows();
  const { currentPage, zoom, tool, generation } = v;
  const pageCount = docInfo?.page_count ?? 0;

  const containerRef = useRef<HTMLDivElement>(null);
  const pageRef = useRef<HTMLDivElement>(null);
  const [controlsHost, setControlsHost] = useState<HTMLDivElement | null>(null);
  const { image, shownPage, loading, error, pageInfo, renderedZoom, imageSize, drawnZoom } = usePageImage(
    currentPage,
    zoom,
    generation,
    toast,
    docInfo?.tab_id ?? "",
    pageCount,
    (e) => reportFileChanged(e, toast, () => void saveAs()),
  );
  // Until the page drawn at a new zoom comes, the one on view is scaled to it.
  const imageStyle: React.CSSProperties = {};
  if (imageSize && drawnZoom !== renderedZoom) {
    imageStyle.width = (imageSize.width * renderedZoom) / drawnZoom;
    imageStyle.height = (imageSize.height * renderedZoom) / drawnZoom;
  }
  if (renderedZoom > 200) imageStyle.imageRendering = "pixelated";
  const { annotations, dropAnnotation, popup, setPopup } = usePageAnnotations(currentPage, generation);
  const pan = useHandPan(containerRef);
  useViewerKeys(containerRef, { currentPage, pageCount, zoom, keysSuspended: promptOpen }, changePage, changeZoom);
  const tools = usePageTools({ pageRef, pageInfo, zoom: renderedZoom, hasImage: !!image, onDeleted: dropAnnotation });
  const s = pageScale(pageInfo, renderedZoom);

  const onMouseDown = (e: React.MouseEvent) => {
    setPopup(null);
    tools.closeMenu();
    if (tool === "hand" && e.button === 0) pan.start(e);
  };

  const body = image ? (
    <div ref={pageRef} className="relative bg-white shadow-lg" data-testid="page-container" onMouseDown={tools.onPageMouseDown} onMouseMove={tools.onPageMouseMove}>
      <img
        src={image}
        alt={`Page ${currentPage + 1}`}
        data-testid="page-image"
        draggable={false}
        className="block max-w-none select-none"
        style={imageStyle}
      />
      {/* Hits go with the page turned to, drawn once its image is on view. */}
      <SearchHits hits={v.searchHighlights.filter((h) => h.page === currentPage && shownPage === currentPage)} pageInfo={pageInfo} zoom={renderedZoom} image={image} />
      {annotations.map((a, i) => (
        <AnnotationOverlay
          key={`${a.obj_id ?? "x"}-${a.obj_gen ?? i}-${i}`}
          annot={a}
          rect={pageRectToScreen(pageInfo, renderedZoom, { x: a.x1, y: a.y1, width: a.x2 - a.x1, height: a.y2 - a.y1 })}
          scale={s}
          onOpen={(left, top) => setPopup({ annot: a, left, top })}
          onToast={toast}
          onMenu={(e) => tools.openMenu(a, e)}
          onStampDrag={(e) => tools.startStampDrag(a, e)}
          dragOffset={tools.dragOffset(a)}
        />
      ))}
      <TextEditLayer pageInfo={pageInfo} zoom={renderedZoom} controlsHost={controlsHost} />
      {tools.overlays}
      <FormFillInputs active={formFill.active} currentPage={currentPage} pageInfo={pageInfo} zoom={renderedZoom} refreshKey={generation} onToast={toast} />
      {popup && pageInfo ? <AnnotationPopup popup={popup} pageWidth={pageInfo.width * s} onClose={() => setPopup(null)} /> : null}
    </div>
  ) : (
    <PagePlaceholder loading={loading} error={error} pageInfo={pageInfo} zoom={zoom} currentPage={currentPage} firstPagePreview={firstPagePreview} />
  );

  return (
    <div className="relative h-full w-full">
      <div
        ref={containerRef}
        data-testid="page-viewer"
        className="h-full w-full overflow-auto bg-[#e3e6e8] p-8"
        style={{ cursor: cursorFor(tool, pan.panning) }}
        onMouseDown={onMouseDown}
        onMouseMove={pan.move}
        onMouseUp={pan.end}
        onMouseLeave={pan.end}
      >
        {tools.banners}
        {/* Centred while it fits, scrollable from its left edge when it does not. */}
        <div className="mx-auto w-max max-w-none">{body}</div>
      </div>
      {/* The tools' controls, in the top right corner of what is in view. */}
      <div ref={setControlsHost} className="absolute right-5 top-2 z-50 flex flex-col items-end gap-1" />
    </div>
  );
}
