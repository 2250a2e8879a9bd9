import { invoke } from "../ipc/transport";

export const packageTypes = ["nsis", "msi", "deb", "rpm", "appimage", "app"] as const;

export function getVersion(): Promise<string> {
  return invoke<string>("shell:app_version");
}
