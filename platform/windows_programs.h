// Where the Windows programs the shell starts are found: PowerShell, and
// programs in the Windows folder. The folder comes from the environment,
// read afresh on every call; relative paths are written with backslashes
// and joined with the host's own separator.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::platform {

// Windows' CREATE_NO_WINDOW: the script runs without a console window.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

inline constexpr std::string_view kPowerShellMissing =
    "Windows PowerShell was not found on this system. Repair the \"Windows PowerShell\" Windows feature, or add "
    "%SystemRoot%\\System32\\WindowsPowerShell\\v1.0 to PATH, then try again.";

// A process still to be started; the caller adds the arguments.
struct ProcessDescription {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::uint32_t creation_flags = 0;
};

// $SystemRoot, else $windir, else "C:\Windows".
std::filesystem::path windows_folder();

// `relative` (backslash-separated) joined to `base` part by part.
std::filesystem::path join_windows_path(const std::filesystem::path& base, std::string_view relative);

// The first existing file of Sysnative, System32 and SysWOW64 in the
// Windows folder, joined with `relative`.
std::optional<std::filesystem::path> system_dir_program(std::string_view relative);

// The file in the Windows folder when it exists; otherwise `relative` as
// given, so the system's own program search finds it.
std::filesystem::path windows_dir_program(std::string_view relative);

// Windows PowerShell from the system folders, else PowerShell 7 under
// $ProgramW6432, $ProgramFiles or $ProgramFiles(x86). PATH is not searched.
std::optional<std::filesystem::path> find_powershell();

// PowerShell with no arguments and no console window, or kPowerShellMissing.
std::expected<ProcessDescription, std::string> require_powershell();

}  // namespace parvela::platform
