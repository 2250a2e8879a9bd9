// Keeps slow or idle sockets from holding the bridge's worker threads. The
// HTTP library reads a request's header with a timeout per read, not per
// header, so a client that sends one byte every few seconds holds a thread
// for ever, and enough of them starve every command. The guard looks at the
// bridge's open connections a few times a second and shuts down those that
// have waited too long for a complete header, and the oldest waiting ones
// beyond a cap per peer address.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/loopback_sockets.h"

namespace parvela::app {

struct ConnectionLimits {
  // From the first byte a connection may take, or from the end of its last
  // answer, to a complete request header.
  std::chrono::milliseconds header_deadline{10'000};
  // Connections of one peer address waiting for a header at the same time.
  std::size_t max_waiting_per_peer = 16;
  std::chrono::milliseconds scan_interval{250};
};

class ConnectionGuard {
 public:
  explicit ConnectionGuard(ConnectionLimits limits = {});
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Starts watching the connections accepted on local TCP `port`.
  void start(int port);
  void stop();

  // A complete header came from `peer_port`; it is busy until its answer
  // has been written. False when the guard has already shut that connection
  // down: its request must not run, as its answer could not be sent, and the
  // client sends it again on a new connection.
  [[nodiscard]] bool request_started(int peer_port);
  void request_ended(int peer_port);

 private:
  struct Peer {
    bool busy = false;
    std::chrono::steady_clock::time_point idle_since;
  };
  struct Connection {
    int peer_port = 0;
    std::uint32_t peer_address = 0;
    std::chrono::steady_clock::time_point first_seen;
  };

  void run();
  void scan();

  ConnectionLimits limits_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<int, Peer> peers_;
  // Peer ports of connections shut down and not yet gone from the listing.
  std::set<int> shut_;
  // By socket; only the watch thread touches it.
  std::map<platform::SocketHandle, Connection> connections_;
  std::thread thread_;
};

}  // namespace parvela::app
