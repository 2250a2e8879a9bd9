// Recent files live in the back end; an older version kept them in local
// storage, and the first read moves them over once.
import { addRecentFile, getRecentFiles, removeRecentFile } from "../ipc/client";
import type { RecentEntry } from "../ipc/types";

export const kLegacyRecentKey = "tamsel_recent_files";
const kMaxMigrated = 10;

async function migrateLegacyRecent(): Promise<void> {
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(kLegacyRecentKey);
  } catch {
    return;
  }
  if (raw === null) return;
  let list: unknown;
  try {
    list = JSON.parse(raw);
  } catch {
    return; // damaged: left in place, nothing sent
  }
  if (!Array.isArray(list)) return;
  for (const entry of list.slice(0, kMaxMigrated)) {
    if (!entry || typeof entry !== "object") continue;
    const { path, name } = entry as { path?: unknown; name?: unknown };
    if (typeof path !== "string") continue;
    await addRecentFile(path, typeof name === "string" ? name : "").catch(() => undefined);
  }
  try {
    localStorage.removeItem(kLegacyRecentKey);
  } catch {
    // nothing to do
  }
}

export async function readRecent(): Promise<RecentEntry[]> {
  await migrateLegacyRecent();
  try {
    const list = await getRecentFiles();
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

export async function addRecent(path: string, name: string): Promise<void> {
  await addRecentFile(path, name).catch(() => undefined);
}

export async function removeRecent(path: string): Promise<void> {
  await removeRecentFile(path).catch(() => undefined);
}

export const kRibbonCollapsedKey = "tamsel-ribbon-collapsed";

export function readRibbonCollapsed(): boolean {
  try {
    return localStorage.getItem(kRibbonCollapsedKey) === "1";
  } catch {
    return false;
  }
}

export function writeRibbonCollapsed(collapsed: boolean): void {
  try {
    localStorage.setItem(kRibbonCollapsedKey, collapsed ? "1" : "0");
  } catch {
    // storage refused: the flag just is not kept
  }
}
