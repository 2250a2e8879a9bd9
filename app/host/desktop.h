// The desktop program around the command layer: the WebKitGTK window and
// the start-up that chooses between it and the loopback bridge.
//
// The window lives in a module of its own (kWindowModule, built beside the
// program), which the program loads only when it opens a window: batch runs,
// the usage texts and the bridge never load GTK or WebKitGTK. The module
// takes what it uses of the command layer from the program itself, which
// exports its own symbols for it (app/host/window_exports.list).
//
// Windows has neither: there the build takes app/host/window_browser.cpp,
// whose run_window serves the page through the loopback bridge and shows
// it in an app window of the installed Edge or Chrome.
#pragma once

#include <string>
#include <vector>

#include "app/commands/state.h"
#include "app/lib/context.h"
#include "app/runtime.h"

namespace parvela::app {

// Opens the main window, runs the event loop until exit_app, and returns
// the exit code. `startup_args` are the program's arguments without its
// name; a request among them is delivered once the window is up. `argv` is
// kept for the restart. `automation` lets the WebDriver server that started
// the program drive the window (see WindowStart). Loads the window module
// first (on Windows: finds the browser); when it cannot, says why on
// standard error and returns 1.
int run_window(const AppContext& context, AppState& state, Runtime& runtime, std::vector<std::string> startup_args,
               char** argv, bool automation = false);

// What run_window hands to the window module.
struct WindowStart {
  const AppContext* context = nullptr;
  AppState* state = nullptr;
  Runtime* runtime = nullptr;
  std::vector<std::string> startup_args;
  char** argv = nullptr;
  // Started by a WebDriver server (--automation): the window's page may be
  // driven and read by it. Never set otherwise.
  bool automation = false;
};

// The window module's file name, looked for in the program's own folder,
// and its entry: takes the start and returns the exit code.
inline constexpr const char* kWindowModule = "parvela-window.so";
inline constexpr const char* kWindowEntry = "parvela_window_main";
using WindowEntry = int (*)(WindowStart* start);

}  // namespace parvela::app
