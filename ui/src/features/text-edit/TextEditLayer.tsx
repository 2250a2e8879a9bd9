// The text tools over the page image: "select" picks, copies, moves and
// edits single spans; "text" (Edit Object) edits paragraphs or stages line
// edits and moves them; "insertText" (Type Text) places new text.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import type { PageInfo, TextSpan } from "../../ipc/types";
import { pageScale } from "../../lib/geometry";
import { useToast } from "../toasts/toastStore";
import { useViewer } from "../viewer/viewerStore";
import { useWorkspace } from "../workspace/WorkspaceProvider";
import { EditorBox } from "./EditorBox";
import { boxOf, DragCover, LineBoxes, overlayFont, SpanBoxes, StagedLines } from "./TextBoxes";
import { ScannedPageNotice, TextEditControls, type EditMode } from "./TextEditControls";
import { TypeTextSurface } from "./TypeText";
import { useTextEdit } from "./textEditStore";
import { usePageTextLists } from "./usePageTextLists";
import { useStagedCommit } from "./useStagedCommit";
import { useTextDrag, type TextItemKind } from "./useTextDrag";
import { useTextEditor } from "./useTextEditor";

interface Props {
  pageInfo: PageInfo | null;
  // The zoom the page image was drawn at.
  zoom: number;
  // Where the tool's controls go: a corner of the visible viewer, so they
  // stay in sight however wide the page is. Over the page without one.
  controlsHost?: HTMLElement | null;
}

export function TextEditLayer({ pageInfo, zoom, controlsHost }: Props) {
  const { currentPage: pageIndex, tool } = useViewer().state;
  const typeFont = useWorkspace().restyle.controls;
  const onToast = useToast();
  const { state: textEdit, api } = useTextEdit();
  const commitStaged = useStagedCommit();
  const [selected, setSelected] = useState<number | null>(null);
  const [editMode, setEditMode] = useState<EditMode>("paragraph");
  const { spans, lines, blocks, refresh } = usePageTextLists(pageIndex, tool, pageInfo);
  const { editor, setEditor, open, apply } = useTextEditor(pageIndex, onToast, refresh);
  const { drag, start } = useTextDrag({
    pageIndex,
    pageInfo,
    zoom,
    onToast,
    onSelectSpan: api.selectSpan,
    commitPage: commitStaged,
    onStale: refresh,
  });

  // A page change or leaving the tool commits the staged edits.
  const lastPage = useRef(pageIndex);
  useEffect(() => {
    const previous = lastPage.current;
    lastPage.current = pageIndex;
    setSelected(null);
    setEditor(null);
    if (previous !== pageIndex) void commitStaged(previous);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pageIndex]);
  const lastTool = useRef(tool);
  useEffect(() => {
    if (lastTool.current === "text" && tool !== "text") void commitStaged();
    lastTool.current = tool;
    setSelected(null);
    setEditor(null);
    api.selectSpan(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tool]);

  if (!pageInfo) return null;
  const s = pageScale(pageInfo, zoom);
  const press = (e: React.MouseEvent, kind: TextItemKind, item: TextSpan, index: number) => {
    if (start(e, kind, item)) setSelected(index);
  };
  const copy = (span: TextSpan) =>
    navigator.clipboard.writeText(span.text).then(() => onToast("Text copied", "info"), () => onToast("Failed to copy text", "error"));
  const boxes = { pageInfo, zoom, drag, selected, onPress: press, onOpen: open };
  const hasText = lines.length > 0 || blocks.length > 0;
  const stagedHere = [...textEdit.staged.values()].filter((e) => e.pageIndex === pageIndex);
  const controls = (
    <TextEditControls
      inViewer={!!controlsHost}
      editMode={editMode}
      onEditMode={(mode) => {
        setEditMode(mode);
        setEditor(null);
        setSelected(null);
      }}
      fitMode={textEdit.fitMode}
      onFitMode={api.setFitMode}
      stagedCount={textEdit.staged.size}
      onCommit={() => void commitStaged()}
    />
  );

  return (
    <>
      {tool === "select" && !editor ? <SpanBoxes spans={spans} onCopy={copy} {...boxes} /> : null}
      {tool === "text" && !editor ? (
        <LineBoxes items={editMode === "paragraph" ? blocks : lines} kind={editMode === "paragraph" ? "block" : "line"} {...boxes} />
      ) : null}
      {drag ? <DragCover drag={drag} pageInfo={pageInfo} zoom={zoom} /> : null}
      {tool === "text" ? <StagedLines staged={stagedHere} pageInfo={pageInfo} zoom={zoom} /> : null}
      {tool === "text" && hasText ? (controlsHost ? createPortal(controls, controlsHost) : controls) : null}
      {tool === "text" && !hasText ? <ScannedPageNotice pageIndex={pageIndex} onToast={onToast} /> : null}
      {editor ? (
        <EditorBox
          kind={editor.kind}
          rect={boxOf(pageInfo, zoom, editor.item, 40, editor.item.font_size * s * 1.1)}
          style={overlayFont(editor.item, pageInfo, zoom)}
          value={editor.value}
          onChange={(value) => setEditor({ ...editor, value })}
          onApply={() => void apply()}
          onCancel={() => setEditor(null)}
        />
      ) : null}
      {tool === "insertText" ? <TypeTextSurface pageIndex={pageIndex} pageInfo={pageInfo} zoom={zoom} typeFont={typeFont} onToast={onToast} /> : null}
    </>
  );
}
