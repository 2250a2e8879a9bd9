#include "app/host/connection_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

using namespace std::chrono_literals;

// A loopback listener and one accepted connection, both ends in this
// process, which is where the guard looks for them.
class Pair {
 public:
  bool ready() const { return sockets_.ready(); }
  int port() const { return sockets_.port(); }
  int peer_port() const { return sockets_.peer_port(); }

  // Whether the client saw the server end shut down within `wait`.
  bool client_sees_end(std::chrono::milliseconds wait) const {
    return test::peer_ended(sockets_.client(), static_cast<int>(wait.count()));
  }

 private:
  test::LoopbackConnection sockets_;
};

ConnectionLimits quick() {
  ConnectionLimits limits;
  limits.header_deadline = 150ms;
  limits.scan_interval = 20ms;
  return limits;
}

TEST(ConnectionGuard, ShutsAConnectionWithoutAHeaderAndRefusesItsLateRequest) {
  // Windows lists the sockets of a process to no one: there the guard sees
  // no connection to cut, and the server relies on its own timeouts.
  if (!test::linux_only_or_skip("the system's list of this process's sockets")) return;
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
  // Windows lists the sockets of a process to no one: there the guard sees
  // no connection to cut, and the server relies on its own timeouts.
  if (!test::linux_only_or_skip("the system's list of this process's sockets")) return;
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
