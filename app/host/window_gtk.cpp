/*
 * Shows the page in a GTK window with a WebKit view and joins it to the back end. The page is
 * loaded through its own URI scheme, which also carries page images and calls with raw bytes.
 * Other calls arrive as script messages, go to the shell operations or the command dispatcher, and
 * are answered by a script that settles the page's promise. WebKit takes answers on the main
 * thread, so they are queued there with `g_idle_add`, whichever thread produced them. One `Ui`
 * object is shared by the callbacks and must have its view and shell before the main loop starts.
 */
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>
#include <mutex>
#include <type_traits>

#include <fmt/format.h>

#include "app/commands/dispatch.h"
#include "app/commands/page_images.h"
#include "app/host/bridge_dialogs.h"
#include "app/host/desktop.h"
#include "app/host/open_requests.h"
#include "app/host/shell_ops.h"
#include "app/records/json_value.h"
#include "engine/syntax/log.h"
#include "platform/known_folders.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

constexpr std::string_view kWindowLog = "parvela::window";
constexpr const char* kScheme = "parvela";
// Repeats the name in `kScheme`, so the two change together. The page's address is compared with
// this text plus a "/".
constexpr std::string_view kOrigin = "parvela://app";
// The same name is written out in the bridge script (`messageHandlers.parvela`) and in the detail
// of the "script-message-received" signal; if one of them differs, calls from the page do not
// arrive.
constexpr const char* kMessageHandler = "parvela";
// Commands posted to the scheme, with raw bytes for their argument.
constexpr std::string_view kCallPath = "/ipc/";
// A dropped file larger than this is refused, as the bridge refuses it.
constexpr std::size_t kMaxBytesCall = std::size_t{256} << 20;

// Defined before any page script runs: the page's way to the back end.
// Answers and events come back through _resolve and _event.
constexpr const char* kBridgeScript = R"JS(
(() => {
  if (window.__parvela) return;
  // An error answer is {code, message}; it reads as its message alone.
  class ShellError extends Error {
    constructor({ code, message }) {
      super(message);
      this.code = code;
    }
    toString() {
      return this.message;
    }
  }
  let next = 1;
  const pending = new Map();
  const listeners = new Map();
  window.__parvela = Object.freeze({
    transport: "webkit",
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        window.webkit.messageHandlers.parvela.postMessage(JSON.stringify({ id, cmd, args: args ?? {} }));
      });
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
    _resolve(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      ok ? p.resolve(value) : p.reject(new ShellError(value));
    },
    _event(event, payload) {
      for (const h of listeners.get(event) ?? []) {
        try { h(payload); } catch (e) { console.error(e); }
      }
    },
  });
})();
)JS";

class GtkShell;

// What the window's callbacks share, handed to them as their user data pointer. `run_gtk_window`
// makes one and does not delete it, because answers may still reach it late. The pointers to the
// context, the state and the runtime are borrowed from the caller.
struct Ui {
  const AppContext* context = nullptr;
  AppState* state = nullptr;
  Runtime* runtime = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Shared because each dispatched call keeps its own hold on the shell, possibly on another
  // thread.
  std::shared_ptr<GtkShell> shell;
  std::unique_ptr<ShellOperations> operations;
  int exit_code = 0;
  // Passed to `execv` on a restart, so it has to stay valid, with its closing null pointer, until
  // the process ends.
  char** argv = nullptr;
};

// A WebDriver session drives the window's own view: the session asks for a
// view to drive when it starts, and gets this one.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Ui*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  Ui& ui = *static_cast<Ui*>(data);
  log::info(kWindowLog, fmt::format("automation session {} started", webkit_automation_session_get_id(session)));
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, ui.context->window.title.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that cannot be read keep their 0: "2.5" gives 2, 5 and 0.
  std::sscanf(ui.context->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference by now, so the one made here is given up.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), &ui);
}

// Runs `script` in the page on the main thread, whichever thread asks.
void run_script_later(WebKitWebView* view, std::string script) {
  struct Job {
    WebKitWebView* view;
    std::string script;
  };
  // The job crosses to the main thread as a raw pointer, and the idle callback takes it back into
  // a `unique_ptr`, which frees it when the callback returns.
  auto* job = new Job{view, std::move(script)};
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Job> j(static_cast<Job*>(data));
        // The length is passed along, so the text may be of any size. No callback is given: what
        // the script returns, or an error it throws, is dropped.
        webkit_web_view_evaluate_javascript(j->view, j->script.data(), static_cast<gssize>(j->script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        // Removes the idle source after one run; if it stayed, it would run again with a job that
        // is already freed.
        return G_SOURCE_REMOVE;
      },
      job);
}

