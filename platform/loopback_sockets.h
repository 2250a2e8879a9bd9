// The few socket calls the program makes itself, beside the HTTP library:
// the sign-in's one-shot listener for the browser's redirect, and the
// bridge guard's look at the connections its server accepted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::platform {

// A socket as the system names it: a file descriptor on Linux, a SOCKET
// on Windows; both fit.
using SocketHandle = std::intptr_t;

struct TcpListener {
  SocketHandle handle = -1;
  // The port it listens on; the one the system chose when asked for 0.
  std::uint16_t port = 0;
};

struct ListenError {
  // Listening, but its port could not be read back (the listener is
  // closed again); else no address of the host could be bound.
  bool bound = false;
  // The resolver's or the system's text of the last failure.
  std::string text;
};

// Whether `address` is a numeric address of this host's loopback: one in
// 127.0.0.0/8, or ::1. Names (even "localhost") are not addresses.
bool loopback_address(const std::string& address);

// Listens on `host` (a name or an address) at `port`, 0 for one the system
// chooses, on the first of the host's addresses that can be bound, with a
// queue of 16 connections. Connections of an earlier listener that linger
// in TIME_WAIT on the port do not keep it busy; a live listener does.
std::expected<TcpListener, ListenError> listen_tcp(const std::string& host, std::uint16_t port);

// Waits up to `wait` for a connection to `listener` and takes it. Nothing
// when none came in time, the wait was interrupted, or the connection was
// dropped before it could be taken; the system's text when the listener
// itself failed.
std::expected<std::optional<SocketHandle>, std::string> accept_connection(SocketHandle listener,
                                                                         std::chrono::milliseconds wait);

// Reads what the peer of `connection` sends until a blank line ends a
// request header, the peer stops sending, more than `max_bytes` came, or no
// byte came for `read_timeout`; what came so far, or the system's text
// when reading failed.
std::expected<std::string, std::string> receive_header(SocketHandle connection, std::chrono::seconds read_timeout,
                                                       std::size_t max_bytes);

// Sends `data` as far as the peer takes it. A peer that went away is not
// told apart: it ends the sending, never the program.
void send_all(SocketHandle connection, std::string_view data);

void close_socket(SocketHandle socket);

// An IPv4 TCP connection accepted on a local port of this process.
struct AcceptedConnection {
  SocketHandle handle = -1;
  int peer_port = 0;
  std::uint32_t peer_address = 0;  // host order
};

// The connections open in this process that were accepted on `local_port`.
// Windows lists its sockets to no one: there the list is empty, and a
// server relies on its own timeouts alone.
std::vector<AcceptedConnection> accepted_connections(int local_port);

// `socket` when it is still a connection accepted on `local_port`: a
// handle read from the list may since have been closed and reused.
std::optional<AcceptedConnection> accepted_connection(SocketHandle socket, int local_port);

// Ends both directions of `connection`; the socket stays open for its
// owner to close.
void shut_down(SocketHandle connection);

}  // namespace parvela::platform
