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

describe("page image addresses", () => {
  const key = { tab: "tab-2", page: 4, dpi: 112.5, generation: 7 };
  const query = (url: string) => new URLSearchParams(url.slice(url.indexOf("?") + 1));

  it("names the bridge's resource with its token, and every part of the key", async () => {
    const { transport } = await loadTransport("#token=s3cret");
    const url = transport.pageImageUrl(key) ?? "";
    expect(url.startsWith("/page-image?")).toBe(true);
    const q = query(url);
    expect(Object.fromEntries(q)).toMatchObject({ token: "s3cret", tab: "tab-2", page: "4", dpi: "112.5", kind: "page" });
    // Another generation, page, resolution or tab is another address.
    for (const other of [{ generation: 8 }, { page: 5 }, { dpi: 150 }, { tab: "tab-3" }, { thumbnail: true }]) {
      expect(transport.pageImageUrl({ ...key, ...other })).not.toBe(url);
    }
    // The same key gives the same address, so the browser's cache answers it.
    expect(transport.pageImageUrl({ ...key })).toBe(url);
    const thumb = query(transport.pageImageUrl({ ...key, thumbnail: true }) ?? "");
    expect(thumb.get("kind")).toBe("thumbnail");
    expect(thumb.has("dpi")).toBe(false);
  });

  it("keeps the addresses of one load of the page apart from the next", async () => {
    const first = (await loadTransport("#token=t")).transport.pageImageUrl(key);
    const second = (await loadTransport("#token=t")).transport.pageImageUrl(key);
    expect(query(first ?? "").get("v")).toMatch(/\.7$/);
    expect(first).not.toBe(second);
  });

  it("uses the window's scheme without a token, and no resource for another shell", async () => {
    const invoke = vi.fn();
    const listen = vi.fn();
    const { transport } = await loadTransport("", { __parvela: { invoke, listen, transport: "webkit" } });
    const url = transport.pageImageUrl(key) ?? "";
    expect(url.startsWith("parvela://app/page-image?")).toBe(true);
    expect(query(url).has("token")).toBe(false);
    const other = await loadTransport("", { __parvela: { invoke, listen } });
    expect(other.transport.pageImageUrl(key)).toBeNull();
  });
});
