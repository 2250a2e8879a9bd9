import { describe, expect, it } from "vitest";
import { IpcError } from "../../ipc/transport";
import { withFreshHandle } from "./textHandles";

interface Rec {
  text: string;
  x: number;
  y: number;
  id: string;
}

const stale = new IpcError("stale", "The page's text changed since it was read.");

// A back end that takes only the handles of the page as it is now.
function backEnd(current: string[]) {
  const sent: string[] = [];
  const send = async (r: Rec) => {
    sent.push(r.id);
    if (!current.includes(r.id)) throw stale;
    return `edited ${r.id}`;
  };
  return { sent, send };
}

describe("text handles", () => {
  const old: Rec = { text: "Bold", x: 72.3, y: 700, id: "s1.g1" };

  it("sends again for the same text at the same place when the handle is stale", async () => {
    const { sent, send } = backEnd(["s1.g2"]);
    const reread = async () => [
      { text: "Bold", x: 72, y: 700, id: "s0.g2" },
      { text: "Bold", x: 72.3, y: 700, id: "s1.g2" },
    ];
    await expect(withFreshHandle(old, send, reread)).resolves.toBe("edited s1.g2");
    expect(sent).toEqual(["s1.g1", "s1.g2"]);
  });

  it("keeps the refusal when the page no longer has the text, and other errors as they are", async () => {
    const { sent, send } = backEnd(["s0.g2"]);
    const gone = async () => [{ text: "Thin", x: 72.3, y: 700, id: "s0.g2" }];
    await expect(withFreshHandle(old, send, gone)).rejects.toBe(stale);
    expect(sent).toEqual(["s1.g1"]);
    const broken = new IpcError("damaged", "no");
    let reads = 0;
    await expect(
      withFreshHandle(old, async () => Promise.reject(broken), async () => (reads++, [])),
    ).rejects.toBe(broken);
    expect(reads).toBe(0);
  });
});
