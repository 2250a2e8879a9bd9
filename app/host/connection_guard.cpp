/*
 * A watch thread lists the port's accepted connections at each interval, while request threads
 * report when a peer port becomes busy or idle. Each scan merges the two views: the listing says
 * which connections exist and since when, the reports say which of them are waiting for a header.
 * Peer ports tie them together, and mutex_ covers the state both sides touch. A request may run
 * only if request_started returned true, and request_ended must follow it, or the connection stays
 * exempt from every limit.
 */
#include "app/host/connection_guard.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/loopback_sockets.h"

namespace parvela::app {

ConnectionGuard::ConnectionGuard(ConnectionLimits limits) : limits_(limits) {}

ConnectionGuard::~ConnectionGuard() { stop(); }

void ConnectionGuard::start(int port) {
  port_ = port;
  thread_ = std::thread([this] { run(); });
}

// Can run again after an explicit call, as the destructor does, because a joined thread is no
// longer joinable.
void ConnectionGuard::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ConnectionGuard::request_started(int peer_port) {
  std::lock_guard lock(mutex_);
  if (shut_.contains(peer_port)) return false;
  peers_[peer_port].busy = true;
  return true;
}

void ConnectionGuard::request_ended(int peer_port) {
  std::lock_guard lock(mutex_);
  Peer& p = peers_[peer_port];
  p.busy = false;
  p.idle_since = std::chrono::steady_clock::now();
}

void ConnectionGuard::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // scan takes mutex_ itself, so holding it here would deadlock.
    lock.unlock();
    scan();
    lock.lock();
    wake_.wait_for(lock, limits_.scan_interval, [this] { return stopping_; });
  }
}

void ConnectionGuard::scan() {
  const auto now = std::chrono::steady_clock::now();
  std::map<platform::SocketHandle, Connection> live;
  for (const platform::AcceptedConnection& peer : platform::accepted_connections(port_)) {
    auto known = connections_.find(peer.handle);
    // A reused socket number with another peer port is a new connection, so its waiting time
    // starts afresh.
    const bool same = known != connections_.end() && known->second.peer_port == peer.peer_port;
    live[peer.handle] = Connection{peer.peer_port, peer.peer_address, same ? known->second.first_seen : now};
  }
  connections_ = std::move(live);

  struct Waiting {
    platform::SocketHandle fd;
    Connection connection;
    std::chrono::steady_clock::time_point since;
  };
  // The choice and the shutting down happen under one lock, so a request
  // whose header arrives meanwhile is either marked busy first and kept, or
  // finds its connection shut and is not run. A connection cut after its
  // request ran would lose the answer of a command that took effect.
  std::lock_guard lock(mutex_);
  const auto listed = [&](int peer_port) {
    return std::any_of(connections_.begin(), connections_.end(),
                       [&](const auto& c) { return c.second.peer_port == peer_port; });
  };
  std::erase_if(peers_, [&](const auto& entry) { return !listed(entry.first); });
  // Forgetting a port once it leaves the listing lets a later connection from the same port be
  // served.
  std::erase_if(shut_, [&](int peer_port) { return !listed(peer_port); });
  std::vector<Waiting> waiting;
  for (const auto& [fd, c] : connections_) {
    if (shut_.contains(c.peer_port)) continue;
    auto p = peers_.find(c.peer_port);
    if (p != peers_.end() && p->second.busy) continue;
    // Before a first answer idle_since is the clock's epoch, so first_seen wins.
    auto since = p != peers_.end() ? std::max(c.first_seen, p->second.idle_since) : c.first_seen;
    waiting.push_back({fd, c, since});
  }
  std::sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) { return a.since < b.since; });
  std::map<std::uint32_t, std::size_t> per_peer;
  for (const Waiting& w : waiting) ++per_peer[w.connection.peer_address];
  // Oldest first: with a cap of 16 and 18 waiting, the counts 18 and 17 cut two, and at 16 the
  // rest stay unless late.
  for (const Waiting& w : waiting) {
    std::size_t& count = per_peer[w.connection.peer_address];
    const bool over_cap = count > limits_.max_waiting_per_peer;
    const bool late = now - w.since > limits_.header_deadline;
    if (!over_cap && !late) continue;
    // The descriptor may have been closed and reused since the listing.
    auto still = platform::accepted_connection(w.fd, port_);
    if (still && still->peer_port == w.connection.peer_port) {
      platform::shut_down(w.fd);
      shut_.insert(w.connection.peer_port);
    }
    --count;
  }
}

}  // namespace parvela::app
