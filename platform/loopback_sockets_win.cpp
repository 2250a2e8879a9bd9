/*
 * Gives the loopback socket calls their Winsock form: listening, accepting with a time limit,
 * reading a header, sending and closing. listen_tcp starts Winsock before its first socket call,
 * and the calls that take a handle rely on that having happened. Handles pass through the shared
 * integer type and are turned back into SOCKET at each use, while errors come from WSAGetLastError
 * rather than errno. The list of accepted connections is empty here, though a single handle can
 * still be checked.
 */
#include "platform/loopback_sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <algorithm>

#include "platform/system/system_error_win.h"

namespace parvela::platform {

namespace {

// Winsock wants its start-up call before any other; once per process,
// never undone (the HTTP library and libcurl make their own).
bool winsock_ready() {
  // Initialising a local static is thread-safe: threads arriving together wait for one start-up
  // call. A failed start is remembered as well and not tried again.
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

std::string last_socket_error() { return system_error_text(static_cast<unsigned long>(::WSAGetLastError())); }

SOCKET socket_of(SocketHandle handle) { return static_cast<SOCKET>(handle); }

}  // namespace

std::expected<TcpListener, ListenError> listen_tcp(const std::string& host, std::uint16_t port) {
  if (!winsock_ready()) return std::unexpected(ListenError{false, last_socket_error()});
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port_text = std::to_string(port);
  // The resolver's codes are Winsock error codes, with the system's texts.
  const int rc = ::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found);
  std::string error = rc != 0 ? system_error_text(static_cast<unsigned long>(rc)) : std::string();
  SOCKET s = INVALID_SOCKET;
  // The first address that binds and listens ends the loop; if none does, the text of the last
  // failure is returned.
  for (addrinfo* a = rc == 0 ? found : nullptr; a && s == INVALID_SOCKET; a = a->ai_next) {
    // Not inherited by the programs we start, as the Linux build's
    // SOCK_CLOEXEC. No SO_REUSEADDR: on Windows it would let another
    // socket take the port while we listen; without it, connections left in
    // TIME_WAIT do not keep a new listener off the port.
    const SOCKET candidate = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (candidate == INVALID_SOCKET) {
      error = last_socket_error();
      continue;
    }
    if (::bind(candidate, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 || ::listen(candidate, 16) != 0) {
      // The error is read before closesocket, which could replace it.
      error = last_socket_error();
      ::closesocket(candidate);
      continue;
    }
    s = candidate;
  }
  if (found) ::freeaddrinfo(found);
  if (s == INVALID_SOCKET) return std::unexpected(ListenError{false, error});
  // Has room for an IPv4 or an IPv6 address; the family filled in tells which port field to read
  // below.
  sockaddr_storage local{};
  int len = sizeof local;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    std::string e = last_socket_error();
    ::closesocket(s);
    return std::unexpected(ListenError{true, e});
  }
  const std::uint16_t bound = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                                          : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  // A connection can be dropped between the poll and the accept; a blocking accept would then wait
  // for the next one, past the caller's time limit.
  u_long non_blocking = 1;
  (void)::ioctlsocket(s, FIONBIO, &non_blocking);
  return TcpListener{static_cast<SocketHandle>(s), bound};
}

std::expected<std::optional<SocketHandle>, std::string> accept_connection(SocketHandle listener,
                                                                         std::chrono::milliseconds wait) {
  WSAPOLLFD ready{socket_of(listener), POLLRDNORM, 0};
  const int events = ::WSAPoll(&ready, 1, static_cast<INT>(wait.count()));
  // WSAPoll reports failure as SOCKET_ERROR and a timeout as 0. An interrupted wait is treated
  // like a timeout.
  if (events == SOCKET_ERROR) {
    if (::WSAGetLastError() == WSAEINTR) return std::nullopt;
    return std::unexpected(last_socket_error());
  }
  if (events == 0) return std::nullopt;
  const SOCKET conn = ::accept(socket_of(listener), nullptr, nullptr);
  if (conn == INVALID_SOCKET) {
    const int why = ::WSAGetLastError();
    // WSAECONNRESET means the peer gave up before its connection was taken. The listener still
    // works, so this counts as no connection rather than an error.
    if (why == WSAEWOULDBLOCK || why == WSAEINTR || why == WSAECONNRESET) return std::nullopt;
    return std::unexpected(last_socket_error());
  }
  return static_cast<SocketHandle>(conn);
}

std::expected<std::string, std::string> receive_header(SocketHandle connection, std::chrono::seconds read_timeout,
                                                       std::size_t max_bytes) {
  const SOCKET s = socket_of(connection);
  // An accepted socket inherits the listener's non-blocking mode here.
  u_long non_blocking = 0;
  // Failure has to stop the read: in non-blocking mode recv would return at once with
  // WSAEWOULDBLOCK, which the loop below takes for a peer that stayed silent.
  if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) return std::unexpected(last_socket_error());
  // Winsock takes this timeout as a DWORD of milliseconds, not as a timeval: 5 seconds become
  // 5000. It bounds a single recv, not the whole header, and 0 means no limit.
  const DWORD timeout_ms = static_cast<DWORD>(read_timeout.count() * 1000);
  if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms) != 0)
    return std::unexpected(last_socket_error());
  std::string bytes;
  std::array<char, 4096> buffer{};
  for (;;) {
    const int n = ::recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
    // The peer has ended its sending side; the bytes so far are returned even if no blank line
    // came.
    if (n == 0) break;
    if (n == SOCKET_ERROR) {
      const int why = ::WSAGetLastError();
      if (why == WSAEINTR) continue;
      // Running out of time is not an error: the caller gets the partial header and has to check
      // whether it is complete.
      if (why == WSAETIMEDOUT || why == WSAEWOULDBLOCK) break;
      return std::unexpected(last_socket_error());
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    // Searching from the start finds a blank line that two reads share. The limit is tested after
    // the append, so up to 4096 bytes more than `max_bytes` may be returned.
    if (bytes.find("\r\n\r\n") != std::string::npos || bytes.size() > max_bytes) break;
  }
  return bytes;
}

void send_all(SocketHandle connection, std::string_view data) {
  // A closed peer gives an error here, never a signal.
  while (!data.empty()) {
    // send takes its length as an int, so a call is given at most 1073741824 bytes; 3 GiB of data
    // needs at least three rounds.
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1u << 30));
    const int n = ::send(socket_of(connection), data.data(), chunk, 0);
    if (n == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEINTR) continue;
      return;
    }
    // Nothing was taken, so `data` would stay the same and the loop would not end.
    if (n == 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void close_socket(SocketHandle socket) { ::closesocket(socket_of(socket)); }

std::vector<AcceptedConnection> accepted_connections(int) { return {}; }

std::optional<AcceptedConnection> accepted_connection(SocketHandle socket, int local_port) {
  const SOCKET s = socket_of(socket);
  sockaddr_in local{};
  int len = sizeof local;
  // getsockname fails for a handle that is closed or is not a socket, so no separate check of its
  // kind is needed. An address of another family is turned away as well.
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET ||
      ntohs(local.sin_port) != local_port)
    return std::nullopt;
  sockaddr_in remote{};
  len = sizeof remote;
  // Fails for a socket without a peer, such as the listener itself, which shares the local port.
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&remote), &len) != 0) return std::nullopt;
  return AcceptedConnection{socket, ntohs(remote.sin_port), ntohl(remote.sin_addr.s_addr)};
}

// The handle remains valid afterwards and still needs close_socket from its owner.
void shut_down(SocketHandle connection) { ::shutdown(socket_of(connection), SD_BOTH); }

bool loopback_address(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace parvela::platform
