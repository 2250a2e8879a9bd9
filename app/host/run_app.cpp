#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/app.h"
#include "app/commands/open.h"
#include "app/host/batch_cli.h"
#include "app/host/bridge.h"
#include "app/host/desktop.h"
#include "app/host/desktop_entries.h"
#include "app/host/open_requests.h"
#include "app/host/services.h"
#include "app/host/single_instance.h"
#include "app/host/test_hooks.h"
#include "app/lib/context.h"
#include "engine/syntax/log.h"
#include "platform/system/files.h"
#include "platform/this_process.h"

#include <fmt/format.h>

namespace parvela::app {

namespace {

constexpr std::string_view kStartupLog = "parvela::app::startup";

// Start-up's steps at debug level, each with the time since the program
// started, so that a slow first page can be traced to the step it waits on.
void log_step(std::chrono::steady_clock::time_point started, std::string_view step) {
  if (!log::enabled(kStartupLog, log::Level::Debug)) return;
  const std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - started;
  log::debug(kStartupLog, fmt::format("{} at {:.1f} ms", step, since.count()));
}

// The context is built in one routine of many constant records; it gets a
// thread with a generous stack of its own.
constexpr std::size_t kContextThreadStack = 8u << 20;

constexpr const char* kUsage =
    "usage: parvela [--combine | --convert] [--automation] [FILE ...]\n"
    "       parvela --bridge [--test-hooks] [FILE ...]\n"
    "\n"
    "  --automation  let the WebDriver server that starts the program drive its window\n"
    "                (give it among the args of the capability webkitgtk:browserOptions)\n"
    "  --bridge      serve the application on 127.0.0.1 instead of opening a window, and\n"
    "                print the address to open in a browser (for machines without a display)\n"
    "  --test-hooks  with --bridge: let tests answer file dialogs (POST /test/dialog)\n";

AppContext build_context() {
  struct Job {
    std::optional<AppContext> result;
  } job;
  const bool ran = platform::run_with_stack(
      kContextThreadStack,
      [](void* data) { static_cast<Job*>(data)->result = generate_context(AssetStore::embedded()); }, &job);
  if (!ran) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  return std::move(*job.result);
}

}  // namespace

int run(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  // Under a file size limit (ulimit -f) a write past it would kill the
  // program with every unsaved edit; ignored, it fails with EFBIG and the
  // save reports it like any other write error.
  platform::keep_running_past_file_size_limit();
  if (auto status = run_batch_cli(argc, argv)) return *status;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty()) {
    if (args.front() == "--help" || args.front() == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  bool bridge = false;
  bool test_hooks = false;
  bool automation = false;
  for (const std::string& a : args) {
    if (a == "--bridge") bridge = true;
    if (a == "--test-hooks") test_hooks = true;
    if (a == "--automation") automation = true;
  }
  // A later launch hands its request to the running instance and ends.
  auto socket = instance_socket_path();
  std::error_code ec;
  std::string cwd = platform::utf8_path(std::filesystem::current_path(ec));
  if (socket) {
    LaunchRequest request{std::vector<std::string>(argv, argv + argc), cwd};
    if (hand_over_to_running_instance(*socket, request)) return 0;
  }
  if (!bridge && !platform::display_available()) {
    std::fputs(
        "parvela: no display to open a window on.\n"
        "Run `parvela --bridge` and open the address it prints in a browser.\n",
        stderr);
    return 1;
  }

  AppState state;
  install_app_services(state);
  if (bridge && test_hooks) apply_test_hooks(state.services);
  Runtime runtime;
  AppContext context = build_context();
  log_step(started, "context built");
  std::unique_ptr<InstanceListener> listener;
  if (socket) {
    listener = InstanceListener::listen(*socket, [&state](LaunchRequest r) {
      on_second_instance(state, std::move(r.args), std::move(r.cwd));
    });
  }

  // The file the program was started with is opened while the window or
  // the browser's page comes up, before the front end asks for it; a path
  // given relative to the working folder is made absolute first, as the
  // front end only opens absolute ones.
  auto startup_request = parse_launch_args(args, platform::path_from_utf8(cwd));
  if (startup_request && startup_request->action == "open" &&
      platform::path_from_utf8(startup_request->paths.front()).is_absolute())
    open_ahead(state, runtime, startup_request->paths.front());

  if (!bridge) {
    // Never holds up the window: the verbs are a convenience.
    std::thread(register_shell_verbs).detach();
    log_step(started, "window opening");
    return run_window(context, state, runtime, args, argv, automation);
  }

  auto server = std::make_shared<Bridge>(context, state, runtime, BridgeOptions{.test_hooks = test_hooks});
  if (!server->bind()) {
    std::fputs("parvela: cannot listen on 127.0.0.1\n", stderr);
    return 1;
  }
  set_app_handle(state, server);
  std::printf("Parvela bridge: %s\n", server->url().c_str());
  std::fflush(stdout);
  log_step(started, "bridge listening");
  if (startup_request) deliver_open_request(state, *startup_request);
  int code = server->run();
  set_app_handle(state, nullptr);
  return code;
}

}  // namespace parvela::app
