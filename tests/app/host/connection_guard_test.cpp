#include "app/host/connection_guard.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace parvela::app {
namespace {

using namespace std::chrono_literals;

// A loopback listener and one accepted connection, both ends in this
// process, which is where the guard looks for them.
class Pair {
 public:
  Pair() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 4) != 0) return;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(client_, reinterpret_cast<sockaddr*>(&addr), len) != 0) return;
    server_ = ::accept(listener_, nullptr, nullptr);
    sockaddr_in local{};
    len = sizeof local;
    ::getsockname(client_, reinterpret_cast<sockaddr*>(&local), &len);
    peer_port_ = ntohs(local.sin_port);
  }
  ~Pair() {
    for (int fd : {client_, server_, listener_})
      if (fd >= 0) ::close(fd);
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;

  bool ready() const { return server_ >= 0 && port_ > 0; }
  int port() const { return port_; }
  int peer_port() const { return peer_port_; }

  // Whether the client saw the server end shut down within `wait`.
  bool client_sees_end(std::chrono::milliseconds wait) const {
    pollfd p{client_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char c;
    return ::recv(client_, &c, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  int server_ = -1;
  int port_ = 0;
  int peer_port_ = 0;
};

ConnectionLimits quick() {
  ConnectionLimits limits;
  limits.header_deadline = 150ms;
  limits.scan_interval = 20ms;
  return limits;
}

TEST(ConnectionGuard, ShutsAConnectionWithoutAHeaderAndRefusesItsLateRequest) {
  Pair pair;
  ASSERT_TRUE(pair.ready());
  ConnectionGuard guard(quick());
  guard.start(pair.port());
  EXPECT_TRUE(pair.client_sees_end(5000ms));
  // A header that was read just as the connection was cut must not run:
  // its answer could not reach the client.
  EXPECT_FALSE(guard.request_started(pair.peer_port()));
  guard.stop();
}

TEST(ConnectionGuard, KeepsABusyConnectionPastTheDeadlineAndCutsItOnceIdle) {
  Pair pair;
  ASSERT_TRUE(pair.ready());
  ConnectionGuard guard(quick());
  ASSERT_TRUE(guard.request_started(pair.peer_port()));
  guard.start(pair.port());
  // A command that runs long holds its connection busy.
  EXPECT_FALSE(pair.client_sees_end(600ms));
  guard.request_ended(pair.peer_port());
  EXPECT_TRUE(pair.client_sees_end(5000ms));
  guard.stop();
}

}  // namespace
}  // namespace parvela::app
