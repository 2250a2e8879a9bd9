#include "engine/syntax/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine/syntax/log.h"

namespace parvela::engine {

namespace {

constexpr std::string_view kFilesLog = "parvela::engine::files";

void log_transfer(const char* verb, const std::filesystem::path& path, std::size_t size) {
  if (log::enabled(kFilesLog, log::Level::Debug)) {
    log::debug(kFilesLog, fmt::format("{} {} ({} bytes)", verb, path.string(), size));
  }
}

constexpr int kTempNameAttempts = 16;
constexpr std::size_t kTempSuffixLength = 10;
constexpr std::string_view kTempMarker = ".tmp-";

// Temporary files whose last change predates this process belong to a
// write that can no longer finish. File times come from the coarse clock;
// reading the fine one here could put a file written just after start
// before it.
const struct timespec kProcessStart = [] {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}();

class FileErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "parvela-file"; }
  std::string message(int) const override { return "Not a regular file"; }
};

PdfError errno_error(const std::string& what, const std::filesystem::path& path) {
  const int code = errno;
  PdfError error = PdfError::io(what + " " + path.string() + ": " + std::strerror(code));
  error.os_error = code;
  return error;
}

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string random_suffix() {
  std::random_device device;
  std::mt19937_64 rng{(std::uint64_t{device()} << 32) | device()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (std::size_t i = 0; i < kTempSuffixLength; ++i) s.push_back(kChars[rng() % (sizeof kChars - 1)]);
  return s;
}

std::string temp_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + std::string(kTempMarker);
}

