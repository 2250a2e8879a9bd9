/*
 * Passes mail, file manager and open requests to the platform layer, turning its failures into
 * application errors or a log line; showing an item falls back on open_with_desktop with its
 * folder.
 */
#include "app/services/desktop_handoff.h"

#include <fmt/format.h>

#include "engine/syntax/log.h"
#include "platform/desktop_handoff.h"

namespace parvela::app {

namespace {

constexpr std::string_view kMailLog = "parvela_desktop_lib::email";

}  // namespace

bool mail_with_attachment(const std::string& link, const std::string& file) {
  return platform::mail_with_attachment(link, file);
}

void show_in_file_manager(const std::string& uri, const std::string& folder) {
  if (platform::show_item_in_file_manager(uri)) return;
  // The caller gets no result, so this warning is the only trace of a failed fallback.
  if (auto opened = open_with_desktop(folder); !opened)
    log::warn(kMailLog, fmt::format("the saved file could not be shown: {}", opened.error().message));
}

std::expected<void, CommandError> open_with_desktop(const std::string& target) {
  auto started = platform::open_with_desktop(target);
  if (!started) return std::unexpected(platform_error(std::move(started).error()));
  return {};
}

}  // namespace parvela::app
