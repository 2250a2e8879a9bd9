// The rows of the Batch Convert dialog and how progress events move them.
import type { BatchProgress } from "../../ipc/convert";

export type Status = "pending" | "converting" | "done" | "error";
export interface Row {
  path: string;
  name: string;
  status: Status;
  message?: string;
}

export function statusText(row: { status: Status; message?: string }): string {
  if (row.status === "pending") return "Pending";
  if (row.status === "converting") return "Converting…";
  if (row.status === "done") return "✓ Done";
  return row.message ? `✗ ${[...row.message].slice(0, 40).join("")}` : "✗ Failed";
}

// The row an event is about: the events count the files in list order,
// so the position finds the row even when two files share a name.
export function applyProgress(rows: Row[], p: BatchProgress): Row[] {
  let index = p.current - 1;
  if (!(index >= 0 && index < rows.length && rows[index].name === p.file)) index = rows.findIndex((r) => r.name === p.file);
  if (index < 0) return rows;
  const next = [...rows];
  next[index] = { ...next[index], status: p.status, message: p.message ?? next[index].message };
  return next;
}

