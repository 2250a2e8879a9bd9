import { invoke } from "../ipc/transport";

export async function relaunch(): Promise<void> {
  await invoke("shell:restart");
}
