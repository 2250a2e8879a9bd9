import { describe, expect, it } from "vitest";
import type { TextLine } from "./textEditIpc";
import { reduceTextEdit, stagedKey, type StagedLine, type TextEditState } from "./textEditStore";

const line = (line_index: number): TextLine => ({ line_index, text: `line ${line_index}` }) as unknown as TextLine;
const entry = (pageIndex: number, index: number, newText: string): StagedLine => ({ pageIndex, line: line(index), newText });
const empty = (): TextEditState => ({ staged: new Map(), fitMode: "reflow", selectedSpan: null });

describe("staged line edits", () => {
  it("keeps one edit a line, the latest", () => {
    let s = reduceTextEdit(empty(), { type: "stage", entry: entry(0, 1, "a") });
    s = reduceTextEdit(s, { type: "stage", entry: entry(0, 1, "b") });
    s = reduceTextEdit(s, { type: "stage", entry: entry(1, 1, "c") });
    expect([...s.staged.values()].map((e) => e.newText)).toEqual(["b", "c"]);
  });

  it("after a commit keeps what failed and what was staged while it ran", () => {
    const a = entry(0, 1, "a");
    const b = entry(0, 2, "b");
    let s = reduceTextEdit(empty(), { type: "stage", entry: a });
    s = reduceTextEdit(s, { type: "stage", entry: b });
    const taken = [stagedKey(0, a.line), stagedKey(0, b.line)];
    // Staged while the commit was on its way.
    s = reduceTextEdit(s, { type: "stage", entry: entry(3, 7, "late") });
    s = reduceTextEdit(s, { type: "committed", keys: taken, failed: [[taken[1], b]] });
    expect([...s.staged.keys()].sort()).toEqual(["0:2", "3:7"]);
  });
});
