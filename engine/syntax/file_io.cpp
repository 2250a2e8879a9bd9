#include "engine/syntax/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string>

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

// Large files are read in pieces; nothing is sized from anything but the
// file system's own answer, and a file that grows while read still ends.
constexpr std::size_t kReadChunk = 1 << 20;
constexpr int kTempNameAttempts = 16;

PdfError errno_error(const std::string& what, const std::filesystem::path& path) {
  return PdfError::io(what + " " + path.string() + ": " + std::strerror(errno));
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
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 10; ++i) s.push_back(kChars[rng() % (sizeof kChars - 1)]);
  return s;
}

}  // namespace

Result<Bytes> read_file(const std::filesystem::path& path) {
  FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno_error("cannot open", path));
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return std::unexpected(PdfError::io("cannot read " + path.string() + ": Is a directory"));
  }
  Bytes out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  for (;;) {
    const std::size_t old = out.size();
    out.resize(old + kReadChunk);
    ssize_t n = ::read(fd.get(), out.data() + old, kReadChunk);
    if (n < 0) {
      if (errno == EINTR) {
        out.resize(old);
        continue;
      }
      return std::unexpected(errno_error("cannot read", path));
    }
    out.resize(old + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  log_transfer("read", path, out.size());
  return out;
}

namespace {

// Shared by both forms: `mode` empty keeps the permissions of the file being
// replaced. On failure `what` names the step and errno is its cause.
bool write_atomic(const std::filesystem::path& path, ByteSpan bytes, std::optional<std::filesystem::perms> mode,
                  const char*& what, int& error) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const ::mode_t create_mode = mode ? static_cast<::mode_t>(*mode) : 0644;
  std::filesystem::path temp;
  int raw = -1;
  what = "cannot write";
  for (int attempt = 0; attempt < kTempNameAttempts && raw < 0; ++attempt) {
    temp = dir / ("." + path.filename().string() + ".tmp-" + random_suffix());
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (raw < 0 && errno != EEXIST) {
      error = errno;
      return false;
    }
  }
  if (raw < 0) {
    error = errno;
    return false;
  }
  FdGuard fd(raw);

  if (mode) {
    // The umask may have taken bits away; set exactly what was asked.
    ::fchmod(fd.get(), create_mode);
  } else {
    // Keep the permissions of the file being replaced.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ::fchmod(fd.get(), st.st_mode & 07777);
  }

  auto fail = [&](const char* step) {
    what = step;
    error = errno;
    ::close(fd.release());
    ::unlink(temp.c_str());
    return false;
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail("cannot flush");
  if (::close(fd.release()) != 0) {
    error = errno;
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    what = "cannot replace";
    error = errno;
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, ByteSpan bytes) {
  const char* what = nullptr;
  int error = 0;
  if (write_atomic(path, bytes, std::nullopt, what, error)) {
    log_transfer("wrote", path, bytes.size());
    return {};
  }
  return std::unexpected(PdfError::io(std::string(what) + " " + path.string() + ": " + std::strerror(error)));
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, ByteSpan bytes,
                                                       std::filesystem::perms mode) {
  const char* what = nullptr;
  int error = 0;
  if (write_atomic(path, bytes, mode, what, error)) {
    log_transfer("wrote", path, bytes.size());
    return {};
  }
  return std::unexpected(std::error_code(error, std::system_category()));
}

}  // namespace parvela::engine
