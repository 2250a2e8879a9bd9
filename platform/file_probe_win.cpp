#include "platform/file_probe.h"

#include <windows.h>

#include <string>

namespace parvela::platform {

std::expected<FileProbe, std::error_code> probe_file(const std::filesystem::path& path) {
  auto last_error = [] { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); };
  // A folder opens too (it is then no regular file), as it does for
  // reading on Linux; others may go on reading, writing and deleting.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  FileProbe probe;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(file, &info) != 0;
  const std::error_code why = known ? std::error_code() : last_error();
  if (known) {
    probe.regular = ::GetFileType(file) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    probe.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  ::CloseHandle(file);
  if (!known) return std::unexpected(why);
  return probe;
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  auto last_error = [] { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); };
  // Others may append meanwhile (the audit log is shared by every running
  // program); what was there when a read reached the end is what is read.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  std::string text;
  char buffer[65536];
  std::error_code why;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      why = last_error();
      break;
    }
    if (n == 0) break;
    text.append(buffer, n);
  }
  ::CloseHandle(file);
  if (why) return std::unexpected(why);
  return text;
}

}  // namespace parvela::platform