// The window as commands see it. Both methods only queue a job for the main thread and return at
// once, so a worker thread may call them.
class GtkShell final : public Shell {
 public:
  explicit GtkShell(Ui& ui) : ui_(ui) {}
  void emit(std::string_view event, std::string payload_json) override {
    // The event name is dumped as JSON to quote and escape it, but the payload is pasted in as it
    // is and must already be JSON. "app-quit-requested" with the payload "null" runs
    // `_event("app-quit-requested", null)`. The `&&` makes the script do nothing in a page without
    // the bridge object.
    run_script_later(ui_.view, fmt::format("window.__parvela && window.__parvela._event({}, {});",
                                           json::Value(event).dump(), payload_json));
  }
  void exit(int code) override {
    struct Job {
      Ui* ui;
      int code;
    };
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<Job> j(static_cast<Job*>(data));
          // Stored before the loop is told to stop, because `run_gtk_window` returns this value
          // once `gtk_main` is left.
          j->ui->exit_code = j->code;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        new Job{&ui_, code});
  }

 private:
  Ui& ui_;
};

// Settles the page's promise number `id`. The text of a good answer is JSON already and becomes a
// script value as it stands: id 7 with the text `null` runs `_resolve(7, true, null)`. A failure
// is sent as the error object that `_resolve` wraps in a `ShellError`.
void answer(Ui& ui, long long id, const Answer& a) {
  std::string value = a.ok ? a.text : error_json(a.code, a.text);
  run_script_later(ui.view,
                   fmt::format("window.__parvela && window.__parvela._resolve({}, {}, {});", id, a.ok ? "true" : "false",
                               value));
}

bool from_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  Ui& ui = *static_cast<Ui*>(data);
  if (!from_own_page(ui.view)) {
    log::warn(kWindowLog, "ignored a call from a page that is not the application's");
    return;
  }
  char* text = jsc_value_to_string(value);
  // Text that is missing or does not parse becomes a null value, which then fails the test for an
  // id and a command below.
  json::Value message = json::Value::parse(text ? text : "").value_or(json::Value());
  g_free(text);
  const json::Number* given_id = message.member("id").as_number();
  const std::string* cmd = message.member("cmd").as_string();
  // Without a whole-number id there is no promise to settle, so the message is dropped without an
  // answer. The bridge script counts its ids up from 1.
  if (!given_id || given_id->kind == json::Number::Kind::Float || !cmd) return;
  const long long id = given_id->kind == json::Number::Kind::Signed ? given_id->i : static_cast<long long>(given_id->u);
  std::string name = *cmd;
  // Points into `message`, which is left non-const so that the arguments can be moved out of it
  // below and not copied.
  json::Value* given_args = message.find("args");
  if (ShellOperations::is_shell_operation(name)) {
    // Runs to its end here on the main thread, so for a dialog the answer is sent after the user
    // has closed it. The `true` says that the page is the application's own, which was tested
    // above.
    answer(ui, id, ui.operations->call(name, given_args ? given_args->dump() : "{}", ui.context->window.label, true));
    return;
  }
  Call call;
  call.name = name;
  // The message is parsed once; the command reads its arguments as they are.
  call.parsed_args = std::make_shared<json::Value>(given_args ? std::move(*given_args) : json::Value::object());
  call.window = ui.shell;
  // The command may answer later and from another thread. That works because `answer` only queues
  // a script and `ui` is not deleted.
  call.respond = [&ui, id](Answer a) { answer(ui, id, a); };
  // `call` is moved away here, so the error text uses the separate copy in `name`. Without this
  // answer the page's promise would stay pending.
  if (!dispatch_command(*ui.state, *ui.runtime, std::move(call)))
    answer(ui, id, Answer::error(command_not_found_text(name)));
}

