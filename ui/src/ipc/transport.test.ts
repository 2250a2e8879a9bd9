import { afterEach, describe, expect, it, vi } from "vitest";

// The transport reads `window`, `sessionStorage` and `fetch` at call time;
// each test installs its own and loads a fresh copy of the module.
async function loadTransport(hash: string, extra: Record<string, unknown> = {}) {
  vi.resetModules();
  const store = new Map<string, string>();
  const replaced: string[] = [];
  vi.stubGlobal("sessionStorage", {
    getItem: (k: string) => store.get(k) ?? null,
    setItem: (k: string, v: string) => store.set(k, v),
  });
  vi.stubGlobal("window", {
    location: { hash, pathname: "/", search: "" },
    history: { replaceState: (_s: unknown, _t: string, url: string) => replaced.push(url) },
    ...extra,
  });
  return { transport: await import("./transport"), store, replaced };
}

function answer(status: number, body: string) {
  return vi.fn(async () => new Response(body, { status }));
}

afterEach(() => vi.unstubAllGlobals());

describe("http bridge", () => {
  it("sends the command with the token from the address and parses the answer", async () => {
    const fetchMock = answer(200, '{"page_count":3}');
    vi.stubGlobal("fetch", fetchMock);
    const { transport, store, replaced } = await loadTransport("#token=abc123");
    await expect(transport.invoke("get_doc_info")).resolves.toEqual({ page_count: 3 });
    await expect(transport.invoke("save_pdf", { path: null })).resolves.toEqual({ page_count: 3 });
    const [url, init] = fetchMock.mock.calls[1] as unknown as [string, RequestInit];
    expect(url).toBe("/ipc/save_pdf");
    expect((init.headers as Record<string, string>)["X-Parvela-Token"]).toBe("abc123");
    expect(init.body).toBe('{"path":null}');
    expect((fetchMock.mock.calls[0] as unknown as [string, RequestInit])[1].body).toBe("{}");
    expect(store.get("parvela-token")).toBe("abc123");
    expect(replaced).toEqual(["/"]);
  });

  it.each([
    [400, '{"code":"password","message":"Decryption failed: Invalid password"}', "password", "Decryption failed: Invalid password"],
    [400, '{"code":"from_a_newer_server","message":"x"}', "error", "x"],
    [400, "Decryption failed: Invalid password", "error", "Decryption failed: Invalid password"],
    [404, "Command render_page not found", "error", "Command render_page not found"],
    [403, "", "error", "HTTP 403"],
    [502, '["not", "an error"]', "error", '["not", "an error"]'],
  ])("rejects a %i %s with an IpcError", async (status, body, code, text) => {
    vi.stubGlobal("fetch", answer(status, body));
    const { transport } = await loadTransport("#token=t");
    const e = await transport.invoke("get_tabs").catch((x: unknown) => x);
    expect(e).toBeInstanceOf(transport.IpcError);
    expect(e).toBeInstanceOf(Error);
    expect(e).toMatchObject({ code, message: text });
    // Shown as before: the message alone, however it is turned into text.
    expect(String(e)).toBe(text);
    expect(`${e}`).toBe(text);
  });

  it("answers null for an empty body and rejects a network failure with a text", async () => {
    vi.stubGlobal("fetch", answer(200, ""));
    let { transport } = await loadTransport("#token=t");
    await expect(transport.invoke("exit_app")).resolves.toBeNull();
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => {
        throw new TypeError("Failed to fetch");
      }),
    );
    ({ transport } = await loadTransport("#token=t"));
    await expect(transport.invoke("get_tabs")).rejects.toMatchObject({
      code: "network",
      message: expect.stringMatching(/Failed to fetch/),
    });
  });
});

describe("desktop window", () => {
  it("uses the injected shell and turns its errors into IpcErrors", async () => {
    const fetchMock = answer(200, "null");
    vi.stubGlobal("fetch", fetchMock);
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === "undo") throw new Error("boom");
      if (cmd === "redo") throw Object.assign(new Error("No document open"), { code: "no_document" });
      if (cmd === "can_undo") throw "plain";
      return { cmd };
    });
    const { transport } = await loadTransport("", { __parvela: { invoke, listen: () => () => undefined, transport: "webkit" } });
    await expect(transport.invoke("get_tabs")).resolves.toEqual({ cmd: "get_tabs" });
    await expect(transport.invoke("undo")).rejects.toMatchObject({ code: "error", message: "boom" });
    await expect(transport.invoke("redo")).rejects.toMatchObject({ code: "no_document", message: "No document open" });
    await expect(transport.invoke("can_undo")).rejects.toMatchObject({ code: "error", message: "plain" });
    expect(invoke).toHaveBeenCalledWith("get_tabs", {});
    expect(fetchMock).not.toHaveBeenCalled();
    expect(transport.transportName()).toBe("webkit");
  });
});
