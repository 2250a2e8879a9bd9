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

struct WriteFailure {
  const char* what;
  std::error_code code;
};

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Refuses to put a regular file in the place of a device, FIFO, socket or
// folder: renaming over /dev/null or a FIFO would replace it.
std::optional<WriteFailure> check_target(const std::filesystem::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return WriteFailure{"cannot write", last_error()};
  }
  if (!S_ISREG(st.st_mode)) return WriteFailure{"cannot replace", not_regular_file_error()};
  return std::nullopt;
}

// A crash right after the rename could otherwise lose the new name.
void sync_folder(const std::filesystem::path& dir) {
  FdGuard fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

std::optional<WriteFailure> write_all(int fd, ByteSpan bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WriteFailure{"cannot write", last_error()};
    }
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::optional<WriteFailure> flush_file(int fd) {
  if (::fsync(fd) != 0) return WriteFailure{"cannot flush", last_error()};
  return std::nullopt;
}

// Writes the temporary file's content into the descriptor.
using FillFile = std::function<std::optional<WriteFailure>(int fd)>;

// Shared by every form: `mode` empty keeps the permissions of the file being
// replaced. Returns the path actually written.
std::expected<std::filesystem::path, WriteFailure> write_atomic(const std::filesystem::path& path, const FillFile& fill,
                                                                std::optional<std::filesystem::perms> mode) {
  auto resolved = resolve_write_target(path);
  if (!resolved) return std::unexpected(WriteFailure{"cannot write", resolved.error()});
  const std::filesystem::path& target = *resolved;
  if (auto refused = check_target(target)) return std::unexpected(*refused);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  remove_stale_temporaries(target);

  const ::mode_t create_mode = mode ? static_cast<::mode_t>(*mode) : 0644;
  std::filesystem::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < kTempNameAttempts && raw < 0; ++attempt) {
    temp = dir / (temp_prefix(target) + random_suffix());
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (raw < 0 && errno != EEXIST) return std::unexpected(WriteFailure{"cannot write", last_error()});
  }
  if (raw < 0) return std::unexpected(WriteFailure{"cannot write", last_error()});
  FdGuard fd(raw);

  if (mode) {
    // The umask may have taken bits away; set exactly what was asked.
    ::fchmod(fd.get(), create_mode);
  } else {
    // Keep the permissions of the file being replaced.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) ::fchmod(fd.get(), st.st_mode & 07777);
  }

  auto failed = fill(fd.get());
  if (!failed) failed = flush_file(fd.get());
  if (!failed && ::close(fd.release()) != 0) failed = WriteFailure{"cannot write", last_error()};
  if (!failed && ::rename(temp.c_str(), target.c_str()) != 0) failed = WriteFailure{"cannot replace", last_error()};
  if (failed) {
    ::unlink(temp.c_str());
    return std::unexpected(*failed);
  }
  sync_folder(dir);
  return target;
}

}  // namespace

namespace {

PdfError write_error(const std::filesystem::path& path, const WriteFailure& failure) {
  PdfError error = PdfError::io(std::string(failure.what) + " " + path.string() + ": " + failure.code.message());
  if (failure.code.category() == std::generic_category() || failure.code.category() == std::system_category())
    error.os_error = failure.code.value();
  return error;
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, ByteSpan bytes) {
  auto written = write_atomic(path, [bytes](int fd) { return write_all(fd, bytes); }, std::nullopt);
  if (written) {
    log_transfer("wrote", path, bytes.size());
    return {};
  }
  return std::unexpected(write_error(path, written.error()));
}

Result<void> write_file_atomic_streamed(const std::filesystem::path& path,
                                        const std::function<Result<void>(const ByteSink&)>& produce) {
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
  auto written = write_atomic(path, fill, std::nullopt);
  if (produce_error) return std::unexpected(std::move(*produce_error));
  if (written) {
    log_transfer("wrote", path, total);
    return {};
  }
  return std::unexpected(write_error(path, written.error()));
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, ByteSpan bytes,
                                                       std::filesystem::perms mode) {
  auto written = write_atomic(path, [bytes](int fd) { return write_all(fd, bytes); }, mode);
  if (written) {
    log_transfer("wrote", path, bytes.size());
    return {};
  }
  return std::unexpected(written.error().code);
}

}  // namespace parvela::engine