// Hands `body` to WebKit as the answer to `request`, with `headers` besides
// its type.
void finish_with(WebKitURISchemeRequest* request, std::string body, const std::string& content_type,
                 std::initializer_list<std::pair<const char*, const char*>> headers, int status = 200) {
  // The body moves to the heap and the bytes object only borrows it. WebKit may read the stream
  // after this function has returned, so the string is deleted by the free function when the last
  // reference to the bytes goes.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // WebKit wants the bare media type here; parameters would make it refuse
  // the stylesheet and the modules.
  const std::string media_type = content_type.substr(0, content_type.find(';'));
  // For "text/css; charset=utf-8" this is "text/css", and a type without ";" is kept whole. The
  // full text still goes out in the Content-Type header below.
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  if (status != 200) webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(fields, name, value);
  soup_message_headers_append(fields, "Content-Type", content_type.c_str());
  // The response takes over `fields`, which is why it is not released with the other objects
  // below.
  webkit_uri_scheme_response_set_http_headers(response, fields);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Finishes a page image request on the main thread, where WebKit takes it.
void answer_page_image(WebKitURISchemeRequest* request, CommandResult<std::string> png) {
  struct Job {
    WebKitURISchemeRequest* request;
    CommandResult<std::string> png;
  };
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        // Either branch finishes the request once, and then the reference that `serve_page_image`
        // took is released.
        if (job->png) {
          // 31,536,000 seconds are 365 days, and "immutable" tells the view not to ask again in
          // that time. An image that changes therefore needs a different address to be fetched
          // anew.
          finish_with(job->request, std::move(*job->png), "image/png",
                      {{"Cache-Control", "private, max-age=31536000, immutable"}, {"X-Content-Type-Options", "nosniff"}});
        } else {
          finish_with_error(job->request, G_IO_ERROR_FAILED, job->png.error().message);
        }
        g_object_unref(job->request);
        return G_SOURCE_REMOVE;
      },
      new Job{request, std::move(png)});
}

// A page image from the render cache, as the bridge serves it. It is looked
// up on the task pool: the document it reads may be held by an edit, and the
// main thread must not wait for that.
void serve_page_image(WebKitURISchemeRequest* request, Ui& ui) {
  // A view into text owned by the request. What the task needs is parsed out of it before the task
  // is posted.
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::size_t mark = uri.find('?');
  auto asked = parse_page_image_query(mark == std::string_view::npos ? std::string_view() : uri.substr(mark + 1));
  // This return comes before the extra reference is taken, so there is nothing to release.
  if (!asked) return finish_with_error(request, G_IO_ERROR_INVALID_ARGUMENT, asked.error().message);
  // Keeps the request alive while the image is looked up on other threads; `answer_page_image`
  // gives the reference back.
  g_object_ref(request);
  ui.runtime->tasks().post([&ui, request, asked = std::move(*asked)]() mutable {
    page_image_png(*ui.state, *ui.runtime, std::move(asked),
                   [request](CommandResult<std::string> png) { answer_page_image(request, std::move(png)); });
  });
}

// The whole body of a posted request, or nothing when it is larger than
// `limit`.
std::optional<std::vector<std::uint8_t>> request_body(WebKitURISchemeRequest* request, std::size_t limit) {
  std::vector<std::uint8_t> bytes;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  // A request without a body yields an empty vector; only a body that is too large yields nothing.
  if (!body) return bytes;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const gssize n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    // Tested before the chunk is added, so `bytes` does not grow past `limit`. A body of exactly
    // `limit` bytes is accepted.
    if (bytes.size() + static_cast<std::size_t>(n) > limit) {
      g_object_unref(body);
      return std::nullopt;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  // The getter hands over a reference to the stream, so both ways out after the loop begins have
  // to release it.
  g_object_unref(body);
  return bytes;
}

// A command whose one argument is raw bytes (a dropped file), posted to
// the scheme: script messages carry only text, and a file as the JSON text
// of its byte values is four times its size and parsed twice.
void serve_bytes_call(WebKitURISchemeRequest* request, Ui& ui, std::string_view name) {
  // Asked before the body is read, so a refused request costs no memory for its bytes.
  if (!from_own_page(webkit_uri_scheme_request_get_web_view(request)))
    return finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "forbidden");
  auto bytes = request_body(request, kMaxBytesCall);
  if (!bytes) return finish_with_error(request, G_IO_ERROR_NO_SPACE, "Request body too large");
  // Holds the request until the command has answered. The job queued by `finish` releases it, so
  // from here on every way out has to go through `finish`.
  g_object_ref(request);
  // May be called from any thread, but only once for a request: its job finishes the request and
  // drops the reference taken above.
  auto finish = [request](Answer a) {
    struct Job {
      WebKitURISchemeRequest* request;
      Answer answer;
    };
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<Job> job(static_cast<Job*>(data));
          const Answer& a = job->answer;
          // A failed command is sent with status 400 and the error object as its body, so the page
          // can tell it from a result by the status.
          finish_with(job->request, a.ok ? a.text : error_json(a.code, a.text), "application/json",
                      {{"Cache-Control", "no-store"}}, a.ok ? 200 : 400);
          g_object_unref(job->request);
          return G_SOURCE_REMOVE;
        },
        new Job{request, std::move(a)});
  };
  Call call;
  call.name = std::string(name);
  call.bytes_payload = true;
  call.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  call.window = ui.shell;
  call.respond = finish;
  // `call.respond` got a copy of `finish`, so it can still be used here after `call` has been
  // moved away. `name` points into the request's path, which the reference above keeps valid.
  if (!dispatch_command(*ui.state, *ui.runtime, std::move(call))) finish(Answer::error(command_not_found_text(name)));
}

