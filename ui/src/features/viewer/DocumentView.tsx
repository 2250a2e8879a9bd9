// The middle of the document layout: the side panel beside the page view,
// which shares its room with a comparison when one is open.
import type { CommentInfo } from "../../ipc/types";
import { StampPalette } from "../annotations/StampPalette";
import { CompareColumns } from "../compare/CompareColumns";
import { useComparison } from "../compare/CompareProvider";
import { useDocuments } from "../documents/documentStore";
import { SidePanel } from "../sidepanel/SidePanel";
import { useToast } from "../toasts/toastStore";
import { useWorkspace } from "../workspace/WorkspaceProvider";
import { PageViewer } from "./PageViewer";
import { usePageNavigation } from "./usePageNavigation";
import { useViewer } from "./viewerStore";

export function DocumentView() {
  const { docInfo } = useDocuments().state;
  const { state: v, api: viewer } = useViewer();
  const compare = useComparison();
  const { pageActions } = useWorkspace();
  const { changePage } = usePageNavigation();
  const toast = useToast();
  if (!docInfo) return null;
  const { currentPage, zoom, generation, tool } = v;
  return (
    <div className="flex min-h-0 flex-1">
      {v.sidebarOpen ? (
        <SidePanel
          key={docInfo.tab_id ?? ""}
          pageCount={docInfo.page_count}
          currentPage={currentPage}
          renderKey={generation}
          onPageSelect={changePage}
          onMovePage={(from, to) => void pageActions.movePage(from, to)}
          onToast={toast}
          onOpenComment={(comment: CommentInfo) => changePage(comment.page_index)}
          openCommentsSignal={v.openCommentsSignal}
        />
      ) : null}
      <CompareColumns compare={compare} docInfo={docInfo} currentPage={currentPage} zoom={zoom}>
        <div className="relative h-full min-w-0">
          <PageViewer />
          {tool === "stamp" ? (
            <StampPalette
              activeStampId={v.activeStampId}
              onSelectStamp={(p) => viewer.setActiveStampId(p.id)}
              onClose={() => viewer.setTool("select")}
            />
          ) : null}
        </div>
      </CompareColumns>
    </div>
  );
}