bool is_temp_suffix(std::string_view s) {
  return s.size() == kTempSuffixLength &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool before_process_start(const struct timespec& t) {
  return t.tv_sec < kProcessStart.tv_sec || (t.tv_sec == kProcessStart.tv_sec && t.tv_nsec < kProcessStart.tv_nsec);
}

// Reads into out[from, out.size()) until it is full or the file ends; the
// number of bytes now in `out`, or -1 with errno set.
std::int64_t read_into(int fd, std::uint8_t* out, std::size_t size, std::size_t from) {
  std::size_t done = from;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

// Reads a file of `size` bytes into `buffer` (room for size + 1), the head
// checked first when `options` asks; the number of bytes read. The byte
// past `size` tells that the file grew while it was read.
Result<std::size_t> read_whole(int fd, std::uint8_t* buffer, std::size_t size, const ReadOptions& options,
                               const std::filesystem::path& path) {
  std::size_t have = 0;
  if (options.check_head) {
    std::int64_t n = read_into(fd, buffer, std::min<std::size_t>(options.head_bytes, size), 0);
    if (n < 0) return std::unexpected(errno_error("cannot read", path));
    have = static_cast<std::size_t>(n);
    if (auto head = options.check_head(ByteSpan(buffer, have)); !head) return std::unexpected(std::move(head).error());
  }
  std::int64_t n = read_into(fd, buffer, size + 1, have);
  if (n < 0) return std::unexpected(errno_error("cannot read", path));
  if (static_cast<std::uint64_t>(n) > size) {
    return std::unexpected(PdfError::io("cannot read " + path.string() + ": the file grew while it was read"));
  }
  return static_cast<std::size_t>(n);
}

}  // namespace

std::error_code not_regular_file_error() {
  static const FileErrorCategory category;
  return std::error_code(1, category);
}

Result<Bytes> read_file(const std::filesystem::path& path, const ReadOptions& options) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(errno_error("cannot open", path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_error("cannot read", path));
  if (!S_ISREG(st.st_mode)) return std::unexpected(PdfError::io("Not a regular file: " + path.string()));
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (size > options.max_bytes) {
    return std::unexpected(PdfError::io("File too large: " + path.string() + " has " + std::to_string(size) +
                                        " bytes, the limit is " + std::to_string(options.max_bytes)));
  }
  // One byte past the size the file had tells that it grew while read.
  Bytes out(static_cast<std::size_t>(size) + 1);
  PV_TRY(n, read_whole(fd.get(), out.data(), static_cast<std::size_t>(size), options, path));
  out.resize(n);
  log_transfer("read", path, out.size());
  return out;
}

Result<SharedBytes> read_file_shared(const std::filesystem::path& path, const ReadOptions& options) {
  FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(errno_error("cannot open", path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_error("cannot read", path));
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (!S_ISREG(st.st_mode) || size > options.max_bytes) {
    // read_file gives these files their usual errors.
    auto bytes = read_file(path, options);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    auto owned = std::make_shared<const Bytes>(std::move(*bytes));
    ByteSpan view = *owned;
    return SharedBytes{std::move(owned), view};
  }
  if (size < kMapFileBytes) {
    // read_file's steps into a buffer that is not cleared first: every byte
    // of it is read over.
    const auto capacity = static_cast<std::size_t>(size) + 1;
    auto buffer = std::make_shared_for_overwrite<std::uint8_t[]>(capacity);
    PV_TRY(n, read_whole(fd.get(), buffer.get(), static_cast<std::size_t>(size), options, path));
    const ByteSpan view(buffer.get(), n);
    log_transfer("read", path, view.size());
    return SharedBytes{std::move(buffer), view};
  }
  PV_TRY(mapped, map_source_file(fd.release(), size, path));
  if (options.check_head) {
    const ByteSpan head = mapped.bytes.first(std::min<std::size_t>(options.head_bytes, mapped.bytes.size()));
    if (auto checked = options.check_head(head); !checked) return std::unexpected(std::move(checked).error());
  }
  log_transfer("mapped", path, mapped.bytes.size());
  return mapped;
}

std::expected<std::filesystem::path, std::error_code> resolve_write_target(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(current, ec);
    if (ec) return std::unexpected(ec);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::unexpected(std::error_code(ELOOP, std::system_category()));
}

std::size_t remove_stale_temporaries(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string prefix = temp_prefix(path);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  std::size_t removed = 0;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !is_temp_suffix(std::string_view(name).substr(prefix.size()))) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!before_process_start(st.st_mtim)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

namespace {

// Reads up to `size` bytes at `offset`; the number read, or -1 with errno.
std::int64_t pread_all(int fd, std::uint8_t* out, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

// FNV-1a: a change detector, not a defence against someone who wants a
// match; that someone could as well wait for our save.
std::uint64_t fold_digest(std::uint64_t digest, ByteSpan bytes) {
  for (std::uint8_t b : bytes) digest = (digest ^ b) * 0x100000001b3ull;
  return digest;
}

constexpr std::uint64_t kDigestSeed = 0xcbf29ce484222325ull;

std::uint64_t edges_digest(ByteSpan content) {
  const std::size_t edge = std::min(content.size(), kIdentityEdgeBytes);
  return fold_digest(fold_digest(kDigestSeed, content.first(edge)), content.last(edge));
}

FileIdentity identity_of_stat(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  id.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return id;
}

// The identity of an open file, its edges read from the descriptor.
std::expected<FileIdentity, std::error_code> identity_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  FileIdentity id = identity_of_stat(st);
  const std::size_t edge = static_cast<std::size_t>(std::min<std::uint64_t>(id.size, kIdentityEdgeBytes));
  std::vector<std::uint8_t> head(edge), tail(edge);
  if (pread_all(fd, head.data(), edge, 0) < 0 ||
      pread_all(fd, tail.data(), edge, static_cast<off_t>(id.size - edge)) < 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  id.edges = fold_digest(fold_digest(kDigestSeed, head), tail);
  return id;
}

}  // namespace

Result<FileIdentity> file_identity(const std::filesystem::path& path) {
  FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(errno_error("cannot open", path));
  auto id = identity_of_fd(fd.get());
  if (!id) {
    errno = id.error().value();
    return std::unexpected(errno_error("cannot read", path));
  }
  return *id;
}

Result<FileIdentity> file_identity(const std::filesystem::path& path, ByteSpan content) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno_error("cannot read", path));
  FileIdentity id = identity_of_stat(st);
  id.edges = edges_digest(content);
  return id;
}

namespace {

struct WriteFailure {
  WriteFailure(const char* w, std::error_code c, ReplaceRefusal r = ReplaceRefusal::kNone, std::string d = {})
      : what(w), code(c), refusal(r), detail(std::move(d)) {}
  const char* what;
  std::error_code code;
  ReplaceRefusal refusal = ReplaceRefusal::kNone;
  // What the text names in place of the path written: the folder.
  std::filesystem::path where;
  // The text in place of the code's.
  std::string detail;
};

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

bool refused_access(int code) { return code == EACCES || code == EPERM; }

// The target as it is before the write, when it exists. Refuses to put a
// regular file in the place of a device, FIFO, socket or folder: renaming
// over /dev/null or a FIFO would replace it.
std::expected<std::optional<struct stat>, WriteFailure> inspect_target(const std::filesystem::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<struct stat>{};
    return std::unexpected(WriteFailure{"cannot write", last_error()});
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(WriteFailure{"cannot replace", not_regular_file_error()});
  return st;
}

// Whether the user may not write the existing file. Root may write any
// file, but a file without a single write bit was marked read-only on
// purpose, and root's save honours the mark as an editor does.
bool is_read_only(const std::filesystem::path& target, const struct stat& st) {
  if (::geteuid() == 0) return (st.st_mode & 0222) == 0;
  return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && refused_access(errno);
}

// Whether the file at `target` is still the one `expect` describes; a file
// that is gone counts as unchanged, there being nothing to overwrite.
std::optional<WriteFailure> check_unchanged(const std::filesystem::path& target, const FileIdentity& expect) {
  FdGuard fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return WriteFailure{"cannot write", last_error()};
  }
  auto now = identity_of_fd(fd.get());
  if (!now) return WriteFailure{"cannot write", now.error()};
  if (*now == expect) return std::nullopt;
  return WriteFailure{"cannot replace", std::make_error_code(std::errc::operation_canceled),
                      ReplaceRefusal::kChangedOnDisk,
                      "the file was changed by another program since it was opened"};
}

// A crash right after the rename could otherwise lose the new name.
void sync_folder(const std::filesystem::path& dir) {
  FdGuard fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

WriteFailure io_failure(const char* what, int code) {
  WriteFailure failure{what, std::error_code(code, std::system_category())};
  // The limit is the process's (ulimit -f), not the disk's: say so.
  if (code == EFBIG) failure.detail = "File too large: over the file size limit set for this program";
  return failure;
}

std::optional<WriteFailure> write_all(int fd, ByteSpan bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure("cannot write", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::optional<WriteFailure> flush_file(int fd) {
  if (::fsync(fd) != 0) return io_failure("cannot flush", errno);
  return std::nullopt;
}

// Removes the temporary file on every way out but the one that keeps it.
class TempFile {
 public:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }
  int close() { return ::close(fd_.release()); }
  // The file is no longer ours to remove: renamed, or kept on purpose.
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
  FdGuard fd_;
};

std::expected<std::unique_ptr<TempFile>, WriteFailure> create_temp(const std::filesystem::path& target,
                                                                   const std::filesystem::path& dir, ::mode_t mode) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::filesystem::path temp = dir / (temp_prefix(target) + random_suffix());
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::make_unique<TempFile>(std::move(temp), fd);
    if (errno != EEXIST) return std::unexpected(io_failure("cannot write", errno));
  }
  return std::unexpected(io_failure("cannot write", EEXIST));
}

// Gives the temporary file the owner and group of the file it replaces; a
// change of owner clears the set-id bits, so the mode is set again after it.
// False when this process cannot give them.
bool take_owner(int fd, const struct stat& original) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_uid == original.st_uid && st.st_gid == original.st_gid) return true;
  if (::fchown(fd, original.st_uid, original.st_gid) != 0) return false;
  ::fchmod(fd, original.st_mode & 07777);
  return true;
}

