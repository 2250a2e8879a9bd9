// The one way the front end reaches the back end. In the desktop window the
// shell injects `window.__parvela` before any page script runs; in a plain
// browser (tests, machines without a display) the page talks to the
// loopback bridge that served it, authenticated by the per-launch token
// handed over in the URL fragment.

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

async function httpPost(url: string, args: object | undefined, what: string): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Parvela-Token": token() },
      body: JSON.stringify(args ?? {}),
    });
  } catch (e) {
    throw `Connection to the back end failed: ${e instanceof Error ? e.message : String(e)}`;
  }
  const text = await response.text();
  if (!response.ok) {
    // Errors are plain text; a proxy or an old server may still send a
    // bare status, which is worth more than an empty message.
    throw text.trim() !== "" ? text : `HTTP ${response.status}`;
  }
  if (text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    throw `Malformed answer to ${what}`;
  }
}

function httpInvoke(cmd: string, args?: object): Promise<unknown> {
  return httpPost(`/ipc/${cmd}`, args, cmd);
}

// A request to one of the bridge's own endpoints (`/bridge/…`), with the
// same token and error texts as a command.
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

// Sends a command (or a `shell:` operation) and resolves with its JSON
// answer; rejects with the back end's error text, always a string.
export function invoke<T = unknown>(cmd: string, args?: object): Promise<T> {
  const shell = injected();
  if (shell) {
    return shell.invoke(cmd, args ?? {}).catch((e: unknown) => {
      throw typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
    }) as Promise<T>;
  }
  return httpInvoke(cmd, args) as Promise<T>;
}

export function listen(event: string, handler: EventHandler): Unlisten {
  const shell = injected();
  if (shell) return shell.listen(event, handler);
  return httpListen(event, handler);
}

export function transportName(): string {
  return injected()?.transport ?? "http";
}
