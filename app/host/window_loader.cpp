// Loads the window module from the program's own folder and runs it.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/host/desktop.h"
#include "platform/system/files.h"
#include "platform/system/shared_library.h"
#include "platform/this_process.h"

namespace parvela::app {

int run_window(const AppContext& context, AppState& state, Runtime& runtime, std::vector<std::string> startup_args,
               char** argv, bool automation) {
  // The module sits beside the running program, wherever that was started
  // from; the search path of the loader plays no part.
  const auto program = platform::program_path();
  if (!program) {
    fmt::print(stderr, "parvela: cannot find the program's own folder: {}\n", program.error().message());
    return 1;
  }
  const std::string module = platform::utf8_path(program->parent_path() / kWindowModule);
  // Every symbol is bound now, so a module that does not fit this program
  // fails here with its reason rather than later in the window.
  auto library = platform::open_shared_library(module);
  if (!library) {
    fmt::print(stderr,
               "parvela: cannot load the window ({}).\n"
               "Run `parvela --bridge` and open the address it prints in a browser.\n",
               library.error());
    return 1;
  }
  auto entry = reinterpret_cast<WindowEntry>(library->symbol(kWindowEntry));
  if (!entry) {
    fmt::print(stderr, "parvela: {} has no window entry\n", module);
    return 1;
  }
  WindowStart start{&context, &state, &runtime, std::move(startup_args), argv, automation};
  // The module stays loaded: answers of commands may still reach the
  // window's code from worker threads while the program winds down.
  return entry(&start);
}

}  // namespace parvela::app
