// A loopback HTTP server for tests of the outside-service clients: routes
// set up before start, one free port, stopped with the object.
#pragma once

#include <httplib.h>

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

  // Binds a free loopback port and serves on a thread of its own.
  bool start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
  int port_ = 0;
};

}  // namespace parvela::test
