#include "app/host/connection_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

namespace parvela::app {

namespace {

struct Peer {
  int port = 0;
  std::uint32_t address = 0;
};

// The peer of `fd` when it is a TCP connection accepted on `local_port`.
std::optional<Peer> accepted_peer(int fd, int local_port) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET ||
      ntohs(local.sin_port) != local_port)
    return std::nullopt;
  sockaddr_in remote{};
  len = sizeof remote;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len) != 0) return std::nullopt;
  return Peer{ntohs(remote.sin_port), ntohl(remote.sin_addr.s_addr)};
}

std::vector<int> open_descriptors() {
  std::vector<int> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int fd = -1;
    auto [p, err] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (err == std::errc() && p == name.data() + name.size()) out.push_back(fd);
  }
  return out;
}

}  // namespace

ConnectionGuard::ConnectionGuard(ConnectionLimits limits) : limits_(limits) {}

ConnectionGuard::~ConnectionGuard() { stop(); }

void ConnectionGuard::start(int port) {
  port_ = port;
  thread_ = std::thread([this] { run(); });
}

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
    lock.unlock();
    scan();
    lock.lock();
    wake_.wait_for(lock, limits_.scan_interval, [this] { return stopping_; });
  }
}

void ConnectionGuard::scan() {
  const auto now = std::chrono::steady_clock::now();
  std::map<int, Connection> live;
  for (int fd : open_descriptors()) {
    auto peer = accepted_peer(fd, port_);
    if (!peer) continue;
    auto known = connections_.find(fd);
    const bool same = known != connections_.end() && known->second.peer_port == peer->port;
    live[fd] = Connection{peer->port, peer->address, same ? known->second.first_seen : now};
  }
  connections_ = std::move(live);

  struct Waiting {
    int fd;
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
  std::erase_if(shut_, [&](int peer_port) { return !listed(peer_port); });
  std::vector<Waiting> waiting;
  for (const auto& [fd, c] : connections_) {
    if (shut_.contains(c.peer_port)) continue;
    auto p = peers_.find(c.peer_port);
    if (p != peers_.end() && p->second.busy) continue;
    auto since = p != peers_.end() ? std::max(c.first_seen, p->second.idle_since) : c.first_seen;
    waiting.push_back({fd, c, since});
  }
  std::sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) { return a.since < b.since; });
  std::map<std::uint32_t, std::size_t> per_peer;
  for (const Waiting& w : waiting) ++per_peer[w.connection.peer_address];
  for (const Waiting& w : waiting) {
    std::size_t& count = per_peer[w.connection.peer_address];
    const bool over_cap = count > limits_.max_waiting_per_peer;
    const bool late = now - w.since > limits_.header_deadline;
    if (!over_cap && !late) continue;
    // The descriptor may have been closed and reused since the listing.
    auto still = accepted_peer(w.fd, port_);
    if (still && still->port == w.connection.peer_port) {
      ::shutdown(w.fd, SHUT_RDWR);
      shut_.insert(w.connection.peer_port);
    }
    --count;
  }
}

}  // namespace parvela::app
