// The desktop program around the command layer: the WebKitGTK window and
// the start-up that chooses between it and the loopback bridge.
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
// kept for the restart.
int run_window(const AppContext& context, AppState& state, Runtime& runtime, std::vector<std::string> startup_args,
               char** argv);

}  // namespace parvela::app
