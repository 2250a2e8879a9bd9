// Path handling of the in-page file dialog. Paths are those of the machine
// the program runs on: on Linux absolute and "/"-separated; on Windows from
// a drive ("C:\") or a share ("\\server\share"), with "\" or "/" between
// names. A Windows path is told by its start.

export function isWindowsPath(path: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\");
}

// A path typed where a name may go names its folder too: by the rules of
// the system whose folder `beside` is.
export function isAbsolutePath(path: string, beside: string): boolean {
  return isWindowsPath(beside) ? isWindowsPath(path) : path.startsWith("/");
}

// Whether a name typed in `folder` reaches into another folder.
export function namesFolder(name: string, folder: string): boolean {
  return isWindowsPath(folder) ? /[\\/:]/.test(name) : name.includes("/");
}

export function joinPath(folder: string, name: string): string {
  if (isWindowsPath(folder)) return /[\\/]$/.test(folder) ? folder + name : `${folder}\\${name}`;
  return folder.endsWith("/") ? folder + name : `${folder}/${name}`;
}

// The folder and the last name of an absolute path typed by the user;
// a trailing separator names the folder itself.
export function splitPath(path: string): { folder: string; name: string } {
  if (isWindowsPath(path)) {
    // The root keeps its separator: "C:\" (3 characters) or the "\\" of a share (2).
    const root = path.startsWith("\\\\") ? 2 : 3;
    let trimmed = path;
    while (trimmed.length > root && /[\\/]$/.test(trimmed)) trimmed = trimmed.slice(0, -1);
    const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
    if (cut >= root) return { folder: trimmed.slice(0, cut), name: trimmed.slice(cut + 1) };
    if (root === 3) return { folder: trimmed.slice(0, 3), name: trimmed.slice(3) };
    return { folder: "", name: trimmed };
  }
  const trimmed = path.length > 1 ? path.replace(/\/+$/, "") : path;
  const cut = trimmed.lastIndexOf("/");
  if (cut < 0) return { folder: "", name: trimmed };
  return { folder: cut === 0 ? "/" : trimmed.slice(0, cut), name: trimmed.slice(cut + 1) };
}

// A name typed without an extension gets the chosen filter's first one,
// as the user picked "PDF Files" and expects a PDF.
export function withExtension(name: string, extensions: string[]): string {
  const first = extensions.find((e) => e !== "*" && e !== "");
  if (!first || /\.[^.]+$/.test(name.replace(/^\.+/, ""))) return name;
  return `${name}.${first.replace(/^\./, "")}`;
}

// The label of a filter, as dialogs show it: "PDF Files (*.pdf)".
export function filterLabel(filter: { name: string; extensions: string[] }): string {
  const patterns = filter.extensions.map((e) => (e === "*" ? "*" : `*.${e.replace(/^\./, "")}`)).join(", ");
  return patterns ? `${filter.name || "Files"} (${patterns})` : filter.name || "All files";
}
