// A small WebDriver client over plain HTTP, enough to drive the desktop
// window through WebKitWebDriver: a session, scripts, elements, keys and
// pointer actions, prompts, screenshots and the window's size.
import { spawn } from "node:child_process";
import http from "node:http";
import net from "node:net";

// Keys as WebDriver names them (the W3C key table).
export const Key = {
  Enter: "\uE007",
  Escape: "\uE00C",
  Tab: "\uE004",
  Backspace: "\uE003",
  Control: "\uE009",
  Shift: "\uE008",
  Alt: "\uE00A",
};

// The element reference key of the W3C protocol.
const kElement = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriverError extends Error {
  constructor(method, route, status, value) {
    super(`${method} ${route}: ${status} ${value?.error ?? ""}: ${value?.message ?? JSON.stringify(value)}`);
    this.error = value?.error;
    this.status = status;
  }
}

// A free loopback port; the driver is started on it right after.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One request on a connection of its own, with its JSON answer; one not
// answered within `timeout` ms fails naming itself.
function request(port, method, route, body, timeout = 120000) {
  const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: "127.0.0.1",
        port,
        path: route,
        method,
        agent: false,
        headers: { Connection: "close", ...(data ? { "Content-Type": "application/json", "Content-Length": data.length } : {}) },
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString();
          let value;
          try {
            value = JSON.parse(text).value;
          } catch {
            value = { error: "bad answer", message: text.slice(0, 400) };
          }
          resolve({ status: res.statusCode, value });
        });
        res.on("error", reject);
      },
    );
    req.on("error", reject);
    req.setTimeout(timeout, () => req.destroy(new Error(`${method} ${route}: no answer within ${timeout / 1000} s`)));
    req.end(data ?? undefined);
  });
}

