// The per-user folders the program keeps its files in, and this computer's
// name. Each lookup reads the environment afresh. On Windows the folders
// are the system's known folders (roaming and local application data,
// documents); the XDG variables below, when absolute, point them elsewhere
// there too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace parvela::platform {

// The base folder for per-user settings: $XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config, where ~ is $HOME or, failing that, the home
// directory of the password database. Nothing when no home can be found:
// callers must not fall back to the current directory, whose content anyone
// who chose it controls.
std::optional<std::filesystem::path> config_home();
// The base folder for per-user data: $XDG_DATA_HOME, else ~/.local/share,
// with the same rules.
std::optional<std::filesystem::path> data_home();
// The user's documents folder: $XDG_DOCUMENTS_DIR when absolute, else
// ~/Documents when it exists, else the home folder.
std::optional<std::filesystem::path> documents_dir();

// This computer's host name as the system reports it; nothing on failure.
std::optional<std::string> host_name();

// Creates `dir` and its missing parents, each new folder readable by the
// user alone (0700; on Windows an access list of the user alone). Folders that already exist are left as they are.
bool create_private_directories(const std::filesystem::path& dir);

}  // namespace parvela::platform
