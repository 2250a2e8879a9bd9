#include "platform/private_files.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/private_descriptor_win.h"
#include "platform/system/wide_text.h"

namespace parvela::platform {

namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool close() {
    const bool ok = ::CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

std::expected<void, std::error_code> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_error());
    bytes.remove_prefix(written);
  }
  return {};
}

// Six characters of the 62 letters and digits, from the system's random
// source.
std::expected<std::wstring, std::error_code> random_suffix() {
  constexpr std::wstring_view kAlphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 6> bytes{};
  const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return std::unexpected(std::make_error_code(std::errc::io_error));
  std::wstring out;
  // 256 is not a multiple of 62: the first letters come a little more
  // often, which still leaves far more names than anyone can prepare.
  for (unsigned char b : bytes) out += kAlphabet[b % kAlphabet.size()];
  return out;
}

}  // namespace

fs::path temporary_folder() {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  return ec ? fs::path() : folder;
}

std::expected<fs::path, std::error_code> create_private_folder(const fs::path& parent, std::string_view prefix) {
  auto wide_prefix = to_wide(prefix);
  if (!wide_prefix) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const PrivateDescriptor descriptor;
  if (descriptor.get() == nullptr) return std::unexpected(std::make_error_code(std::errc::permission_denied));
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  // A name someone made first is tried again with other characters, as
  // mkdtemp does.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto suffix = random_suffix();
    if (!suffix) return std::unexpected(suffix.error());
    const fs::path folder = parent / (*wide_prefix + *suffix);
    if (::CreateDirectoryW(folder.c_str(), &attributes)) return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<void, std::error_code> write_new_private_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // CREATE_NEW refuses a file or link already there. The file takes the
  // access list of its folder.
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  auto written = write_all(file.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return written;
  if (!file.close()) return std::unexpected(last_error());
  return {};
}

std::expected<void, AppendError> append_private_file(const fs::path& path, std::string_view bytes) {
  // With the right to append alone, every write goes to the end of the
  // file as one piece, whoever else writes to it; others may read and
  // append meanwhile.
  Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::unexpected(AppendError{true, last_error()});
  if (auto written = write_all(file.get(), bytes); !written)
    return std::unexpected(AppendError{false, written.error()});
  return {};
}

}  // namespace parvela::platform
