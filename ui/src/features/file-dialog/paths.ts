// Path handling of the in-page file dialog. Paths are those of the machine
// the program runs on: absolute, "/"-separated.

export function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") ? folder + name : `${folder}/${name}`;
}

// The folder and the last name of an absolute path typed by the user;
// a trailing slash names the folder itself.
export function splitPath(path: string): { folder: string; name: string } {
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
