/*
 * Carries out the file operations with Linux system calls on plain descriptors. The open functions
 * pass their result through opened(), which hands the descriptor to a File that closes it, and
 * both stat paths end in info_of(). Most failures are taken from errno straight after the failing
 * call, so no other library call may come between the two. Reads and writes loop because the
 * kernel may move fewer bytes than asked.
 */
#include "platform/system/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace parvela::platform {

namespace {

std::error_code code_of(int value) { return std::error_code(value, std::system_category()); }

int fd_of(FileHandle file) { return static_cast<int>(file); }

// Takes the result of open directly, since a negative one makes it read errno, which any call in
// between could overwrite.
std::expected<File, std::error_code> opened(int fd) {
  if (fd < 0) return std::unexpected(last_system_error());
  return File(fd);
}

FileKind kind_of(::mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.kind = kind_of(st.st_mode);
  info.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  // A negative st_size would turn into a huge number when cast to unsigned, so it counts as 0.
  info.size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  // Widened to 64 bits before the multiplication; 2 s and 5 ns give 2000000005.
  info.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.links = static_cast<std::uint64_t>(st.st_nlink);
  // Keeps the set-id and sticky bits along with the nine permission bits and drops the file type:
  // 0100644 becomes 0644.
  info.mode = static_cast<unsigned>(st.st_mode & 07777);
  info.owner = st.st_uid;
  info.group = st.st_gid;
  return info;
}

// Temporary files whose last change predates this process belong to a
// write that can no longer finish. File times come from the coarse clock;
// reading the fine one here could put a file written just after start
// before it.
const std::int64_t kProcessStartNs = [] {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}();

}  // namespace

std::error_code File::close() {
  if (handle_ == kNoFile) return {};
  // The handle is given up before the close, so a failed close is not tried again by the
  // destructor. Linux frees the descriptor even when close reports an error, and a second close
  // could hit a file another thread has just opened under that number.
  const int fd = fd_of(release());
  if (::close(fd) != 0) return last_system_error();
  return {};
}

std::error_code last_system_error() { return code_of(errno); }
bool is_not_found(std::error_code code) { return code.value() == ENOENT; }
bool is_access_refused(std::error_code code) { return code.value() == EACCES || code.value() == EPERM; }
bool is_already_there(std::error_code code) { return code.value() == EEXIST; }
int errno_value(std::error_code code) { return code.value(); }
std::error_code too_many_links_error() { return code_of(ELOOP); }
std::error_code no_memory_error() { return code_of(ENOMEM); }
std::error_code input_output_error() { return code_of(EIO); }
int file_changed_error_number() { return ESTALE; }

std::expected<File, std::error_code> open_for_reading(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  return opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

std::expected<File, std::error_code> open_for_writing(const std::filesystem::path& path) {
  // With O_NONBLOCK, a FIFO that has no reader fails at once with ENXIO instead of waiting for
  // one.
  return opened(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

std::expected<File, std::error_code> create_new_file(const std::filesystem::path& path, unsigned mode) {
  // O_EXCL makes the check for the name and the creation one step, so two processes cannot both
  // create it; a symbolic link at that name is refused too, even a dangling one.
  return opened(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<::mode_t>(mode)));
}

std::expected<File, std::error_code> open_folder(const std::filesystem::path& path) {
  return opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::expected<FileInfo, std::error_code> file_info(FileHandle file) {
  struct stat st {};
  if (::fstat(fd_of(file), &st) != 0) return std::unexpected(last_system_error());
  return info_of(st);
}

std::expected<FileInfo, std::error_code> path_info(const std::filesystem::path& path, bool follow_links) {
  struct stat st {};
  const int got = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (got != 0) return std::unexpected(last_system_error());
  return info_of(st);
}

std::expected<std::size_t, std::error_code> read_some(FileHandle file, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd_of(file), out + done, size - done);
    if (n < 0) {
      // A signal arrived before any byte was moved; the same request is simply made again.
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    // End of file is no error: the caller sees it as a count smaller than size.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<std::size_t, std::error_code> read_at(FileHandle file, std::uint8_t* out, std::size_t size,
                                                     std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    // Both the buffer and the file offset advance by what has arrived: after 100 bytes of a read
    // at 4096, the next one starts at 4196.
    const ssize_t n = ::pread(fd_of(file), out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::error_code write_all(FileHandle file, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_of(file), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    // A short write is not a failure; the loop goes on with the bytes that remain.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code write_at(FileHandle file, std::span<const std::uint8_t> bytes, std::uint64_t offset,
                         std::size_t& done) {
  // Reset first and then raised after each successful pwrite, so the count is right on every
  // return, including an error halfway.
  done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_of(file), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_system_error();
    // Without this a write that moves nothing would repeat forever with the same arguments.
    if (n == 0) return code_of(EIO);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code set_file_size(FileHandle file, std::uint64_t size) {
  if (::ftruncate(fd_of(file), static_cast<off_t>(size)) != 0) return last_system_error();
  return {};
}

std::error_code reserve_file_space(FileHandle file, std::uint64_t size) {
  // posix_fallocate returns its error number and does not set errno, so the result itself is
  // turned into the code. It also lengthens a file shorter than size. A size of 0 gives EINVAL,
  // which passes as success here.
  const int claimed = ::posix_fallocate(fd_of(file), 0, static_cast<off_t>(size));
  if (claimed != 0 && claimed != EOPNOTSUPP && claimed != EINVAL) return code_of(claimed);
  return {};
}

std::error_code flush_file(FileHandle file) {
  if (::fsync(fd_of(file)) != 0) return last_system_error();
  return {};
}

void set_file_mode(FileHandle file, unsigned mode) { ::fchmod(fd_of(file), static_cast<::mode_t>(mode)); }

bool take_owner(FileHandle file, const FileInfo& original) {
  struct stat st {};
  if (::fstat(fd_of(file), &st) != 0) return false;
  // With the owner already right there is no fchown, so the file's mode is left as it is.
  if (st.st_uid == original.owner && st.st_gid == original.group) return true;
  if (::fchown(fd_of(file), original.owner, original.group) != 0) return false;
  ::fchmod(fd_of(file), static_cast<::mode_t>(original.mode));
  return true;
}

bool is_read_only(const std::filesystem::path& path, const FileInfo& info) {
  // An access check for root succeeds whatever the write bits say, so the mode decides instead:
  // 0444 is read-only, 0644 is not.
  if (::geteuid() == 0) return (info.mode & 0222) == 0;
  // AT_EACCESS asks for the effective user, the one that opening the file would be judged by; the
  // default is the real user. Failures other than a refusal, such as a missing file, return false.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM);
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Anyone opening the target name sees either the old file or the new one. Both paths must be on
  // one file system, or rename fails with EXDEV.
  if (::rename(from.c_str(), to.c_str()) != 0) return last_system_error();
  return {};
}

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return replace_file(from, to);
}

std::error_code remove_file(const std::filesystem::path& path) {
  // Only the name goes: descriptors already open keep working, and a symbolic link is removed
  // itself, not its target.
  if (::unlink(path.c_str()) != 0) return last_system_error();
  return {};
}

bool mapped_files_block_replace() { return false; }

std::int64_t process_start_ns() { return kProcessStartNs; }

std::string utf8_path(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(utf8); }

}  // namespace parvela::platform
