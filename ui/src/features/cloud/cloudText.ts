// Texts of the cloud files dialog: a failure's message and a file's date,
// and what it and the ribbon say when no Drive client is set up.

// The back end's own hint for this case says the same words.
export const kCloudNotConfigured = "Google Drive sign-in is not configured in this build.";

export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string")
    return (e as { message: string }).message;
  return String(e);
}

export function modifiedText(modified: number | null | undefined): string {
  if (!modified) return "—";
  return new Date(modified * 1000).toLocaleString();
}
