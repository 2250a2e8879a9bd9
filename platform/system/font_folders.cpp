/*
 * Builds the Linux font and cache paths from fixed strings and the environment alone, without
 * checking that they exist.
 */
#include "platform/system/font_folders.h"

#include <cstdlib>
#include <filesystem>

namespace parvela::platform {

namespace fs = std::filesystem;

std::vector<std::string> installed_font_folders() {
  std::vector<std::string> roots{"/usr/share/fonts", "/usr/local/share/fonts"};
  // An unset, empty or relative HOME adds nothing, so no root depends on the working directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    roots.push_back((fs::path(home) / ".local/share/fonts").string());
    roots.push_back((fs::path(home) / ".fonts").string());
  }
  return roots;
}

std::optional<std::string> font_index_cache_file() {
  // An absolute value wins over HOME: /tmp/c gives /tmp/c/parvela/font-index; an empty or relative
  // one falls through.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    return (fs::path(xdg) / "parvela" / "font-index").string();
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return (fs::path(home) / ".cache" / "parvela" / "font-index").string();
  }
  return std::nullopt;
}

}  // namespace parvela::platform
