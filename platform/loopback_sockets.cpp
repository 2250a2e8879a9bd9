/*
 * Opens a TCP listener, takes connections from it with a time limit, reads a request header and
 * sends a reply, using plain POSIX sockets. A caller goes from listen_tcp through
 * accept_connection to receive_header and send_all, and closes both the listener and the
 * connection itself. Separately, accepted_connections goes through the descriptors of the process
 * and keeps those that accepted_connection recognises for a local port. No state is kept between
 * calls: handles are bare descriptors, without an owner object.
 */
#include "platform/loopback_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace parvela::platform {

namespace {

std::string system_error_text(int err) { return std::generic_category().message(err); }

int fd_of(SocketHandle socket) { return static_cast<int>(socket); }

// The descriptors open in this process, as the kernel lists them.
std::vector<int> open_descriptors() {
  std::vector<int> out;
  std::error_code ec;
  // The walk itself holds a descriptor open on this folder, which can appear in the list and is
  // closed again on return. So a number in the result need not be open any more, and the caller
  // has to test it.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int fd = -1;
    auto [p, err] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (err == std::errc() && p == name.data() + name.size()) out.push_back(fd);
  }
  return out;
}

}  // namespace

std::expected<TcpListener, ListenError> listen_tcp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port_text = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found);
  // Resolver codes are a set of their own, not errno values, hence the separate text function.
  std::string error = rc != 0 ? std::string(gai_strerror(rc)) : std::string();
  int fd = -1;
  // Stops at the first address that both binds and listens. Each failure overwrites `error`, so
  // only the last one is reported.
  for (addrinfo* a = rc == 0 ? found : nullptr; a && fd < 0; a = a->ai_next) {
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      error = system_error_text(errno);
      continue;
    }
    // Connections of an earlier listener linger in TIME_WAIT on a fixed
    // port; they must not block this one (a live listener still does).
    const int yes = 1;
    (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(s, a->ai_addr, a->ai_addrlen) != 0 || ::listen(s, 16) != 0) {
      error = system_error_text(errno);
      ::close(s);
      continue;
    }
    fd = s;
  }
  if (found) ::freeaddrinfo(found);
  if (fd < 0) return std::unexpected(ListenError{false, error});
  // Large enough for either address family, as the host may have resolved to IPv4 or IPv6.
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    std::string e = system_error_text(errno);
    ::close(fd);
    return std::unexpected(ListenError{true, e});
  }
  const std::uint16_t bound = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                                          : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  // Non-blocking, so a connection dropped between the wake-up and the
  // accept cannot hang the listener.
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return TcpListener{fd, bound};
}

std::expected<std::optional<SocketHandle>, std::string> accept_connection(SocketHandle listener,
                                                                         std::chrono::milliseconds wait) {
  pollfd ready{fd_of(listener), POLLIN, 0};
  const int events = ::poll(&ready, 1, static_cast<int>(wait.count()));
  if (events < 0 && errno != EINTR) return std::unexpected(system_error_text(errno));
  // A timeout (0) and an interrupted wait (-1 with EINTR) both end here, so the caller can check
  // its own conditions and wait again.
  if (events <= 0) return std::nullopt;
  const int conn = ::accept(fd_of(listener), nullptr, nullptr);
  if (conn < 0) {
    // The waiting connection can vanish after poll reported it; the non-blocking listener then
    // answers EAGAIN, which is not a failure of the listener.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
    return std::unexpected(system_error_text(errno));
  }
  return SocketHandle{conn};
}

std::expected<std::string, std::string> receive_header(SocketHandle connection, std::chrono::seconds read_timeout,
                                                       std::size_t max_bytes) {
  const int fd = fd_of(connection);
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv{};
  tv.tv_sec = read_timeout.count();
  // The limit holds for one recv, not for the whole header: a peer sending a byte now and then
  // keeps the loop going until `max_bytes` is passed. Zero seconds would mean no limit.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::unexpected(system_error_text(errno));
  std::string bytes;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // On this blocking socket EAGAIN means the timeout ran out; what came so far is still
      // returned.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return std::unexpected(system_error_text(errno));
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    // The whole text is searched, since the blank line may be split between two reads. The size is
    // tested after appending, so the result can exceed `max_bytes` by up to one buffer: with 8192
    // allowed, at most 12288 bytes come back.
    if (bytes.find("\r\n\r\n") != std::string::npos || bytes.size() > max_bytes) break;
  }
  return bytes;
}

void send_all(SocketHandle connection, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which ends the process
    // by default.
    const ssize_t n = ::send(fd_of(connection), data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    // send may take only part of the data; the rest goes in the next round.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void close_socket(SocketHandle socket) { ::close(fd_of(socket)); }

std::vector<AcceptedConnection> accepted_connections(int local_port) {
  std::vector<AcceptedConnection> out;
  for (int fd : open_descriptors()) {
    if (auto c = accepted_connection(fd, local_port)) out.push_back(*c);
  }
  return out;
}

std::optional<AcceptedConnection> accepted_connection(SocketHandle socket, int local_port) {
  const int fd = fd_of(socket);
  struct stat st {};
  // A descriptor number may by now belong to a file or to nothing, so its kind is checked before
  // the socket calls.
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // An IPv6 address does not fit in `local` and is cut short, but its family field still arrives
  // and rules it out.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET ||
      ntohs(local.sin_port) != local_port)
    return std::nullopt;
  sockaddr_in remote{};
  len = sizeof remote;
  // A listening socket has the same local port but no peer, so it drops out here.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len) != 0) return std::nullopt;
  return AcceptedConnection{socket, ntohs(remote.sin_port), ntohl(remote.sin_addr.s_addr)};
}

// The descriptor stays taken until its owner closes it, so its number cannot pass to another file
// meanwhile. A recv blocked on the connection wakes up and sees the end.
void shut_down(SocketHandle connection) { ::shutdown(fd_of(connection), SHUT_RDWR); }

bool loopback_address(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace parvela::platform