// The original was overwritten in part: the temporary file, the only
// complete copy, stays, under a name that the clean-up of interrupted
// writes does not take for one of its own.
void keep_complete_copy(const std::filesystem::path& target, TempFile& temp, WriteFailure& failure) {
  std::filesystem::path kept = temp.path();
  const std::filesystem::path named = target.parent_path() / (target.filename().string() + ".complete-" + random_suffix());
  if (::rename(temp.path().c_str(), named.c_str()) == 0) kept = named;
  failure.detail = failure.code.message() + "; the file is incomplete, its complete new content is in " + kept.string();
  temp.keep();
}

// Copies the complete temporary file into the original, which keeps its
// inode and with it its links, owner, group and mode. Room for the new size
// is claimed first, so that a full disk or a size limit fails before a byte
// of the original is overwritten. A failure after that leaves the original
// incomplete; the temporary file then stays, named in the error, since it
// holds the only complete copy.
std::optional<WriteFailure> copy_into_original(const std::filesystem::path& target, const struct stat& original,
                                               TempFile& temp, std::uint64_t size) {
  // Whatever this process maps of the file must not see it change; its
  // lease goes first, or our own open for writing would break it.
  if (!detach_file_mappings(original)) return io_failure("cannot write", ENOMEM);
  FdGuard out(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (out.get() < 0) return io_failure("cannot write", errno);
  struct stat st {};
  if (::fstat(out.get(), &st) != 0) return io_failure("cannot write", errno);
  if (st.st_dev != original.st_dev || st.st_ino != original.st_ino)
    return WriteFailure{"cannot replace", std::make_error_code(std::errc::operation_canceled),
                        ReplaceRefusal::kChangedOnDisk, "the file was replaced while it was being saved"};
  // Room claimed for a write that then fails before its first byte is
  // given back: the original keeps its length as well as its bytes.
  const auto restore_length = [&] { [[maybe_unused]] const int cut = ::ftruncate(out.get(), st.st_size); };
  if (size > static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0))) {
    const int claimed = ::posix_fallocate(out.get(), 0, static_cast<off_t>(size));
    if (claimed != 0 && claimed != EOPNOTSUPP && claimed != EINVAL) {
      restore_length();
      return io_failure("cannot write", claimed);
    }
  }
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  std::uint64_t done = 0;
  std::optional<WriteFailure> failed;
  while (!failed && done < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    const std::int64_t got = pread_all(temp.fd(), buffer.data(), want, static_cast<off_t>(done));
    if (got != static_cast<std::int64_t>(want)) {
      failed = io_failure("cannot read", got < 0 ? errno : EIO);
      break;
    }
    std::size_t put = 0;
    while (put < want) {
      ssize_t n = ::pwrite(out.get(), buffer.data() + put, want - put, static_cast<off_t>(done + put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = io_failure("cannot write", n < 0 ? errno : EIO);
        break;
      }
      put += static_cast<std::size_t>(n);
    }
    done += put;
  }
  if (!failed && ::ftruncate(out.get(), static_cast<off_t>(size)) != 0) failed = io_failure("cannot write", errno);
  if (!failed) failed = flush_file(out.get());
  if (!failed && ::close(out.release()) != 0) failed = io_failure("cannot write", errno);
  if (failed && done > 0) keep_complete_copy(target, temp, *failed);
  if (failed && done == 0 && out.get() >= 0) restore_length();
  return failed;
}

