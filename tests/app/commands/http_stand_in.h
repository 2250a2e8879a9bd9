// A loopback HTTP server for tests of the outside-service clients: routes
// set up before start, one free port, stopped with the object.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace parvela::test {

class HttpStandIn {
 public:
  HttpStandIn() = default;
  ~HttpStandIn() { stop(); }
  HttpStandIn(const HttpStandIn&) = delete;
  HttpStandIn& operator=(const HttpStandIn&) = delete;

  httplib::Server& server() { return server_; }

  // Binds a free loopback port and serves on a thread of its own. The
  // socket listens once bound, so clients may connect at once; the wait is
  // for the server loop, which stop() can only end once it runs. The
  // library has no event for that, so its flag is polled, with a deadline
  // that a loaded machine does not reach.
  bool start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      loop_ended_ = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!server_.is_running() && !loop_ended_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return server_.is_running();
  }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> loop_ended_{false};
  int port_ = 0;
};

}  // namespace parvela::test
