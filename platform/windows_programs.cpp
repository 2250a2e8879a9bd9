/*
 * Looks programs up by building candidate paths and taking the first that names a regular file.
 * Base folders come from environment variables, which count only when they hold non-empty, valid
 * UTF-8. The PowerShell lookup tries the system folders before the program folders, and its result
 * becomes either a process description or an error text. No state is kept between calls.
 */
#include "platform/windows_programs.h"

#include <cstdlib>
#include <system_error>

namespace parvela::platform {

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      min = 0x10000;
    } else {
      return false;
    }
    // The lead byte and its `extra` followers must all be there, which keeps s[i + k] in range: E2
    // 82 at the end leaves 2 bytes for extra = 2 and is refused.
    if (s.size() - i <= extra) return false;
    std::uint32_t cp = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // `min` refuses overlong forms: C0 AF decodes to 0x2F, below 0x80. Surrogates and values above
    // 0x10FFFF are not characters either.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// A value that is not valid UTF-8 counts as unset, as does an empty one: an
// empty folder would make every candidate relative to the working folder,
// whose content whoever chose it controls.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool is_existing_file(const std::filesystem::path& p) {
  // With an error code the check does not throw; a path that cannot be examined counts as absent.
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::filesystem::path windows_folder() {
  if (auto root = env_text("SystemRoot")) return *root;
  if (auto root = env_text("windir")) return *root;
  return "C:\\Windows";
}

std::filesystem::path join_windows_path(const std::filesystem::path& base, std::string_view relative) {
  std::filesystem::path out = base;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = relative.size();
    // Empty parts are skipped, so a leading or doubled separator adds nothing and cannot make `/=`
    // replace `base` with a rooted path.
    if (end > start) out /= std::string(relative.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<std::filesystem::path> system_dir_program(std::string_view relative) {
  const std::filesystem::path root = windows_folder();
  // Sysnative exists only for 32-bit processes on 64-bit Windows, where System32 is redirected to
  // SysWOW64; trying it first reaches the 64-bit program.
  for (const char* folder : {"Sysnative", "System32", "SysWOW64"}) {
    auto candidate = join_windows_path(root / folder, relative);
    if (is_existing_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::filesystem::path windows_dir_program(std::string_view relative) {
  auto candidate = join_windows_path(windows_folder(), relative);
  if (is_existing_file(candidate)) return candidate;
  return std::filesystem::path(std::string(relative));
}

std::optional<std::filesystem::path> find_powershell() {
  if (auto found = system_dir_program("WindowsPowerShell\\v1.0\\powershell.exe")) return found;
  for (const char* variable : {"ProgramW6432", "ProgramFiles", "ProgramFiles(x86)"}) {
    auto base = env_text(variable);
    if (!base) continue;
    auto candidate = join_windows_path(*base, "PowerShell\\7\\pwsh.exe");
    if (is_existing_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::expected<ProcessDescription, std::string> require_powershell() {
  auto found = find_powershell();
  if (!found) return std::unexpected(std::string(kPowerShellMissing));
  return ProcessDescription{std::move(*found), {}, kCreateNoWindow};
}

}  // namespace parvela::platform