export class WebDriver {
  // Starts `driver` (WebKitWebDriver) on a free port and a session on the
  // program `binary` started with `args`; `env` is the environment of both.
  static async start({ driver = "WebKitWebDriver", binary, args = [], env = process.env, timeout = 60000, log = () => {} }) {
    const port = await freePort();
    const child = spawn(driver, [`--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    const keep = (d) => {
      output = (output + d.toString()).slice(-8000);
      log(d.toString());
    };
    child.stdout.on("data", keep);
    child.stderr.on("data", keep);
    const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
    const end = Date.now() + timeout;
    for (;;) {
      const ready = await request(port, "GET", "/status").catch(() => null);
      if (ready?.value?.ready) break;
      if (child.exitCode !== null || Date.now() > end) {
        child.kill("SIGTERM");
        throw new Error(`${driver} did not come up on port ${port}: ${output}`);
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    const wd = new WebDriver(port, child, exited);
    const caps = { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } } };
    // A program that allows no automation never answers: the request's
    // own deadline ends the wait, and the driver goes with it.
    const made = await request(port, "POST", "/session", caps, timeout).catch((e) => ({ status: 0, value: { error: "no session", message: e.message } }));
    if (made.status !== 200) {
      child.kill("SIGTERM");
      throw new WebDriverError("POST", "/session", made.status, made.value);
    }
    wd.session = made.value.sessionId;
    wd.capabilities = made.value.capabilities;
    return wd;
  }

  constructor(port, child, exited) {
    this.port = port;
    this.child = child;
    this.exited = exited;
    this.session = null;
    // What the helpers written for a Playwright page use of it.
    this.page = { evaluate: (fn, arg) => this.execute(fn, arg) };
  }

  // A command of the session; its value, or a WebDriverError.
  async cmd(method, route, body) {
    const full = `/session/${this.session}${route}`;
    // WEBDRIVER_TRACE=1 prints each command as it is sent.
    if (process.env.WEBDRIVER_TRACE) console.error(`webdriver: ${method} ${route} ${JSON.stringify(body ?? "").slice(0, 160)}`);
    const res = await request(this.port, method, full, method === "POST" ? (body ?? {}) : undefined);
    if (res.status !== 200) throw new WebDriverError(method, route, res.status, res.value);
    return res.value;
  }

  // Runs `fn` (a function or the text of a function body) in the page with
  // `args`; a promise it returns is waited for.
  execute(fn, ...args) {
    const script = typeof fn === "function" ? `return (${fn}).apply(null, arguments);` : fn;
    return this.cmd("POST", "/execute/sync", { script, args });
  }

  // Polls `fn` in the page every `interval` ms until it returns something
  // truthy, which it gives; fails naming `what` after `timeout` ms.
  async waitFor(fn, args = [], { timeout = 60000, interval = 100, what = "the page's condition" } = {}) {
    const end = Date.now() + timeout;
    let last;
    for (;;) {
      last = await this.execute(fn, ...args);
      if (last) return last;
      if (Date.now() > end) throw new Error(`${what} did not hold within ${timeout / 1000} s (last: ${JSON.stringify(last)})`);
      await new Promise((r) => setTimeout(r, interval));
    }
  }

  // The element `css` (or an XPath when it starts with "/" or "("), or null.
  // An element reference (as a script gives it) stands for itself.
  async find(selector) {
    if (typeof selector === "object") return selector[kElement];
    const using = /^[/(]/.test(selector) ? "xpath" : "css selector";
    const found = await this.cmd("POST", "/elements", { using, value: selector });
    return found.length ? found[0][kElement] : null;
  }

  // Waits for the element `selector` and gives it.
  async element(selector, timeout = 60000) {
    const end = Date.now() + timeout;
    for (;;) {
      const id = await this.find(selector);
      if (id) return id;
      if (Date.now() > end) throw new Error(`no element ${selector} within ${timeout / 1000} s`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  async click(selector) {
    const id = await this.element(selector);
    await this.cmd("POST", `/element/${id}/click`);
  }

  // Empties the field `selector` and types `text` into it, and reads the
  // field back: a key lost or doubled by a loaded display is typed again,
  // so a check never runs on a field holding other text than it meant.
  async fill(selector, text) {
    const id = await this.element(selector);
    let held;
    for (let attempt = 0; attempt < 3; attempt++) {
      await this.cmd("POST", `/element/${id}/clear`);
      if (text) await this.cmd("POST", `/element/${id}/value`, { text });
      held = await this.execute((e) => e.value, { [kElement]: id });
      if (held === text) return;
    }
    throw new Error(`the field ${selector} holds ${JSON.stringify(held)} after typing ${JSON.stringify(text)}`);
  }

  // Presses the keys together (modifiers first) and lets them go, in the
  // element with the focus: keys("Escape"), keys("Control", "o").
  async keys(...names) {
    const values = names.map((k) => Key[k] ?? k);
    const actions = [...values.map((value) => ({ type: "keyDown", value })), ...values.reverse().map((value) => ({ type: "keyUp", value }))];
    await this.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
    await this.cmd("DELETE", "/actions");
  }

  // A press at (x, y) of the viewport, a move to (x2, y2) in `steps` and a
  // release there.
  async drag(x, y, x2, y2, steps = 6) {
    const moves = [];
    for (let i = 1; i <= steps; i++) {
      moves.push({ type: "pointerMove", duration: 20, x: Math.round(x + ((x2 - x) * i) / steps), y: Math.round(y + ((y2 - y) * i) / steps) });
    }
    const actions = [{ type: "pointerMove", duration: 0, x: Math.round(x), y: Math.round(y) }, { type: "pointerDown", button: 0 }, ...moves, { type: "pointerUp", button: 0 }];
    await this.cmd("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] });
    await this.cmd("DELETE", "/actions");
  }

  // The prompt the page shows (alert, confirm or leave prompt): its text,
  // or null when none is open.
  async promptText() {
    try {
      return await this.cmd("GET", "/alert/text");
    } catch (e) {
      if (e.error === "no such alert") return null;
      throw e;
    }
  }
  acceptPrompt() {
    return this.cmd("POST", "/alert/accept");
  }
  dismissPrompt() {
    return this.cmd("POST", "/alert/dismiss");
  }

  refresh() {
    return this.cmd("POST", "/refresh");
  }
  windowRect() {
    return this.cmd("GET", "/window/rect");
  }
  setWindowRect(rect) {
    return this.cmd("POST", "/window/rect", rect);
  }
  // The page as a PNG. WebKitGTK under a virtual display without GL may
  // never answer it after the page has changed; the X display's own image
  // (tests/tools/window_e2e.sh) does not depend on it.
  async screenshot() {
    return Buffer.from(await this.cmd("GET", "/screenshot"), "base64");
  }

  // Ends the session and the driver; the driver ends the program it started.
  async quit() {
    if (this.session) await this.cmd("DELETE", "").catch(() => {});
    this.session = null;
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 10000);
    this.child.kill("SIGTERM");
    await this.exited;
    clearTimeout(timer);
  }
}
