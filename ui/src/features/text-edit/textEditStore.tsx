// What the text tools keep beyond one page and one mount of the viewer: the
// line edits staged with "text" (Edit Object) in Line mode, waiting to be
// committed; how a commit fits the new text; and the span the select tool
// has chosen, for Ctrl+C.
import type { TextSpan } from "../../ipc/types";
import { createStore } from "../../lib/store";
import type { TextLine } from "./textEditIpc";

export interface StagedLine {
  pageIndex: number;
  line: TextLine;
  newText: string;
}

export type FitMode = "reflow" | "lineLock";

export interface TextEditState {
  // By `stagedKey`.
  staged: ReadonlyMap<string, StagedLine>;
  fitMode: FitMode;
  selectedSpan: TextSpan | null;
}

type TextEditAction =
  | { type: "stage"; entry: StagedLine }
  | { type: "committed"; keys: string[]; failed: [string, StagedLine][] }
  | { type: "fit"; mode: FitMode }
  | { type: "select"; span: TextSpan | null };

export const stagedKey = (pageIndex: number, line: TextLine) => `${pageIndex}:${line.line_index}`;

export function reduceTextEdit(s: TextEditState, a: TextEditAction): TextEditState {
  switch (a.type) {
    case "stage": {
      const staged = new Map(s.staged);
      staged.set(stagedKey(a.entry.pageIndex, a.entry.line), a.entry);
      return { ...s, staged };
    }
    // The entries a commit took go; those it could not apply come back.
    // Edits staged while it ran stay.
    case "committed": {
      const staged = new Map(s.staged);
      for (const key of a.keys) staged.delete(key);
      for (const [key, entry] of a.failed) staged.set(key, entry);
      return { ...s, staged };
    }
    case "fit":
      return { ...s, fitMode: a.mode };
    case "select":
      return { ...s, selectedSpan: a.span };
  }
}

const initial = (): TextEditState => ({ staged: new Map(), fitMode: "reflow", selectedSpan: null });

const store = createStore("text edit", reduceTextEdit, initial, (dispatch) => ({
  stage: (entry: StagedLine) => dispatch({ type: "stage", entry }),
  committed: (keys: string[], failed: [string, StagedLine][]) => dispatch({ type: "committed", keys, failed }),
  setFitMode: (mode: FitMode) => dispatch({ type: "fit", mode }),
  selectSpan: (span: TextSpan | null) => dispatch({ type: "select", span }),
}));

export const TextEditProvider = store.Provider;
export const useTextEdit = store.useStore;
