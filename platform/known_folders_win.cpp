#include "platform/known_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/private_descriptor_win.h"
#include "platform/system/known_folder_win.h"
#include "platform/system/wide_text.h"

namespace parvela::platform {

namespace {

namespace fs = std::filesystem;

// The variables that point the Linux build at other folders do the same
// here, so a test run or a portable install can keep its files elsewhere.
// They count only when they hold an absolute path.
std::optional<fs::path> absolute_env(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  if (value == nullptr || *value == L'\0') return std::nullopt;
  fs::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<fs::path> config_home() {
  if (auto dir = absolute_env(L"XDG_CONFIG_HOME")) return dir;
  return known_folder(FOLDERID_RoamingAppData);
}

std::optional<fs::path> data_home() {
  if (auto dir = absolute_env(L"XDG_DATA_HOME")) return dir;
  return known_folder(FOLDERID_LocalAppData);
}

std::optional<fs::path> documents_dir() {
  if (auto dir = absolute_env(L"XDG_DOCUMENTS_DIR")) return dir;
  if (auto dir = known_folder(FOLDERID_Documents)) return dir;
  return known_folder(FOLDERID_Profile);
}

std::optional<std::string> host_name() {
  wchar_t name[256] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return std::nullopt;
  return from_wide(std::wstring_view(name, size));
}

bool create_private_directories(const fs::path& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir && !create_private_directories(parent)) return false;
  // Without a descriptor the folder would get whatever its parent passes
  // on: refuse rather than make a folder others may read.
  const PrivateDescriptor descriptor;
  if (descriptor.get() == nullptr) return false;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  if (!::CreateDirectoryW(dir.c_str(), &attributes)) {
    return ::GetLastError() == ERROR_ALREADY_EXISTS && fs::is_directory(dir, ec);
  }
  return true;
}

}  // namespace parvela::platform