// Writes the temporary file's content into the descriptor.
using FillFile = std::function<std::optional<WriteFailure>(int fd)>;

// The refusals of a write to an existing file, when the temporary file
// could not be made or before it is filled. A writable file in a folder
// that cannot be written is the folder's fault, and the text says so.
WriteFailure temp_failure(WriteFailure failure, const std::filesystem::path& target,
                          const std::optional<struct stat>& original, const std::filesystem::path& dir) {
  if (original && refused_access(failure.code.value()) && !is_read_only(target, *original)) {
    failure.what = "cannot write in the folder";
    failure.where = dir;
  }
  return failure;
}

WriteFailure read_only_failure() {
  return WriteFailure{"cannot replace", std::error_code(EACCES, std::system_category()), ReplaceRefusal::kReadOnly,
                      "the file is read-only"};
}

// Puts the complete temporary file in the place of the target: renamed over
// it, or, where the rename would lose the original's links, owner or group,
// copied into it.
std::optional<WriteFailure> put_in_place(TempFile& temp, const std::filesystem::path& target,
                                         const std::optional<struct stat>& original, bool keep_owner,
                                         std::uint64_t size) {
  const bool in_place = original && keep_owner && (original->st_nlink > 1 || !take_owner(temp.fd(), *original));
  if (in_place) {
    if (auto failed = copy_into_original(target, *original, temp, size)) return failed;
    return std::nullopt;
  }
  if (temp.close() != 0) return io_failure("cannot write", errno);
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return io_failure("cannot replace", errno);
  temp.keep();
  return std::nullopt;
}

