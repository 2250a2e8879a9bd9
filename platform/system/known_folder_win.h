// A folder the Windows shell knows by its id (the fonts folder, the
// user's application data...). Included by Windows files alone.
#pragma once

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <optional>

namespace parvela::platform {

// The folder's absolute path; nothing when the system has none for this
// user.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id);

}  // namespace parvela::platform
