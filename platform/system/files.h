// Files by path: opening, reading at an offset, writing, flushing and
// putting one file in the place of another, with the system's handle kept
// behind one integer type. Paths are std::filesystem paths throughout; on
// Windows they reach the system as UTF-16 (CreateFileW and its kin), so a
// name in any script opens. Failures come back as the system's error code
// (errno values on Linux, GetLastError values on Windows, both in
// std::system_category), for the caller to word.
//
// Every file opened here is shared with other programs for reading,
// writing and deleting (on Windows FILE_SHARE_READ | FILE_SHARE_WRITE |
// FILE_SHARE_DELETE), as on Linux, and is not inherited by child processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace parvela::platform {

// The system's handle of an open file: a file descriptor on Linux, the
// value of a HANDLE on Windows. Both systems use -1 for none.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// Which file a path names, whatever its name: device and inode on Linux,
// volume serial number and file index on Windows.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

enum class FileKind : std::uint8_t { kRegular, kFolder, kLink, kOther };

struct FileInfo {
  FileKind kind = FileKind::kOther;
  FileId id;
  std::uint64_t size = 0;
  // The last change of the content, in nanoseconds since 1970 (on
  // Windows in steps of 100 ns).
  std::int64_t modified_ns = 0;
  // Names the file has (hard links).
  std::uint64_t links = 1;
  // Permission bits, owner and group as Linux has them; on Windows 0666,
  // or 0444 for a read-only file, and no owner or group.
  unsigned mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// Owns an open file; closes it when it goes.
class File {
 public:
  File() = default;
  explicit File(FileHandle handle) : handle_(handle) {}
  ~File() { close(); }
  File(File&& other) noexcept : handle_(other.release()) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.release();
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  FileHandle get() const { return handle_; }
  bool is_open() const { return handle_ != kNoFile; }
  FileHandle release() {
    const FileHandle handle = handle_;
    handle_ = kNoFile;
    return handle;
  }
  // Closes the file; the error of the close itself, which on some file
  // systems is the first to tell that a write failed.
  std::error_code close();

 private:
  FileHandle handle_ = kNoFile;
};

// The error code of the system call that failed last on this thread.
std::error_code last_system_error();
// The system's codes for the conditions callers tell apart.
bool is_not_found(std::error_code code);
bool is_access_refused(std::error_code code);
bool is_already_there(std::error_code code);
// The C library's error number for the code (ENOENT, EACCES, ...), which
// the rest of the program words errors by; on Linux the code's own value.
int errno_value(std::error_code code);
// The C library's error number a failed call's code stands for, whichever
// library gave it (errno_value for the system's codes); 0 for other kinds.
inline int errno_of(std::error_code code) {
  if (code.category() == std::generic_category()) return code.value();
  if (code.category() == std::system_category()) return errno_value(code);
  return 0;
}
// The codes for what platform calls refuse themselves.
std::error_code too_many_links_error();
std::error_code no_memory_error();
std::error_code input_output_error();
// A file that changed under a reader; ESTALE on Linux.
int file_changed_error_number();

// Opens an existing file for reading. Opening never waits: a FIFO with no
// writer or a device opens at once (and is then told by its kind).
std::expected<File, std::error_code> open_for_reading(const std::filesystem::path& path);
// Opens an existing file for writing, neither creating nor truncating it.
std::expected<File, std::error_code> open_for_writing(const std::filesystem::path& path);
// Creates a new file for reading and writing with the permission bits
// `mode` (less the umask); refused when the name exists already.
std::expected<File, std::error_code> create_new_file(const std::filesystem::path& path, unsigned mode);
// Opens a folder so that what was written into it can be flushed; nothing
// where the system has no such handle (Windows: a rename written through
// needs none).
std::expected<File, std::error_code> open_folder(const std::filesystem::path& path);

std::expected<FileInfo, std::error_code> file_info(FileHandle file);
// The file at `path` without opening it; a symbolic link itself, not what
// it points to, unless `follow_links`.
std::expected<FileInfo, std::error_code> path_info(const std::filesystem::path& path, bool follow_links);

// Reads into out[0, size) from the file's current position until it is full
// or the file ends: the number of bytes read.
std::expected<std::size_t, std::error_code> read_some(FileHandle file, std::uint8_t* out, std::size_t size);
// The same from `offset`, leaving the file's position alone.
std::expected<std::size_t, std::error_code> read_at(FileHandle file, std::uint8_t* out, std::size_t size,
                                                     std::uint64_t offset);
// Writes all of `bytes` at the file's current position.
std::error_code write_all(FileHandle file, std::span<const std::uint8_t> bytes);
// Writes all of `bytes` at `offset`; `written` says how many went, also
// when the write then failed.
std::error_code write_at(FileHandle file, std::span<const std::uint8_t> bytes, std::uint64_t offset,
                         std::size_t& written);
// Makes the file `size` bytes long.
std::error_code set_file_size(FileHandle file, std::uint64_t size);
// Claims room on the disk for `size` bytes, so that a full disk fails here
// rather than halfway through a write; no error where the file system
// cannot claim room ahead.
std::error_code reserve_file_space(FileHandle file, std::uint64_t size);
// Puts what was written to the file on the disk.
std::error_code flush_file(FileHandle file);

// Sets the permission bits (ignored on Windows, where a new file takes the
// folder's access rules and ReplaceFileW keeps the replaced file's).
void set_file_mode(FileHandle file, unsigned mode);
// Gives the open file the owner and group of `original` (a change of owner
// clears the set-id bits, so the mode is set again after it). False when
// this process cannot give them. Always true on Windows, where the
// replacement keeps the replaced file's owner and access rules.
bool take_owner(FileHandle file, const FileInfo& original);
// Whether the user may not write the file at `path` described by `info`.
// Root may write any file, but a file without a single write bit was marked
// read-only on purpose, and root's save honours the mark as an editor does.
bool is_read_only(const std::filesystem::path& path, const FileInfo& info);

// Puts the file `from` in the place of `to` in one step; `to` need not
// exist. Linux: rename. Windows: ReplaceFileW over an existing file (which
// keeps its attributes and access rules), MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH otherwise. On Windows
// a file with a mapped view open cannot be replaced (the caller releases
// its mappings of it first: see mapped_files_block_replace).
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames `from` to `to`, which must not exist.
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
std::error_code remove_file(const std::filesystem::path& path);

// Whether the system refuses to replace, rename over or shorten a file
// while a view of it is mapped (Windows), so that a save must release its
// own mappings of the file first; false on Linux, where the old file lives
// on under its mapping.
bool mapped_files_block_replace();

// When this process started, on the clock file times are taken from, in
// nanoseconds since 1970.
std::int64_t process_start_ns();

// A narrow UTF-8 form of the path, for text, logs and libraries that take
// char paths. On Linux the path's own bytes.
std::string utf8_path(const std::filesystem::path& path);
// The path named by UTF-8 text; on Windows invalid UTF-8 gives the
// library's own reading of the bytes.
std::filesystem::path path_from_utf8(std::string_view utf8);

}  // namespace parvela::platform
