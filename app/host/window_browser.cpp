// The window where no window module can be built: the page served through
// the loopback bridge, shown in an application window of the installed
// Edge or Chrome. The program serves for as long as that browser runs and
// ends when it ends, as when the user closes the window.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/host/bridge.h"
#include "app/host/desktop.h"
#include "app/host/open_requests.h"
#include "engine/syntax/log.h"
#include "platform/browsers.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/system/files.h"
#include "platform/this_process.h"

namespace parvela::app {

namespace {

constexpr std::string_view kWindowLog = "parvela::app::window";

// The browser's profile, kept from one run to the next (the window's place
// and size live there) in the program's own folder of local data.
std::optional<std::filesystem::path> profile_folder(const AppContext& context) {
  auto home = platform::data_home();
  if (!home) return std::nullopt;
  auto folder = *home / context.identifier / "browser-window";
  if (!platform::create_private_directories(folder)) return std::nullopt;
  return folder;
}

}  // namespace

int run_window(const AppContext& context, AppState& state, Runtime& runtime, std::vector<std::string> startup_args,
               char** /*argv*/, bool automation) {
  // The same browsers, looked for in the same places, as webpage capture.
  auto browser = platform::find_browser(state.services.capture.browsers);
  if (!browser) {
    std::fputs(
        "parvela: no browser to show the window in: Microsoft Edge or Google Chrome is needed.\n"
        "Run `parvela --bridge` and open the address it prints in any browser.\n",
        stderr);
    return 1;
  }
  if (automation) log::info(kWindowLog, "--automation has no effect in a browser window");
  auto profile = profile_folder(context);
  if (!profile) {
    std::fputs("parvela: cannot make the browser's profile folder in the user's local application data\n", stderr);
    return 1;
  }

  auto server = std::make_shared<Bridge>(context, state, runtime, BridgeOptions{});
  if (!server->bind()) {
    std::fputs("parvela: cannot listen on 127.0.0.1\n", stderr);
    return 1;
  }
  set_app_handle(state, server);

  auto window = platform::CompanionProgram::start(
      platform::app_window_arguments({.browser = *browser, .url = server->url(), .profile_folder = *profile}));
  if (!window) {
    set_app_handle(state, nullptr);
    fmt::print(stderr, "parvela: cannot start the browser ({}): {}\n", platform::utf8_path(*browser),
               window.error().text);
    return 1;
  }
  log::info(kWindowLog, fmt::format("showing the page in {}", platform::utf8_path(*browser)));
  // Started with a double-click: the empty console beside the window goes.
  platform::release_console_of_our_own();

  std::error_code cwd_error;
  const std::filesystem::path cwd = std::filesystem::current_path(cwd_error);
  if (auto request = parse_launch_args(startup_args, cwd_error ? std::filesystem::path() : cwd)) {
    deliver_open_request(state, *request);
  }

  // The window closed: the program ends. What the page holds unsaved was
  // the page's to ask about when it was closed.
  std::atomic<bool> served{false};
  std::thread closed([&window, &served, server] {
    window->wait();
    // An end before the server listens would be missed by it.
    while (!served && !server->listening()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!served) server->exit(0);
  });
  const int code = server->run();
  served = true;
  // Ended from the page (exit_app): its window goes too.
  window->end();
  closed.join();
  set_app_handle(state, nullptr);
  return code;
}

}  // namespace parvela::app
