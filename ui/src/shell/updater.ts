import { invokeShell } from "../ipc/transport";

export interface DownloadEvent {
  event: "Started" | "Progress" | "Finished";
  data?: { contentLength?: number; chunkLength?: number };
}

interface UpdateDescriptor {
  version: string;
  currentVersion?: string;
  date?: string;
  body?: string;
}

export class Update {
  available = true;
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  rawJson: UpdateDescriptor;
  private downloaded = false;

  constructor(raw: UpdateDescriptor) {
    this.rawJson = raw;
    this.version = raw.version;
    this.currentVersion = raw.currentVersion ?? "";
    this.date = raw.date;
    this.body = raw.body;
  }

  async download(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    // The shell downloads and verifies the package itself; it reports the
    // whole transfer as one step.
    onEvent?.({ event: "Started" });
    await invokeShell("shell:update_download");
    this.downloaded = true;
    onEvent?.({ event: "Finished" });
  }

  async install(): Promise<void> {
    if (!this.downloaded) throw "Update.install called before Update.download";
    await invokeShell("shell:update_install");
  }

  async downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    await this.download(onEvent);
    await this.install();
  }

  async close(): Promise<void> {}
}

// Null when the shell knows of no newer version.
export async function check(): Promise<Update | null> {
  const raw = await invokeShell<UpdateDescriptor | null>("shell:update_check");
  if (!raw || typeof raw.version !== "string") return null;
  return new Update(raw);
}
