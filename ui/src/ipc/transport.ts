// The one way the front end reaches the back end. In the desktop window the
// shell injects `window.__parvela` before any page script runs; in a plain
// browser (tests, machines without a display) the page talks to the
// loopback bridge that served it, authenticated by the per-launch token
// handed over in the URL fragment.

import type { Commands } from "./commands.gen";

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

interface InjectedShell {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: EventHandler): Unlisten;
  transport?: string;
}

declare global {
  interface Window {
    __parvela?: InjectedShell;
  }
}

const kTokenKey = "parvela-token";
// The desktop window's shell and the scheme its pages come from.
const kWindowTransport = "webkit";
const kWindowOrigin = "parvela://app";

// The codes a command error carries (app/records/command_error.h lists what each
// means). A code this list does not know reads as "error".
export const kErrorCodes = [
  "error",
  "no_document",
  "not_found",
  "permission",
  "invalid_argument",
  "password",
  "password_required",
  "damaged",
  "unsupported",
  "too_large",
  "cancelled",
  "io",
  "file_changed",
  "network",
  "busy",
  "internal",
  "history_empty",
  "signed",
  "stale",
  "changed_on_disk",
] as const;
export type ErrorCode = (typeof kErrorCodes)[number];

function knownCode(code: unknown): ErrorCode {
  return kErrorCodes.find((c) => c === code) ?? "error";
}

// What every call rejects with. Code decides, the message is only shown:
// toString() gives the message alone, so `${e}` and String(e) read as the
// plain error texts did.
export class IpcError extends Error {
  readonly code: ErrorCode;

  constructor(code: ErrorCode, message: string) {
    super(message);
    this.name = "IpcError";
    this.code = code;
  }

  override toString(): string {
    return this.message;
  }
}

// Anything a call failed with as an IpcError: the back end's {code,
// message}, or a bare text or Error (an old server, a proxy, the network).
export function toIpcError(e: unknown): IpcError {
  if (e instanceof IpcError) return e;
  if (typeof e === "string") return new IpcError("error", e);
  // The injected shell's errors are Errors that carry a code.
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    const { code, message } = e as { code?: unknown; message: string };
    return new IpcError(knownCode(code), message);
  }
  return new IpcError("error", String(e));
}

// An error answer's body: {"code", "message"} as JSON, else plain text.
function errorOfBody(text: string, status: number): IpcError {
  try {
    const body: unknown = JSON.parse(text);
    if (body && typeof body === "object" && typeof (body as { message?: unknown }).message === "string")
      return toIpcError(body);
  } catch {
    // Not JSON: a plain-text answer.
  }
  // A proxy or an old server may send a bare status, which is worth more
  // than an empty message.
  return new IpcError("error", text.trim() !== "" ? text : `HTTP ${status}`);
}

function injected(): InjectedShell | undefined {
  return typeof window !== "undefined" ? window.__parvela : undefined;
}

// Reads the token from `#token=…` once, keeps it for the tab's session and
// takes it out of the address so it does not linger in history or shots.
function bridgeToken(): string {
  let token = "";
  try {
    const hash = window.location.hash.replace(/^#/, "");
    const fromHash = new URLSearchParams(hash).get("token");
    if (fromHash) {
      sessionStorage.setItem(kTokenKey, fromHash);
      const url = window.location.pathname + window.location.search;
      window.history.replaceState(null, "", url);
    }
    token = sessionStorage.getItem(kTokenKey) ?? fromHash ?? "";
  } catch {
    // Storage refused (private mode): the hash is all we have.
  }
  return token;
}

let cachedToken: string | null = null;
function token(): string {
  if (cachedToken === null || cachedToken === "") cachedToken = bridgeToken();
  return cachedToken;
}

async function httpPost(url: string, args: object | undefined, what: string, bytes?: Uint8Array<ArrayBuffer>): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(url, {
      method: "POST",
      headers: { "Content-Type": bytes ? "application/octet-stream" : "application/json", "X-Parvela-Token": token() },
      body: bytes ?? JSON.stringify(args ?? {}),
    });
  } catch (e) {
    throw new IpcError("network", `Connection to the back end failed: ${e instanceof Error ? e.message : String(e)}`);
  }
  const text = await response.text();
  if (!response.ok) throw errorOfBody(text, response.status);
  if (text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    throw new IpcError("internal", `Malformed answer to ${what}`);
  }
}

function httpInvoke(cmd: string, args?: object): Promise<unknown> {
  return httpPost(`/ipc/${cmd}`, args, cmd);
}

