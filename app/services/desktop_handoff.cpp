#include "app/services/desktop_handoff.h"

#include <chrono>

#include <fmt/format.h>

#include "engine/syntax/log.h"
#include "platform/process.h"

namespace parvela::app {

namespace {

constexpr std::string_view kMailLog = "parvela_desktop_lib::email";
// The mail hand-off usually returns at once; a mail program that keeps it
// waiting longer is taken to have the mail open.
constexpr std::chrono::seconds kMailWait{30};
constexpr std::chrono::seconds kRevealWait{10};

}  // namespace

bool mail_with_attachment(const std::string& link, const std::string& file) {
  auto ran = platform::run_program({"xdg-email", "--utf8", "--attach", file, link}, kMailWait);
  if (!ran) return false;
  return ran->timed_out || ran->exit_code == 0;
}

void show_in_file_manager(const std::string& uri, const std::string& folder) {
  // The URI is percent-encoded, so it holds no quote or backslash that
  // could end the GVariant string it is written into.
  auto shown = platform::run_program({"gdbus", "call", "--session", "--timeout", "5", "--dest",
                                      "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
                                      "--method", "org.freedesktop.FileManager1.ShowItems",
                                      fmt::format("['{}']", uri), ""},
                                     kRevealWait);
  if (shown && !shown->timed_out && shown->exit_code == 0) return;
  if (auto opened = open_with_desktop(folder); !opened)
    log::warn(kMailLog, fmt::format("the saved file could not be shown: {}", opened.error().message));
}

std::expected<void, CommandError> open_with_desktop(const std::string& target) {
  auto started = platform::start_program({"xdg-open", target});
  if (!started) return std::unexpected(platform_error(std::move(started).error()));
  return {};
}

}  // namespace parvela::app
