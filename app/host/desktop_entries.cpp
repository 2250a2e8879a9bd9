/*
 * Runs the platform's verb registration and turns a failure into a logged warning, so a launch
 * goes on without the verbs.
 */
#include "app/host/desktop_entries.h"

#include <fmt/format.h>

#include "engine/syntax/log.h"
#include "platform/shell_verbs.h"

namespace parvela::app {

namespace {

constexpr std::string_view kVerbLog = "parvela_desktop_lib::shell_integration";

}  // namespace

void register_shell_verbs() {
  if (auto done = platform::register_shell_verbs(); !done) {
    log::warn(kVerbLog, fmt::format("Failed to register file-manager verbs: {}", done.error()));
  }
}

}  // namespace parvela::app
