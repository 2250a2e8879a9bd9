// Handing links and files to the Windows shell. A mailto: link carries no
// attachment, so a new mail is opened by the caller from the link alone
// while the saved file is shown selected in Explorer.
#include "platform/desktop_handoff.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cerrno>
#include <cctype>
#include <optional>
#include <string_view>

#include "platform/system/system_error_win.h"
#include "platform/system/wide_text.h"

namespace parvela::platform {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path behind a file: URI ("file://" and the percent-encoded path, a
// leading slash before a drive letter dropped), with forward slashes
// turned into the system's.
std::optional<std::wstring> path_of_file_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%') {
      if (i + 2 >= uri.size() || hex_value(uri[i + 1]) < 0 || hex_value(uri[i + 2]) < 0) return std::nullopt;
      path.push_back(static_cast<char>(hex_value(uri[i + 1]) * 16 + hex_value(uri[i + 2])));
      i += 2;
    } else {
      path.push_back(uri[i]);
    }
  }
  if (path.size() >= 3 && path[0] == '/' && std::isalpha(static_cast<unsigned char>(path[1])) && path[2] == ':') {
    path.erase(0, 1);
  }
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return to_wide(path);
}

// COM for the calls of this thread that need it, released as it was found.
class ComScope {
 public:
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

bool is_folder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool mail_with_attachment(const std::string&, const std::string&) { return false; }

bool show_item_in_file_manager(const std::string& uri) {
  const auto path = path_of_file_uri(uri);
  if (!path) return false;
  const ComScope com;
  PIDLIST_ABSOLUTE item = ::ILCreateFromPathW(path->c_str());
  if (item == nullptr) return false;
  const HRESULT hr = ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ::ILFree(item);
  return SUCCEEDED(hr);
}

std::expected<void, Failure> open_with_desktop(const std::string& target) {
  // "Open" on a program file runs it: only links and folders are handed
  // over, never a file the shell might start.
  const bool link = starts_with_ascii_nocase(target, "mailto:") || starts_with_ascii_nocase(target, "https://") ||
                    starts_with_ascii_nocase(target, "http://");
  const auto wide = to_wide(target);
  if (!wide) return std::unexpected(Failure("the link is not valid UTF-8"));
  if (!link && !is_folder(*wide)) {
    return std::unexpected(Failure(FailureKind::kPermission, "only links and folders are opened"));
  }
  const ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = link ? L"open" : L"explore";
  info.lpFile = wide->c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) {
    const DWORD code = ::GetLastError();
    const int number = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_NO_ASSOCIATION
                           ? ENOENT
                           : (code == ERROR_ACCESS_DENIED ? EACCES : EIO);
    return std::unexpected(Failure::system(number, system_error_text(code)));
  }
  return {};
}

std::expected<void, std::string> open_in_browser(const std::string& url, std::chrono::milliseconds) {
  // The shell answers once the browser has the page or has refused it;
  // there is no opener process to wait for.
  if (!starts_with_ascii_nocase(url, "https://") && !starts_with_ascii_nocase(url, "http://"))
    return std::unexpected(std::string("ShellExecute: only web links are opened in the browser"));
  const auto wide = to_wide(url);
  if (!wide) return std::unexpected(std::string("ShellExecute: the link is not valid UTF-8"));
  const ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = wide->c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return std::unexpected("ShellExecute: " + system_error_text(::GetLastError()));
  return {};
}

}  // namespace parvela::platform