// Shared by every form: `mode` empty keeps the permissions, owner, group and
// links of the file being replaced. The identity of the file written.
std::expected<FileIdentity, WriteFailure> write_atomic(const std::filesystem::path& path, const FillFile& fill,
                                                       std::optional<std::filesystem::perms> mode,
                                                       const ReplaceOptions& options) {
  auto resolved = resolve_write_target(path);
  if (!resolved) return std::unexpected(WriteFailure{"cannot write", resolved.error()});
  const std::filesystem::path& target = *resolved;
  auto original = inspect_target(target);
  if (!original) return std::unexpected(original.error());
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  if (*original && options.expect) {
    if (auto changed = check_unchanged(target, *options.expect)) return std::unexpected(*changed);
  }
  remove_stale_temporaries(target);

  const ::mode_t create_mode = mode ? static_cast<::mode_t>(*mode) : 0644;
  auto made = create_temp(target, dir, create_mode);
  if (!made) return std::unexpected(temp_failure(made.error(), target, *original, dir));
  TempFile& temp = **made;
  if (*original && is_read_only(target, **original)) return std::unexpected(read_only_failure());

  // The umask may have taken bits away: set exactly what was asked, or what
  // the replaced file had.
  if (mode) {
    ::fchmod(temp.fd(), create_mode);
  } else if (*original) {
    ::fchmod(temp.fd(), (*original)->st_mode & 07777);
  }

  if (auto failed = fill(temp.fd())) return std::unexpected(*failed);
  if (auto failed = flush_file(temp.fd())) return std::unexpected(*failed);
  auto written = identity_of_fd(temp.fd());
  if (!written) return std::unexpected(WriteFailure{"cannot write", written.error()});
  if (*original && options.expect) {
    if (auto changed = check_unchanged(target, *options.expect)) return std::unexpected(*changed);
  }
  if (auto failed = put_in_place(temp, target, *original, !mode, written->size)) return std::unexpected(*failed);
  sync_folder(dir);
  // Copied into the original, the file is the original's inode, with the
  // time of the copy.
  if (auto now = file_identity(target); now && now->inode != written->inode) return *now;
  return *written;
}

PdfError write_error(const std::filesystem::path& path, const WriteFailure& failure) {
  const std::filesystem::path& named = failure.where.empty() ? path : failure.where;
  const std::string reason = failure.detail.empty() ? failure.code.message() : failure.detail;
  PdfError error = PdfError::io(std::string(failure.what) + " " + named.string() + ": " + reason);
  if (failure.code.category() == std::generic_category() || failure.code.category() == std::system_category())
    error.os_error = failure.code.value();
  return error;
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, ByteSpan bytes) {
  auto written = write_atomic(path, [bytes](int fd) { return write_all(fd, bytes); }, std::nullopt, {});
  if (written) {
    log_transfer("wrote", path, bytes.size());
    return {};
  }
  return std::unexpected(write_error(path, written.error()));
}

std::expected<FileIdentity, ReplaceError> replace_file_streamed(
    const std::filesystem::path& path, const std::function<Result<void>(const ByteSink&)>& produce,
    const ReplaceOptions& options) {
  std::optional<PdfError> produce_error;
  std::size_t total = 0;
  auto fill = [&](int fd) -> std::optional<WriteFailure> {
    std::optional<WriteFailure> failed;
    const ByteSink sink = [&](ByteSpan piece) -> Result<void> {
      if (!failed) failed = write_all(fd, piece);
      if (failed) return std::unexpected(write_error(path, *failed));
      total += piece.size();
      return {};
    };
    auto made = produce(sink);
    if (failed) return failed;
    if (!made) {
      produce_error = std::move(made).error();
      // Any failure removes the temporary file; the caller sees the
      // producer's own error below.
      return WriteFailure{"cannot write", std::make_error_code(std::errc::operation_canceled)};
    }
    return std::nullopt;
  };
  auto written = write_atomic(path, fill, std::nullopt, options);
  if (produce_error) return std::unexpected(ReplaceError{std::move(*produce_error)});
  if (!written) return std::unexpected(ReplaceError{write_error(path, written.error()), written.error().refusal});
  log_transfer("wrote", path, total);
  return *written;
}

Result<void> write_file_atomic_streamed(const std::filesystem::path& path,
                                        const std::function<Result<void>(const ByteSink&)>& produce) {
  auto written = replace_file_streamed(path, produce, {});
  if (!written) return std::unexpected(std::move(written).error().error);
  return {};
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, ByteSpan bytes,
                                                       std::filesystem::perms mode) {
  auto written = write_atomic(path, [bytes](int fd) { return write_all(fd, bytes); }, mode, {});
  if (written) {
    log_transfer("wrote", path, bytes.size());
    return {};
  }
  return std::unexpected(written.error().code);
}

}  // namespace parvela::engine