// A request to one of the bridge's own endpoints (`/bridge/…`), with the
// same token and errors as a command.
export function bridgeRequest<T = unknown>(endpoint: string, args: object): Promise<T> {
  return httpPost(`/bridge/${endpoint}`, args, endpoint) as Promise<T>;
}

// One event stream per page, shared by every listener.
let source: EventSource | null = null;
function eventSource(): EventSource {
  if (!source) source = new EventSource(`/events?token=${encodeURIComponent(token())}`);
  return source;
}

function httpListen(event: string, handler: EventHandler): Unlisten {
  const es = eventSource();
  const onMessage = (e: MessageEvent) => {
    let payload: unknown = null;
    try {
      payload = e.data === undefined || e.data === "" ? null : JSON.parse(e.data);
    } catch {
      payload = e.data;
    }
    handler(payload);
  };
  es.addEventListener(event, onMessage as EventListener);
  return () => es.removeEventListener(event, onMessage as EventListener);
}

type CommandName = keyof Commands;
type ArgsOf<K extends CommandName> = Commands[K]["args"];
// A command whose arguments are all optional may be sent without them.
type ArgList<K extends CommandName> = {} extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

// Sends a command and resolves with its JSON answer; rejects with an
// IpcError, the back end's code and text. The names, argument keys and
// answers are the back end's command table (commands.gen.ts).
export function invoke<K extends CommandName>(cmd: K, ...args: ArgList<K>): Promise<Commands[K]["answer"]> {
  return send(cmd, args[0]) as Promise<Commands[K]["answer"]>;
}

// An operation of the shell itself (`shell:NAME`: version, update, restart),
// which the command table does not hold.
export function invokeShell<T = unknown>(operation: `shell:${string}`, args?: object): Promise<T> {
  return send(operation, args) as Promise<T>;
}

// Sends a command whose one argument is a list of bytes (`open_pdf_bytes`'s
// `data`) as the bytes themselves, not as JSON text of their values; the
// answer is the command's as ever.
export function invokeBytes<K extends CommandName>(cmd: K, bytes: Uint8Array<ArrayBuffer>): Promise<Commands[K]["answer"]> {
  const shell = injected();
  // The window takes them posted to its scheme; another shell (a test's)
  // only as the command's JSON arguments.
  if (!shell) return httpPost(`/ipc/${cmd}`, undefined, cmd, bytes) as Promise<Commands[K]["answer"]>;
  if (shell.transport === kWindowTransport)
    return httpPost(`${kWindowOrigin}/ipc/${cmd}`, undefined, cmd, bytes) as Promise<Commands[K]["answer"]>;
  return send(cmd, { data: Array.from(bytes) }) as Promise<Commands[K]["answer"]>;
}

function send(cmd: string, args?: object): Promise<unknown> {
  const shell = injected();
  if (shell) {
    return shell.invoke(cmd, args ?? {}).catch((e: unknown) => {
      throw toIpcError(e);
    });
  }
  return httpInvoke(cmd, args);
}

export function listen(event: string, handler: EventHandler): Unlisten {
  const shell = injected();
  if (shell) return shell.listen(event, handler);
  return httpListen(event, handler);
}

// What names one page image: the tab it belongs to, the page, the
// resolution (a thumbnail has its own), and the viewer's count of the
// document's changes, which moves with every change that redraws it.
export interface PageImageKey {
  tab: string;
  page: number;
  dpi?: number;
  thumbnail?: boolean;
  generation: number;
}

// The viewer's count starts again with every load of the page, while the
// browser's image cache outlives a reload: this mark keeps the addresses
// of one load apart from those of another.
const kLoadMark = Math.random().toString(36).slice(2, 10) || "0";

// The address of a page image as PNG bytes, served from the back end's
// render cache: by the bridge under its token, by the desktop window through
// its own scheme. The address never names two different images, so the
// browser's cache is the front end's. Null when the transport has no such
// resource (a shell put in by a test): callers then use render_page.
export function pageImageUrl(key: PageImageKey): string | null {
  const shell = injected();
  if (shell && shell.transport !== kWindowTransport) return null;
  const query = new URLSearchParams();
  if (key.tab) query.set("tab", key.tab);
  query.set("page", String(key.page));
  if (key.thumbnail) {
    query.set("kind", "thumbnail");
  } else {
    query.set("kind", "page");
    query.set("dpi", String(key.dpi ?? 150));
  }
  query.set("v", `${kLoadMark}.${key.generation}`);
  if (shell) return `${kWindowOrigin}/page-image?${query}`;
  query.set("token", token());
  return `/page-image?${query}`;
}

export function transportName(): string {
  return injected()?.transport ?? "http";
}
