#include "platform/system/path_rules.h"

#include <string>

namespace parvela::platform {

namespace {

constexpr bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

constexpr bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The component that starts at `from`, up to the next separator.
std::string_view component_at(std::string_view path, std::size_t from) {
  if (from >= path.size()) return {};
  std::size_t end = from;
  while (end < path.size() && !is_windows_separator(path[end])) ++end;
  return path.substr(from, end - from);
}

PathForm windows_path_form(std::string_view path) {
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_windows_separator(path[2])) {
    return PathForm::kAbsolute;
  }
  if (path.size() < 2 || !is_windows_separator(path[0]) || !is_windows_separator(path[1])) return PathForm::kRelative;
  // \\.\ reaches devices (disks, pipes, consoles) and \\?\ hands the rest to
  // the system unparsed: neither is a file in a share.
  const std::string_view server = component_at(path, 2);
  if (server == "." || server == "?") return PathForm::kDevice;
  if (server.empty()) return PathForm::kRelative;
  const std::string_view share = component_at(path, 2 + server.size() + 1);
  return share.empty() ? PathForm::kRelative : PathForm::kAbsolute;
}

// Whether Windows takes `name` for one of its devices in any folder: CON,
// PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$ and CONOUT$, in any case and
// with any extension ("nul.pdf"), trailing spaces aside.
bool is_windows_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper(base);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$") {
    return true;
  }
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

bool is_entry_name(std::string_view name, PathFlavour flavour) {
  if (name.empty() || name == "." || name == "..") return false;
  if (flavour == PathFlavour::kWindows) {
    return name.find_first_of("\\/:") == std::string_view::npos && !is_windows_device_name(name);
  }
  return name.find('/') == std::string_view::npos;
}

PathForm path_form(std::string_view path, PathFlavour flavour) {
  if (flavour == PathFlavour::kWindows) return windows_path_form(path);
  return path.starts_with('/') ? PathForm::kAbsolute : PathForm::kRelative;
}

}  // namespace parvela::platform