// Answers each request for the scheme, and the order of the tests matters: first the exact path of
// page images, then posts under "/ipc/", then the front end's files. A post to "/ipc/abc" calls
// the command "abc", while a GET of the same path is looked up among the files.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  Ui& ui = *static_cast<Ui*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::string_view(path) == kPageImagePath) return serve_page_image(request, ui);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (path && method && std::string_view(method) == "POST" && std::string_view(path).starts_with(kCallPath))
    return serve_bytes_call(request, ui, std::string_view(path).substr(kCallPath.size()));
  // A request without a path is served as "/".
  auto asset = ui.context->assets.serve(path ? path : "/");
  if (!asset) {
    return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "the front end is missing from this build");
  }
  finish_with(request, std::move(asset->body), asset->content_type,
              {{"Content-Security-Policy", ui.context->content_security_policy.c_str()},
               {"X-Content-Type-Options", "nosniff"}});
}

// Only the application's own pages are loaded in the window; links
// elsewhere and new windows are ignored.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Refused whatever its address is, even for one of the application's own pages. TRUE tells
  // WebKit that the decision has been made.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (!uri || !std::string_view(uri).starts_with(std::string(kOrigin) + "/")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // Navigation within the application's pages and the other kinds of decision are left to WebKit's
  // default handling.
  return FALSE;
}

// The window's close button does not end the program: the page is asked,
// runs its quit flow, and ends it with exit_app.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  Ui& ui = *static_cast<Ui*>(data);
  log::info(kWindowLog, "close request held back; the page decides");
  ui.shell->emit("app-quit-requested", "null");
  // TRUE stops GTK's own handler, which would destroy the window before the page had its say.
  return TRUE;
}

// Shows the native chooser and waits for it in a nested main loop, so it has to run on the main
// thread. Other callbacks can run while it is open.
json::Value run_dialog(Ui& ui, const DialogRequest& request) {
  GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), GTK_WINDOW(ui.window), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Left to itself the chooser opens in the program's working folder; a
  // proposed name goes beside the open document instead.
  const std::optional<std::string> document = *ui.state->file_path->lock();
  const DialogStart start = dialog_start(request, document);
  gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  if (request.save && !start.name.empty()) gtk_file_chooser_set_current_name(chooser, start.name.c_str());
  for (const DialogFilter& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      // "pdf" adds the pattern "*.pdf" here and "*.PDF" after the loop below.
      std::string pattern = "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
      // Extensions typed in capitals still match.
      for (char& c : pattern) c = static_cast<char>(g_ascii_toupper(c));
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The chooser takes over the new filter, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // Stays null when the user cancels, and `ShellOperations` then remembers no path.
  json::Value result;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    std::vector<std::string> paths;
    for (GSList* it = files; it; it = it->next) {
      paths.emplace_back(static_cast<char*>(it->data));
      // The caller owns both the names and the list: each name is freed here after it was copied,
      // and the list nodes are freed after the loop.
      g_free(it->data);
    }
    g_slist_free(files);
    // A request for several files is answered with a list even when one was picked, so the form of
    // the answer follows the request and not the number of files.
    if (request.multiple) {
      result = json::Value::array_of(paths);
    } else if (!paths.empty()) {
      result = paths.front();
    }
  }
  // The native chooser is a plain object and not a widget, so it is released with an unref and not
  // destroyed.
  g_object_unref(dialog);
  return result;
}

