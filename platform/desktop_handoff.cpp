#include "platform/desktop_handoff.h"

#include <chrono>

#include <fmt/format.h>

#include "platform/process.h"

namespace parvela::platform {

namespace {

// The mail hand-off usually returns at once; a mail program that keeps it
// waiting longer is taken to have the mail open.
constexpr std::chrono::seconds kMailWait{30};
constexpr std::chrono::seconds kRevealWait{10};

}  // namespace

bool mail_with_attachment(const std::string& link, const std::string& file) {
  auto ran = run_program({"xdg-email", "--utf8", "--attach", file, link}, kMailWait);
  if (!ran) return false;
  return ran->timed_out || ran->exit_code == 0;
}

bool show_item_in_file_manager(const std::string& uri) {
  // The URI is percent-encoded, so it holds no quote or backslash that
  // could end the GVariant string it is written into.
  auto shown = run_program({"gdbus", "call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
                            "--object-path", "/org/freedesktop/FileManager1", "--method",
                            "org.freedesktop.FileManager1.ShowItems", fmt::format("['{}']", uri), ""},
                           kRevealWait);
  return shown && !shown->timed_out && shown->exit_code == 0;
}

std::expected<void, Failure> open_with_desktop(const std::string& target) {
  return start_program({"xdg-open", target});
}

std::expected<void, std::string> open_in_browser(const std::string& url, std::chrono::milliseconds wait) {
  auto ran = run_program({"xdg-open", url}, wait);
  if (!ran) return std::unexpected(fmt::format("xdg-open: {}", ran.error()));
  if (!ran->timed_out && ran->exit_code != 0) return std::unexpected(fmt::format("xdg-open code {}", ran->exit_code));
  return {};
}

}  // namespace parvela::platform
