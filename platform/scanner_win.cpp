// Scanning through Windows Image Acquisition (platform/wia_win.cpp), the
// private folder the scans are written to, and the reading of its files.
// scanimage, SANE's program, is not looked for here.
#include "platform/scanner.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "engine/syntax/log.h"
#include "platform/private_descriptor_win.h"
#include "platform/private_files.h"
#include "platform/system/files.h"
#include "platform/wia_win.h"

namespace parvela::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScannerLog = "parvela::scanner";
constexpr std::string_view kScanimageUnavailable = "Scanning goes through WIA on this system, not scanimage.";

// The failure's number as an errno value, as the application reads it, and
// the system's words for it, as every other file error gives them.
Failure last_failure() {
  const std::error_code code(static_cast<int>(::GetLastError()), std::system_category());
  return Failure::system(errno_value(code), code.message());
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

}  // namespace

std::optional<fs::path> find_scanimage() { return std::nullopt; }

std::expected<std::string, std::string> run_scanimage(const std::vector<std::string>&, std::chrono::milliseconds) {
  return std::unexpected(std::string(kScanimageUnavailable));
}

std::expected<std::vector<SaneDevice>, std::string> list_sane_devices() {
  // A list that cannot be had, as one with no scanner, gives the stand-in
  // entry: a scan from it says what is wrong.
  auto scanners = wia_scanners(kScannerListWait);
  if (!scanners) {
    log::debug(kScannerLog, scanners.error());
    return wia_devices_or_default({});
  }
  return wia_devices_or_default(std::move(*scanners));
}

std::expected<void, std::string> scan_page(const std::string& device, std::uint32_t dpi, const fs::path& output) {
  return wia_scan_page(device, dpi, output, kScanWait);
}

std::string_view scanned_page_message() { return "Scanned 1 page via WIA."; }

std::string_view scanner_returned_no_image() {
  return "Scanner returned no image. Check that a WIA/TWAIN driver is installed.";
}

fs::path scan_folder_path() {
  // The user's temporary folder is the user's own already.
  fs::path base = temporary_folder();
  if (base.empty()) return {};
  return base / L"tamsel_scans";
}

std::expected<fs::path, Failure> private_scan_folder() {
  const fs::path dir = scan_folder_path();
  if (dir.empty()) return std::unexpected(Failure(FailureKind::kIo, "The temporary folder is not known"));
  const PrivateDescriptor descriptor;
  if (descriptor.get() == nullptr) {
    return std::unexpected(Failure(FailureKind::kPermission,
                                   fmt::format("Cannot create the scan folder {}: the user is not known", utf8_path(dir))));
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  if (!::CreateDirectoryW(dir.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    const Failure failed = last_failure();
    return std::unexpected(scan_folder_failure("create", dir, failed.os_error, failed.text));
  }
  const DWORD attrs = ::GetFileAttributesW(dir.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const Failure failed = last_failure();
    return std::unexpected(scan_folder_failure("use", dir, failed.os_error, failed.text));
  }
  // A file, or a link or junction to somewhere else, in its place.
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::unexpected(scan_folder_not_private(dir));
  }
  return dir;
}

std::expected<std::vector<std::uint8_t>, Failure> read_regular_file(const fs::path& path, bool follow_links,
                                                                    std::uint64_t max_bytes) {
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  Handle file;
  file.h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
  if (file.h == INVALID_HANDLE_VALUE) return std::unexpected(last_failure());
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return std::unexpected(Failure(FailureKind::kIo, "Not a regular file"));
  }
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > max_bytes) return std::unexpected(Failure(FailureKind::kTooLarge, "File too large"));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t have = 0;
  while (have < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - have, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file.h, bytes.data() + have, want, &got, nullptr)) return std::unexpected(last_failure());
    if (got == 0) break;
    have += got;
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace parvela::platform
