/*
 * Makes folders and files with modes that admit their owner alone, and writes to them through
 * plain POSIX calls. Failures come back as the errno of the call that failed, taken before any
 * cleanup can change it.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/unique_fd.h"

namespace parvela::platform {

namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from what is done. An interrupted
  // call wrote nothing and is repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::filesystem::path temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative or empty TMPDIR is ignored in favour of /tmp.
  return tmp != nullptr && tmp[0] == '/' ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

std::expected<std::filesystem::path, std::error_code> create_private_folder(const std::filesystem::path& parent,
                                                                            std::string_view prefix) {
  // mkdtemp replaces the six X in place, so it needs a writable string.
  std::string name = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700 and a name nobody could have
  // prepared for us.
  if (::mkdtemp(name.data()) == nullptr) return std::unexpected(last_error());
  return std::filesystem::path(name);
}

std::expected<void, std::error_code> write_new_private_file(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> bytes) {
  // O_EXCL makes an existing name, even a symbolic link, an error instead of a target.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  auto written = write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) {
    ::close(fd);
    return written;
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, AppendError> append_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // One write(2) of the whole text on an O_APPEND descriptor.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  // True marks a file that could not be opened; with false, part of the text may already be in it.
  if (fd.get() < 0) return std::unexpected(AppendError{true, last_error()});
  if (auto written = write_all(fd.get(), bytes); !written) return std::unexpected(AppendError{false, written.error()});
  return {};
}

}  // namespace parvela::platform
