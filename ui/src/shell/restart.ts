import { invokeShell } from "../ipc/transport";

export async function relaunch(): Promise<void> {
  await invokeShell("shell:restart");
}
