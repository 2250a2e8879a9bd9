// Path texts as the file-list dialogs show them.
import { fileNameOf } from "../../lib/format";

export { fileNameOf };

// The folder part of a path, written with the separator the path itself
// uses: a Windows path keeps its backslashes, any other its slashes.
export function folderOf(path: string): string {
  const windows = path.includes("\\");
  const parts = path.replace(/\\/g, "/").split("/");
  parts.pop();
  return parts.join(windows ? "\\" : "/");
}

// `name` inside `folder`, or `name` alone when there is no folder.
export function joinFolder(folder: string, name: string): string {
  if (!folder) return name;
  const sep = folder.includes("\\") ? "\\" : "/";
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

// The paths of a dialog answer: one path, a list, or a record holding one.
export function dialogPaths(answer: unknown): string[] {
  if (answer === null || answer === undefined) return [];
  if (typeof answer === "string") return answer ? [answer] : [];
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === "string" && p !== "");
  const path = (answer as { path?: unknown }).path;
  return typeof path === "string" && path ? [path] : [];
}

export function plural(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? "" : "s"}`;
}
