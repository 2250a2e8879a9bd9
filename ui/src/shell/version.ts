import { invokeShell } from "../ipc/transport";

export const packageTypes = ["nsis", "msi", "deb", "rpm", "appimage", "app"] as const;

export function getVersion(): Promise<string> {
  return invokeShell<string>("shell:app_version");
}
