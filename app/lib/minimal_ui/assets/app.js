// The smallest page that exercises the shell: it opens the file the program
// was started with and shows its first page.
const bridgeToken = (() => {
  const m = location.hash.match(/token=([0-9a-f]+)/);
  if (m) sessionStorage.setItem("parvela-token", m[1]);
  return sessionStorage.getItem("parvela-token");
})();

function invoke(cmd, args = {}) {
  if (window.__parvela) return window.__parvela.invoke(cmd, args);
  return fetch(`/ipc/${cmd}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Parvela-Token": bridgeToken ?? "" },
    body: JSON.stringify(args),
  }).then(async (r) => {
    const text = await r.text();
    if (!r.ok) {
      // An error is {code, message}; a proxy may still answer in plain text.
      let message = text;
      try {
        message = JSON.parse(text).message ?? text;
      } catch {}
      throw message;
    }
    return JSON.parse(text);
  });
}

function listen(event, handler) {
  if (window.__parvela) return window.__parvela.listen(event, handler);
  const source = new EventSource(`/events?token=${bridgeToken ?? ""}`);
  source.addEventListener(event, (e) => handler(JSON.parse(e.data)));
  return () => source.close();
}

const status = document.getElementById("status");
let lastPath = null;

async function openRequest(request) {
  if (!request || !request.paths || request.paths.length === 0) return;
  const path = request.paths[0];
  if (path === lastPath) return;
  lastPath = path;
  try {
    await invoke("open_pdf", { path });
    const png = await invoke("render_page", { pageIndex: 0, dpi: 150 });
    document.getElementById("page").src = `data:image/png;base64,${png}`;
    status.textContent = path;
  } catch (e) {
    status.textContent = `Error: ${e}`;
  }
}

listen("file-open-request", openRequest);
listen("app-quit-requested", () => {
  status.textContent = "Quit requested";
});
invoke("get_startup_file").then(openRequest, (e) => (status.textContent = `Error: ${e}`));
