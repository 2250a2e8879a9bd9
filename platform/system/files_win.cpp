#include "platform/system/files.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/system/wide_text.h"

namespace parvela::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Seconds from 1601, where Windows counts file times, to 1970.
constexpr std::int64_t kEpochDifference = 11'644'473'600;
// The most one ReadFile or WriteFile call moves (its count is 32 bits).
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

std::error_code code_of(DWORD value) { return std::error_code(static_cast<int>(value), std::system_category()); }

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle value_of(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// Paths hold UTF-16 already on Windows; the system sees them as they are.
const wchar_t* wide(const std::filesystem::path& path) { return path.c_str(); }

std::expected<File, std::error_code> create(const std::filesystem::path& path, DWORD access, DWORD disposition,
                                            DWORD flags) {
  SECURITY_ATTRIBUTES no_inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  HANDLE handle = ::CreateFileW(wide(path), access, kShareAll, &no_inherit, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
  return File(value_of(handle));
}

std::int64_t unix_ns(const FILETIME& time) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  return (ticks - kEpochDifference * 10'000'000) * 100;
}

// Only a symbolic link or a mount point stands for another file: other
// reparse points (compressed, deduplicated or cloud files) are the file.
bool is_link(HANDLE handle, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

FileKind kind_of(HANDLE handle, DWORD attributes) {
  if (is_link(handle, attributes)) return FileKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kFolder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::kOther;
  return FileKind::kRegular;
}

unsigned mode_of(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u; }

// Temporary files whose last change predates this process belong to a
// write that can no longer finish.
const std::int64_t kProcessStartNs = [] {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return unix_ns(now);
}();

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

}  // namespace

std::error_code File::close() {
  if (handle_ == kNoFile) return {};
  if (!::CloseHandle(handle_of(release()))) return last_system_error();
  return {};
}

std::error_code last_system_error() { return code_of(::GetLastError()); }
bool is_not_found(std::error_code code) {
  return code.value() == ERROR_FILE_NOT_FOUND || code.value() == ERROR_PATH_NOT_FOUND;
}
bool is_access_refused(std::error_code code) {
  return code.value() == ERROR_ACCESS_DENIED || code.value() == ERROR_SHARING_VIOLATION;
}
bool is_already_there(std::error_code code) {
  return code.value() == ERROR_FILE_EXISTS || code.value() == ERROR_ALREADY_EXISTS;
}
int errno_value(std::error_code code) {
  switch (code.value()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return EIO;
  }
}
std::error_code too_many_links_error() { return code_of(ERROR_CANT_RESOLVE_FILENAME); }
std::error_code no_memory_error() { return code_of(ERROR_NOT_ENOUGH_MEMORY); }
std::error_code input_output_error() { return code_of(ERROR_READ_FAULT); }
// The C library here has no ESTALE; Linux's number stands in, so that a
// changed file is told by the same number on both systems.
int file_changed_error_number() { return 116; }

std::expected<File, std::error_code> open_for_reading(const std::filesystem::path& path) {
  // FILE_FLAG_BACKUP_SEMANTICS opens folders too, which are then told by
  // their kind as on Linux.
  return create(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS);
}

std::expected<File, std::error_code> open_for_writing(const std::filesystem::path& path) {
  return create(path, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

std::expected<File, std::error_code> create_new_file(const std::filesystem::path& path, unsigned) {
  return create(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
}

std::expected<File, std::error_code> open_folder(const std::filesystem::path&) {
  // A rename with MOVEFILE_WRITE_THROUGH is on the disk when it returns;
  // there is no folder to flush.
  return std::unexpected(code_of(ERROR_NOT_SUPPORTED));
}

std::expected<FileInfo, std::error_code> file_info(FileHandle file) {
  BY_HANDLE_FILE_INFORMATION got{};
  if (!::GetFileInformationByHandle(handle_of(file), &got)) {
    // Pipes and devices have no such information: they are no regular file.
    if (::GetFileType(handle_of(file)) != FILE_TYPE_DISK) return FileInfo{};
    return std::unexpected(last_system_error());
  }
  FileInfo info;
  info.kind = ::GetFileType(handle_of(file)) == FILE_TYPE_DISK ? kind_of(handle_of(file), got.dwFileAttributes)
                                                                  : FileKind::kOther;
  info.id = {got.dwVolumeSerialNumber, (std::uint64_t{got.nFileIndexHigh} << 32) | got.nFileIndexLow};
  info.size = (std::uint64_t{got.nFileSizeHigh} << 32) | got.nFileSizeLow;
  info.modified_ns = unix_ns(got.ftLastWriteTime);
  info.links = got.nNumberOfLinks;
  info.mode = mode_of(got.dwFileAttributes);
  return info;
}

std::expected<FileInfo, std::error_code> path_info(const std::filesystem::path& path, bool follow_links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Asking for no access reads the attributes of a file others hold open
  // in any way.
  SECURITY_ATTRIBUTES no_inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  HANDLE handle = ::CreateFileW(wide(path), 0, kShareAll, &no_inherit, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
  File held(value_of(handle));
  return file_info(held.get());
}

std::expected<std::size_t, std::error_code> read_some(FileHandle file, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min(size - done, kMaxTransfer));
    if (!::ReadFile(handle_of(file), out + done, want, &got, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) break;
      return std::unexpected(last_system_error());
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::expected<std::size_t, std::error_code> read_at(FileHandle file, std::uint8_t* out, std::size_t size,
                                                     std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    DWORD got = 0;
    OVERLAPPED where = at_offset(offset + done);
    const auto want = static_cast<DWORD>(std::min(size - done, kMaxTransfer));
    // With an offset in OVERLAPPED, a handle opened for synchronous use
    // reads there and waits for it, as pread does. Its position moves,
    // which no caller of read_at relies on.
    if (!::ReadFile(handle_of(file), out + done, want, &got, &where)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return std::unexpected(last_system_error());
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::error_code write_all(FileHandle file, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size() - done, kMaxTransfer));
    if (!::WriteFile(handle_of(file), bytes.data() + done, want, &put, nullptr)) return last_system_error();
    if (put == 0) return input_output_error();
    done += put;
  }
  return {};
}

std::error_code write_at(FileHandle file, std::span<const std::uint8_t> bytes, std::uint64_t offset,
                         std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    OVERLAPPED where = at_offset(offset + done);
    const auto want = static_cast<DWORD>(std::min(bytes.size() - done, kMaxTransfer));
    if (!::WriteFile(handle_of(file), bytes.data() + done, want, &put, &where)) return last_system_error();
    if (put == 0) return input_output_error();
    done += put;
  }
  return {};
}

std::error_code set_file_size(FileHandle file, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  // Refused with ERROR_USER_MAPPED_FILE while a view of the file is mapped.
  if (!::SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end)) return last_system_error();
  return {};
}

std::error_code reserve_file_space(FileHandle file, std::uint64_t size) {
  FILE_ALLOCATION_INFO room{};
  room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(handle_of(file), FileAllocationInfo, &room, sizeof room)) {
    const DWORD code = ::GetLastError();
    // File systems (and Wine) that cannot claim room ahead say so in
    // several ways; the write then finds a full disk itself.
    if (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_CALL_NOT_IMPLEMENTED ||
        code == ERROR_INVALID_FUNCTION)
      return {};
    return code_of(code);
  }
  return {};
}

std::error_code flush_file(FileHandle file) {
  if (!::FlushFileBuffers(handle_of(file))) return last_system_error();
  return {};
}

void set_file_mode(FileHandle, unsigned) {}

bool take_owner(FileHandle, const FileInfo&) { return true; }

bool is_read_only(const std::filesystem::path& path, const FileInfo& info) {
  if ((info.mode & 0222) == 0) return true;
  SECURITY_ATTRIBUTES no_inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  HANDLE handle = ::CreateFileW(wide(path), GENERIC_WRITE, kShareAll, &no_inherit, OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
    return false;
  }
  return ::GetLastError() == ERROR_ACCESS_DENIED;
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // ReplaceFileW keeps the replaced file's attributes, access rules and
  // creation time, as a rename on Linux keeps what the new file was given.
  if (::ReplaceFileW(wide(to), wide(from), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) return {};
  const DWORD code = ::GetLastError();
  // Nothing to replace yet: a plain rename, written through.
  if (code != ERROR_FILE_NOT_FOUND) return code_of(code);
  if (::MoveFileExW(wide(from), wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  return last_system_error();
}

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(wide(from), wide(to), MOVEFILE_WRITE_THROUGH)) return {};
  return last_system_error();
}

std::error_code remove_file(const std::filesystem::path& path) {
  if (::DeleteFileW(wide(path))) return {};
  return last_system_error();
}

bool mapped_files_block_replace() { return true; }

std::int64_t process_start_ns() { return kProcessStartNs; }

std::string utf8_path(const std::filesystem::path& path) {
  // A path from the system that is not valid UTF-16 (an unpaired
  // surrogate) has no UTF-8 form; the library's own conversion stands in.
  if (auto text = from_wide(path.native())) return *std::move(text);
  return path.string();
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
  if (auto text = to_wide(utf8)) return std::filesystem::path(*std::move(text));
  return std::filesystem::path(utf8);
}

}  // namespace parvela::platform
