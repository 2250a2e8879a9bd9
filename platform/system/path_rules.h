// What makes a path text name a file independently of the working folder,
// by the rules of each system the program is built for. Pure functions of
// the text and the system's flavour, so both rules can be checked anywhere.
#pragma once

#include <string_view>

namespace parvela::platform {

enum class PathFlavour {
  kPosix,    // one root, '/'
  kWindows,  // drive letters and network shares, '\' or '/'
};

// The flavour of the system this program was built for.
PathFlavour host_path_flavour();

enum class PathForm {
  kAbsolute,  // names the same file from any working folder
  kRelative,  // depends on the working folder (or, on Windows, the current drive)
  kDevice,    // Windows' device namespaces (\\.\, \\?\): not a file of a folder
};

// POSIX: absolute when it starts with '/'.
// Windows: absolute when it starts with a drive and a separator (C:\, C:/)
// or with two separators, a server and a share (\\server\share\...); "\a"
// and "C:a" hang on the current drive and count as relative.
PathForm path_form(std::string_view path, PathFlavour flavour);

// Whether `name` names an entry of a folder and nothing beyond it: not
// empty, ".", "..", and without a separator (POSIX '/'; Windows '\', '/'
// and ':', which starts a drive or a file's stream); on Windows not a
// device's name either (NUL, CON, COM1, ... with any extension).
bool is_entry_name(std::string_view name, PathFlavour flavour);

}  // namespace parvela::platform
