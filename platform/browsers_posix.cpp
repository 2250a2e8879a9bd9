// Finding the browsers where their Linux packages install them, and the
// private folder of a headless print.
#include "platform/browsers.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace parvela::platform {

std::vector<std::filesystem::path> known_browser_paths() {
  return {
      "/usr/bin/microsoft-edge",  "/opt/microsoft/msedge/msedge", "/usr/bin/google-chrome",
      "/opt/google/chrome/chrome", "/usr/bin/chromium",
  };
}

std::optional<std::filesystem::path> find_browser(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    if (!candidate.is_absolute()) continue;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    return candidate;
  }
  return std::nullopt;
}

std::expected<PrivateTempDir, std::string> PrivateTempDir::create(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  // mkdtemp creates the folder with mode 0700 and fails rather than reuse
  // anything that is already there.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  return PrivateTempDir(std::filesystem::path(pattern));
}

}  // namespace parvela::platform