// Builds the window and runs the main loop until the shell's `exit` stops it. Returns 1 when there
// is no display, otherwise the code given to `exit`, or 0 if none was set. It has to run on the
// thread that is to be GTK's main thread.
int run_gtk_window(const AppContext& context, AppState& state, Runtime& runtime,
                   const std::vector<std::string>& startup_args, char** argv, bool automation) {
  // Unlike `gtk_init`, this returns false when no display can be opened, so the failure can be
  // reported and returned.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("parvela: cannot open a window on this display\n", stderr);
    return 1;
  }
  // Answers of commands may still arrive from worker threads while the
  // program winds down, so what they reach lives until the process ends.
  Ui& ui = *new Ui;
  ui.context = &context;
  ui.state = &state;
  ui.runtime = &runtime;
  ui.argv = argv;
  ui.operations = std::make_unique<ShellOperations>(
      context, [&ui](const DialogRequest& r) { return run_dialog(ui, r); },
      [&ui] {
        // A fresh process image of this very program, with its arguments.
        ::execv("/proc/self/exe", ui.argv);
      });

  // A folder that cannot be found leaves its string empty. It is then passed as null below, which
  // leaves the choice to WebKit.
  std::string data_dir, cache_dir;
  if (auto home = platform::data_home()) data_dir = platform::utf8_path(*home / context.identifier / "webview");
  if (const char* cache = g_get_user_cache_dir()) cache_dir = std::string(cache) + "/" + context.identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
      cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  // Has to come before the first page is loaded, since the start page itself has an address of
  // this scheme.
  webkit_web_context_register_uri_scheme(web_context, kScheme, serve_asset, &ui, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // Only a start with --automation lets a WebDriver server in; an ordinary
  // start refuses every automation session.
  if (automation) {
    log::info(kWindowLog, "automation allowed: a WebDriver server may drive this window");
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &ui);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Only the top frame gets the bridge object; a frame inside the page does not.
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so that no message can come in while nobody
  // listens.
  g_signal_connect(content, "script-message-received::parvela", G_CALLBACK(on_message), &ui);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

  // Made with `g_object_new` because these properties can only be given at construction. WebKit
  // expects the automation flag on the view that `on_automation_view` returns to a session.
  ui.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                         nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(ui.view);
  // PARVELA_DEVTOOLS=1 opens the inspector on demand and copies the page's
  // console to standard output.
  const bool devtools = g_getenv("PARVELA_DEVTOOLS") != nullptr;
  // Any value switches both settings on, "0" included, because only the presence of the variable
  // is tested.
  webkit_settings_set_enable_developer_extras(settings, devtools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, devtools);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  g_signal_connect(ui.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  ui.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(ui.window), context.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(ui.window), context.window.width, context.window.height);
  GdkGeometry hints{};
  hints.min_width = context.window.min_width;
  hints.min_height = context.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(ui.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The window takes over the new view, so destroying the window lets go of the view as well.
  gtk_container_add(GTK_CONTAINER(ui.window), GTK_WIDGET(ui.view));
  g_signal_connect(ui.window, "delete-event", G_CALLBACK(on_delete), &ui);

  // Needed before the page can call: `on_message` copies `ui.shell` into each call, and the close
  // button sends its event through it.
  ui.shell = std::make_shared<GtkShell>(ui);
  set_app_handle(state, ui.shell);
  std::string start = fmt::format("{}/{}", kOrigin, context.window.content);
  webkit_web_view_load_uri(ui.view, start.c_str());
  gtk_widget_show_all(ui.window);

  std::error_code cwd_error;
  const std::filesystem::path cwd = std::filesystem::current_path(cwd_error);
  // If the working folder cannot be read, an empty path is passed and the start goes on.
  if (auto request = parse_launch_args(startup_args, cwd_error ? std::filesystem::path() : cwd)) {
    deliver_open_request(state, *request);
  }

  gtk_main();
  // The handle is cleared before the window is destroyed, so that `state` no longer leads to a
  // shell whose view is gone.
  set_app_handle(state, nullptr);
  gtk_widget_destroy(ui.window);
  // Gives up the references made above, after the window and its view, which used these objects.
  g_object_unref(content);
  g_object_unref(web_context);
  g_object_unref(data);
  return ui.exit_code;
}

}  // namespace

}  // namespace parvela::app

// The module's entry, found by its name (kWindowEntry) when the program
// loads the module.
extern "C" __attribute__((visibility("default"))) int parvela_window_main(parvela::app::WindowStart* start) {
  // The entry is looked up by name at run time, where a differing signature would go unnoticed;
  // this stops the build if the function and `WindowEntry` drift apart.
  static_assert(std::is_same_v<decltype(&parvela_window_main), parvela::app::WindowEntry>);
  return parvela::app::run_gtk_window(*start->context, *start->state, *start->runtime, start->startup_args,
                                      start->argv, start->automation);
}
