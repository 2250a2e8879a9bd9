// Finding Edge and Chrome where their Windows installers put them, and the
// private folder of a headless print.
#include "platform/browsers.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/private_files.h"
#include "platform/system/known_folder_win.h"

namespace parvela::platform {

namespace {

namespace fs = std::filesystem;

// The program an installer registered under App Paths (the key the shell
// reads to start a program by its file name), when it is an absolute path.
std::optional<fs::path> app_path(HKEY root, const wchar_t* program) {
  const std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + program;
  DWORD size = 0;
  if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (size < sizeof(wchar_t) || size > 64 * 1024) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(std::min<std::size_t>(value.size(), size / sizeof(wchar_t)));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  // Some installers write the path in quotes.
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') value = value.substr(1, value.size() - 2);
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::vector<fs::path> known_browser_paths() {
  std::vector<fs::path> out;
  auto add = [&](std::optional<fs::path> path) {
    if (path && std::find(out.begin(), out.end(), *path) == out.end()) out.push_back(std::move(*path));
  };
  const auto x86 = known_folder(FOLDERID_ProgramFilesX86);
  const auto native = known_folder(FOLDERID_ProgramFiles);
  const auto local = known_folder(FOLDERID_LocalAppData);
  const fs::path edge = fs::path(L"Microsoft") / L"Edge" / L"Application" / L"msedge.exe";
  const fs::path chrome = fs::path(L"Google") / L"Chrome" / L"Application" / L"chrome.exe";
  // The installers' own folders first, then what they registered.
  if (x86) add(*x86 / edge);
  if (native) add(*native / edge);
  add(app_path(HKEY_LOCAL_MACHINE, L"msedge.exe"));
  if (native) add(*native / chrome);
  if (x86) add(*x86 / chrome);
  add(app_path(HKEY_LOCAL_MACHINE, L"chrome.exe"));
  // Chrome installed for one user alone.
  if (local) add(*local / chrome);
  add(app_path(HKEY_CURRENT_USER, L"chrome.exe"));
  return out;
}

std::optional<fs::path> find_browser(const std::vector<fs::path>& candidates) {
  for (const auto& candidate : candidates) {
    if (!candidate.is_absolute()) continue;
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    // Only a program file runs; Windows has no execute bit to ask about.
    std::wstring extension = candidate.extension().wstring();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; });
    if (extension != L".exe") continue;
    return candidate;
  }
  return std::nullopt;
}

std::expected<PrivateTempDir, std::string> PrivateTempDir::create(const std::string& prefix) {
  // A new folder of a name no one can guess, its access list the user's
  // alone; a folder already at the name is never reused.
  const fs::path parent = temporary_folder();
  if (parent.empty()) return std::unexpected(std::string("The temporary folder is not known"));
  auto folder = create_private_folder(parent, prefix);
  if (!folder) return std::unexpected(folder.error().message());
  return PrivateTempDir(std::move(*folder));
}

}  // namespace parvela::platform
