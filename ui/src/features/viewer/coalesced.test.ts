import { describe, expect, it } from "vitest";
import { coalesced } from "./coalesced";

describe("coalesced", () => {
  it("answers triggers that come during a run with one more run, and a failed run does not stop it", async () => {
    const finish: (() => void)[] = [];
    let runs = 0;
    const trigger = coalesced(() => {
      runs++;
      return new Promise<void>((resolve, reject) => finish.push(runs === 1 ? () => reject(new Error("gone")) : resolve));
    });
    trigger();
    trigger();
    trigger();
    expect(runs).toBe(1);
    finish.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(runs).toBe(2);
    finish.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(runs).toBe(2);
    // Idle again: the next trigger runs at once.
    trigger();
    expect(runs).toBe(3);
  });
});
