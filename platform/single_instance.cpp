/*
 * Passes one message from a later launch to the running instance over a Unix socket and brings
 * back one reply. The sender half-closes after its message and the server closes after its reply,
 * so end of stream is the only framing. SocketServer answers one client at a time on its own
 * thread, which sleeps in poll until a client or the wake pipe stirs it. Call
 * exchange_with_instance before InstanceServer::listen: listen deletes whatever is at the path,
 * which would cut a live instance off from new clients.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "engine/syntax/log.h"
#include "platform/unique_fd.h"

namespace parvela::platform {

namespace {

constexpr std::string_view kInstanceLog = "parvela::instance";
constexpr std::string_view kSocketName = "com.tamsel.desktop.instance";
constexpr int kIoTimeoutMs = 3000;

bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::string s = path.string();
  // Strictly shorter, to leave room for the terminating NUL: a 108-byte sun_path takes at most 107
  // characters.
  if (s.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// A folder that exists, is ours and only ours.
bool private_folder(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat does not follow links, so a symlink to a private folder fails too. The mask rejects any
  // group or other permission: 0700 passes, 0750 leaves 0050 and fails.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kIoTimeoutMs) <= 0) return false;
    // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE would by default
    // end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side, within the size limit and timeout.
std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The timeout covers each wait, not the whole message, and starts anew after every chunk.
    if (::poll(&p, 1, kIoTimeoutMs) <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxInstanceMessage) return std::nullopt;
  }
}

class SocketServer final : public InstanceServer {
 public:
  SocketServer(int fd, int wake_read, int wake_write, std::filesystem::path path, Handler handler)
      : fd_(fd), wake_read_(wake_read), wake_write_(wake_write), path_(std::move(path)), handler_(std::move(handler)) {
    thread_ = std::thread([this] { serve(); });
  }

  ~SocketServer() override {
    // The byte wakes serve() from its endless poll; the join must come before the closes, as the
    // thread still uses those descriptors. Never destroy the server from the handler or `then`:
    // they run on the thread being joined.
    char byte = 0;
    (void)!::write(wake_write_, &byte, 1);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::close(wake_read_);
    ::close(wake_write_);
    ::unlink(path_.c_str());
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ucred peer{};
      socklen_t len = sizeof peer;
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
        log::warn(kInstanceLog, "refused a hand-over from another user");
        ::close(client);
        continue;
      }
      auto text = read_all(client);
      Reply reply = text ? handler_(std::move(*text)) : Reply{"bad request", {}};
      (void)write_all(client, reply.text);
      ::close(client);
      // Runs after the close, so the sender is not kept waiting for its end of reply, but the next
      // client waits until it returns.
      if (reply.then) reply.then();
    }
  }

  int fd_;
  int wake_read_;
  int wake_write_;
  std::filesystem::path path_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace

std::optional<std::filesystem::path> instance_endpoint() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::filesystem::path dir(runtime);
    if (private_folder(dir)) return dir / kSocketName;
  }
  std::filesystem::path dir = fmt::format("/tmp/parvela-{}", ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!private_folder(dir)) {
    log::warn(kInstanceLog, fmt::format("{} is not a private folder; running without a single instance", dir.string()));
    return std::nullopt;
  }
  return dir / kSocketName;
}

std::optional<std::string> exchange_with_instance(const std::filesystem::path& endpoint, std::string_view message) {
  sockaddr_un addr{};
  if (!make_address(endpoint, addr)) return std::nullopt;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::nullopt;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
  // The half-close ends the server's read_all; without it both sides would wait until a timeout.
  if (!write_all(fd.get(), message) || ::shutdown(fd.get(), SHUT_WR) != 0) return std::nullopt;
  return read_all(fd.get());
}

std::unique_ptr<InstanceServer> InstanceServer::listen(const std::filesystem::path& endpoint, Handler handler) {
  sockaddr_un addr{};
  if (!make_address(endpoint, addr)) return nullptr;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Nobody answered on the socket, so whatever is left there is stale.
  ::unlink(endpoint.c_str());
  // bind creates the socket file under the umask, so 0077 keeps others out from the start. The
  // umask is process-wide, hence restored at once.
  mode_t old = ::umask(0077);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return nullptr;
  }
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<SocketServer>(fd, pipefd[0], pipefd[1], endpoint, std::move(handler));
}

}  // namespace parvela::platform
