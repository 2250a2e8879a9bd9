export interface PaletteAction {
  id: string;
  label: string;
  keywords?: string;
  shortcut?: string;
  disabled?: boolean;
  run: () => void;
}

// Actions that are not disabled and whose "label keywords shortcut"
// contains the trimmed, lower-cased query; all of them for an empty query.
export function filterActions(actions: PaletteAction[], query: string): PaletteAction[] {
  const q = query.trim().toLowerCase();
  return actions.filter((a) => {
    if (a.disabled) return false;
    if (!q) return true;
    return `${a.label} ${a.keywords ?? ""} ${a.shortcut ?? ""}`.toLowerCase().includes(q);
  });
}
