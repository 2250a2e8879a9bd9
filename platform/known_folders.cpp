/*
 * Finds the per-user folders on Linux from environment variables, with the password database as
 * the second source for the home folder, and makes folders that other users cannot enter. A lookup
 * tries its own XDG variable first and asks for the home folder only when that gives nothing. The
 * lookups only build paths; creating them is a separate call, and failure comes back as an empty
 * optional or false.
 */
#include "platform/known_folders.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace parvela::platform {

namespace {

namespace fs = std::filesystem;

// A variable counts only when it holds an absolute path: a relative one
// would make the folder depend on the current directory.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit; 16384 bytes are used then. The strings of
  // `entry` live in this buffer, so the path is copied out before it goes.
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A user without an entry is no error: the call returns 0 and leaves `found` null.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return fs::path(found->pw_dir);
}

}  // namespace

std::optional<fs::path> config_home() {
  if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> data_home() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> documents_dir() {
  if (auto dir = absolute_env("XDG_DOCUMENTS_DIR")) return dir;
  auto home = home_dir();
  if (!home) return std::nullopt;
  std::error_code ec;
  if (fs::is_directory(*home / "Documents", ec)) return *home / "Documents";
  return home;
}

std::optional<std::string> host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name) != 0) return std::nullopt;
  name[HOST_NAME_MAX] = '\0';
  return std::string(name);
}

bool create_private_directories(const fs::path& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  // Parents first, so every folder made here gets the private mode rather
  // than whatever create_directories would give under the umask.
  fs::path parent = dir.parent_path();
  // A root folder is its own parent, which ends the recursion.
  if (!parent.empty() && parent != dir && !create_private_directories(parent)) return false;
  // Another process may have made the folder since the check above; that counts as success, but a
  // plain file of that name does not.
  if (::mkdir(dir.c_str(), 0700) != 0) return errno == EEXIST && fs::is_directory(dir, ec);
  return true;
}

}  // namespace parvela::platform
