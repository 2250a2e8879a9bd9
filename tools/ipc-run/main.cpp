// ipc-run: drives the command layer without a window. Reads one call per
// line, {"cmd": NAME, "args": {...}} (add "bytes": true to send a raw-bytes
// payload), from a file or stdin, and prints one line per answer or event:
//   OK <answer as compact JSON>
//   ERR <error text>
//   EV <event name> <payload as compact JSON>
// Each call is answered before the next line is read. Events of background
// work print when they arrive; before exiting, running background jobs are
// waited for (bounded). It always takes the test hooks of the environment
// (app/host/test_hooks.h): scripts point the outside services at stand-ins.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands/dispatch.h"
#include "app/commands/state.h"
#include "app/host/services.h"
#include "app/host/test_hooks.h"
#include "app/records/json_value.h"
#include "app/runtime.h"
#include "app/shell.h"
#include "engine/document/document.h"
#include "engine/render/png.h"

namespace {

using namespace parvela;

// Long enough for a whole-document OCR run at 300 dpi on a loaded machine.
constexpr auto kAnswerWait = std::chrono::seconds(900);
constexpr auto kBackgroundWait = std::chrono::seconds(60);

class Printer {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Stands in for the window: prints events and remembers exit requests.
class RecordingShell final : public app::Shell {
 public:
  explicit RecordingShell(Printer& printer) : printer_(printer) {}
  void emit(std::string_view event, std::string payload_json) override {
    printer_.line("EV " + std::string(event) + " " + payload_json);
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  std::optional<int> exit_code() {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }

 private:
  Printer& printer_;
  std::mutex mutex_;
  std::optional<int> exit_code_;
};

// --blank-preview: a stand-in for the page renderer, a white page of the
// first page's size at 150 dpi. Scripts use it to check the preview event
// (its order, its image size) apart from what the renderer draws.
engine::Result<app::PreviewImage> blank_first_page(engine::ByteSpan bytes) {
  // The same first-page open as the real preview, and no preview where it
  // fails.
  auto copy = std::make_shared<const engine::Bytes>(bytes.begin(), bytes.end());
  const engine::ByteSpan view = *copy;
  auto doc = engine::open_first_page({std::move(copy), view});
  if (!doc) return std::unexpected(doc.error());
  auto geometry = doc->page_geometry(0);
  if (!geometry) return std::unexpected(geometry.error());
  auto px = [](double points) { return static_cast<std::uint32_t>(points * 150.0 / 72.0 + 0.5); };
  app::PreviewImage image;
  image.width = px(geometry->display_width());
  image.height = px(geometry->display_height());
  engine::Bytes pixels(static_cast<std::size_t>(image.width) * image.height * 4, 0xFF);
  auto png = engine::encode_png_rgba(image.width, image.height, pixels);
  if (!png) return std::unexpected(png.error());
  image.png = std::move(*png);
  return image;
}

struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

void run_line(const std::string& line, app::AppState& state, app::Runtime& runtime,
              const std::shared_ptr<RecordingShell>& shell, Printer& printer) {
  const auto input = app::json::Value::parse(line);
  const std::string* cmd = input ? input->member("cmd").as_string() : nullptr;
  if (!cmd) {
    printer.line("ERR ipc-run: a line must be a JSON object with a string \"cmd\"");
    return;
  }
  app::Call call;
  call.name = *cmd;
  const app::json::Value* args = input->find("args");
  call.payload_json = args ? args->dump() : "{}";
  call.bytes_payload = input->member("bytes").as_bool().value_or(false);
  call.window = shell;
  auto waiter = std::make_shared<Waiter>();
  call.respond = [waiter, &printer](app::Answer answer) {
    printer.line((answer.ok ? "OK " : "ERR ") + answer.text);
    std::lock_guard lock(waiter->mutex);
    waiter->done = true;
    waiter->cv.notify_all();
  };
  std::string name = call.name;
  if (!app::dispatch_command(state, runtime, std::move(call))) {
    printer.line("ERR " + app::command_not_found_text(name));
    return;
  }
  std::unique_lock lock(waiter->mutex);
  if (!waiter->cv.wait_for(lock, kAnswerWait, [&] { return waiter->done; }))
    printer.line("ERR ipc-run: no answer to " + name + " in time");
}

}  // namespace

int main(int argc, char** argv) {
  bool blank_preview = false;
  std::string file;
  std::vector<std::filesystem::path> browsers;
  std::optional<std::chrono::seconds> capture_limit;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--blank-preview") {
      blank_preview = true;
    } else if ((a == "--browser" || a == "--capture-seconds") && i + 1 < argc) {
      // The web capture's browsers (tried in the order given, in place of
      // the installed ones) and its time limit; over the environment's.
      if (a == "--browser") {
        browsers.emplace_back(argv[++i]);
      } else {
        capture_limit = std::chrono::seconds(std::atoi(argv[++i]));
      }
    } else if (a == "-h" || a == "--help") {
      std::puts("usage: ipc-run [--blank-preview] [--browser PATH]... [--capture-seconds N] [SCRIPT.jsonl]\n"
                "       (reads stdin without a script)\n"
                "  --blank-preview      send a white first-page preview instead of rendering it\n"
                "  --browser PATH       web capture tries these browsers only (repeatable)\n"
                "  --capture-seconds N  web capture stops the browser after N seconds\n"
                "The test hooks of the environment always apply (PARVELA_OPENAI_URL and the like,\n"
                "see app/host/test_hooks.h).");
      return 0;
    } else {
      file = a;
    }
  }
  std::ifstream script;
  if (!file.empty()) {
    script.open(file);
    if (!script) {
      std::fprintf(stderr, "ipc-run: cannot open %s\n", file.c_str());
      return 2;
    }
  }
  std::istream& in = file.empty() ? std::cin : script;

  Printer printer;
  app::AppState state;
  app::install_app_services(state);
  app::apply_test_hooks(state.services);
  if (!browsers.empty()) state.services.capture.browsers = std::move(browsers);
  if (capture_limit) state.services.capture.time_limit = *capture_limit;
  if (blank_preview) state.services.render_first_page = blank_first_page;
  auto shell = std::make_shared<RecordingShell>(printer);
  app::set_app_handle(state, shell);
  int exit_code = 0;
  {
    // Declared after the state so its threads end before the state goes.
    app::Runtime runtime;
    std::string line;
    while (std::getline(in, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      run_line(line, state, runtime, shell, printer);
      if (auto code = shell->exit_code()) {
        exit_code = *code;
        break;
      }
    }
    if (!runtime.wait_idle(kBackgroundWait)) {
      std::fputs("ipc-run: background work still running at exit\n", stderr);
      exit_code = exit_code == 0 ? 3 : exit_code;
    }
  }
  return exit_code;
}
