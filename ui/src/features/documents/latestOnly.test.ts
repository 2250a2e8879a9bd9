import { describe, expect, it } from "vitest";
import { latestOnly } from "./latestOnly";

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("latestOnly", () => {
  it("drops an older answer that comes back after a newer one", async () => {
    const request = latestOnly<string>();
    const applied: string[] = [];
    const first = deferred<string>();
    const second = deferred<string>();
    const a = request(() => first.promise, (v) => applied.push(v));
    const b = request(() => second.promise, (v) => applied.push(v));
    second.resolve("new");
    await b;
    first.resolve("old");
    await a;
    expect(applied).toEqual(["new"]);
  });

  it("applies answers that come back in order, and passes a failure on", async () => {
    const request = latestOnly<number>();
    const applied: number[] = [];
    await request(async () => 1, (v) => applied.push(v));
    await request(async () => 2, (v) => applied.push(v));
    await expect(request(() => Promise.reject(new Error("gone")), (v) => applied.push(v))).rejects.toThrow("gone");
    expect(applied).toEqual([1, 2]);
  });
});
