// Where the system keeps installed fonts, and where the program may keep
// its index of them between runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace parvela::platform {

// The folders installed fonts lie under, as UTF-8 paths, the system's
// before the user's. Linux: /usr/share/fonts, /usr/local/share/fonts and,
// with a HOME, ~/.local/share/fonts and ~/.fonts. Windows: the Fonts
// known folder (%WINDIR%\Fonts) and the per-user fonts folder
// (%LOCALAPPDATA%\Microsoft\Windows\Fonts).
std::vector<std::string> installed_font_folders();

// The file the index of installed fonts is kept in: under
// $XDG_CACHE_HOME or ~/.cache on Linux, under %LOCALAPPDATA% on Windows;
// nothing when there is no such folder.
std::optional<std::string> font_index_cache_file();

}  // namespace parvela::platform
