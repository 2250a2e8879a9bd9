#include "platform/system/font_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/system/known_folder_win.h"
#include "platform/system/wide_text.h"

namespace parvela::platform {

namespace {

// A known folder as UTF-8; nothing when the system has none for this user.
std::optional<std::string> known_folder_text(REFKNOWNFOLDERID id) {
  if (auto path = known_folder(id)) return from_wide(path->c_str());
  return std::nullopt;
}

}  // namespace

std::vector<std::string> installed_font_folders() {
  std::vector<std::string> roots;
  if (auto fonts = known_folder_text(FOLDERID_Fonts)) roots.push_back(*fonts);
  // Fonts a user installs for themselves alone.
  if (auto local = known_folder_text(FOLDERID_LocalAppData)) roots.push_back(*local + "\\Microsoft\\Windows\\Fonts");
  return roots;
}

std::optional<std::string> font_index_cache_file() {
  if (auto local = known_folder_text(FOLDERID_LocalAppData)) return *local + "\\parvela\\font-index";
  return std::nullopt;
}

}  // namespace parvela::platform
