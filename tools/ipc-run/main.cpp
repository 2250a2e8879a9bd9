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
//
// With --times, every OK or ERR line that answers a call is followed by
//   TIME <cmd> <milliseconds, 3 decimals> <VmRSS in kB>
// the wall time from reading the call's line to its answer, and the
// process's resident memory at the answer (0 where /proc cannot say). The
// two lines print together, so no event comes between them; a line that is
// not a call names its command "-".
//
// With --codes, every ERR line carries the error's code before its text:
//   ERR [<code>] <error text>
// the code's name as the front end reads it ("damaged", "not_found"...);
// ipc-run's own refusals, and a command that does not exist, are "error".
//
// Without these flags the output is exactly as it always was: scripts
// outside the tree compare it line for line.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <condition_variable>
#include <cstdint>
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
#include "app/records/command_error.h"
#include "app/records/json_value.h"
#include "app/runtime.h"
#include "app/shell.h"
#include "engine/document/document.h"
#include "engine/render/png.h"
#include "platform/system/files.h"
#include "platform/system/utf8_main.h"
#include "platform/this_process.h"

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

using Clock = std::chrono::steady_clock;

// VmRSS of /proc/self/status in kB; 0 where it cannot be read, so a
// missing figure shows as such rather than as a stale one.
std::uint64_t resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    const auto digits = line.find_first_of("0123456789");
    if (digits == std::string::npos) return 0;
    return std::strtoull(line.c_str() + digits, nullptr, 10);
  }
  return 0;
}

// How one answer is printed: alone, or followed by its TIME line when the
// call was timed from `start`; an error with its code when `codes` is set.
struct AnswerFormat {
  bool times = false;
  bool codes = false;
  Clock::time_point start;

  std::string error(const std::string& text, app::ErrorCode code = app::ErrorCode::kError) const {
    if (!codes) return "ERR " + text;
    return "ERR [" + std::string(app::error_code_name(code)) + "] " + text;
  }

  std::string operator()(std::string answer_line, const std::string& cmd) const {
    if (!times) return answer_line;
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    char figures[64];
    std::snprintf(figures, sizeof figures, " %.3f %llu", took.count(),
                  static_cast<unsigned long long>(resident_kb()));
    // A command name is one word on the TIME line: readers split it on
    // spaces, and a name that is not one word is no command anyway.
    const bool one_word = !cmd.empty() && cmd.find_first_of(" \t\r\n") == std::string::npos;
    return answer_line + "\nTIME " + (one_word ? cmd : "-") + figures;
  }
};

struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

void run_line(const std::string& line, const AnswerFormat& format, app::AppState& state, app::Runtime& runtime,
              const std::shared_ptr<RecordingShell>& shell, Printer& printer) {
  const auto input = app::json::Value::parse(line);
  const std::string* cmd = input ? input->member("cmd").as_string() : nullptr;
  if (!cmd) {
    printer.line(format(format.error("ipc-run: a line must be a JSON object with a string \"cmd\""), "-"));
    return;
  }
  app::Call call;
  call.name = *cmd;
  const app::json::Value* args = input->find("args");
  call.payload_json = args ? args->dump() : "{}";
  call.bytes_payload = input->member("bytes").as_bool().value_or(false);
  call.window = shell;
  auto waiter = std::make_shared<Waiter>();
  call.respond = [waiter, &printer, format, name = call.name](app::Answer answer) {
    printer.line(format(answer.ok ? "OK " + answer.text : format.error(answer.text, answer.code), name));
    std::lock_guard lock(waiter->mutex);
    waiter->done = true;
    waiter->cv.notify_all();
  };
  std::string name = call.name;
  if (!app::dispatch_command(state, runtime, std::move(call))) {
    printer.line(format(format.error(app::command_not_found_text(name)), name));
    return;
  }
  std::unique_lock lock(waiter->mutex);
  if (!waiter->cv.wait_for(lock, kAnswerWait, [&] { return waiter->done; }))
    printer.line(format.error("ipc-run: no answer to " + name + " in time"));
}

}  // namespace

namespace {

int ipc_run_main(int argc, char** argv) {
  // As the program does: a file size limit makes a save fail, not the
  // process end.
  parvela::platform::keep_running_past_file_size_limit();
  bool blank_preview = false;
  bool times = false;
  bool codes = false;
  std::string file;
  std::vector<std::filesystem::path> browsers;
  std::optional<std::chrono::seconds> capture_limit;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--blank-preview") {
      blank_preview = true;
    } else if (a == "--times") {
      times = true;
    } else if (a == "--codes") {
      codes = true;
    } else if ((a == "--browser" || a == "--capture-seconds") && i + 1 < argc) {
      // The web capture's browsers (tried in the order given, in place of
      // the installed ones) and its time limit; over the environment's.
      if (a == "--browser") {
        browsers.emplace_back(argv[++i]);
      } else {
        capture_limit = std::chrono::seconds(std::atoi(argv[++i]));
      }
    } else if (a == "-h" || a == "--help") {
      std::puts("usage: ipc-run [--blank-preview] [--times] [--codes] [--browser PATH]... [--capture-seconds N]\n"
                "               [SCRIPT.jsonl]\n"
                "       (reads stdin without a script)\n"
                "  --blank-preview      send a white first-page preview instead of rendering it\n"
                "  --times              after each answer, a line TIME <cmd> <ms> <VmRSS kB>\n"
                "  --codes              error lines as ERR [<code>] <text>\n"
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
    script.open(parvela::platform::path_from_utf8(file));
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
      const AnswerFormat format{times, codes, Clock::now()};
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      run_line(line, format, state, runtime, shell, printer);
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

}  // namespace

int main(int argc, char** argv) { return parvela::platform::utf8_main(argc, argv, ipc_run_main); }
