/*
 * Checks which addresses the HTTP client accepts, how it words status codes, and what it sends and
 * hands back. The exchanges run against a small loopback server that serves one connection on its
 * own thread and records the request. A test takes its address from `url()`, makes the request,
 * and then calls `received()`, which joins the thread before the recorded bytes are read. Other
 * cases expect an error, either from a connection that fails or from a request that is refused.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/loopback_sockets.h"
#include "tests/support/test_support.h"

namespace parvela::platform {
namespace {

// The function returns a reason when it refuses an address and nothing when the address is
// acceptable, hence the reversed look of the two loops.
TEST(HttpUrl, OnlyHttpsOrLoopbackHttp) {
  for (const char* ok : {"https://api.example.com/v1", "http://127.0.0.1:8080/x", "http://127.9.0.1/",
                         "http://localhost:1/", "http://[::1]:5/a"}) {
    EXPECT_FALSE(url_refusal(ok)) << ok;
  }
  for (const char* bad : {"http://api.example.com/v1", "http://10.0.0.1/", "ftp://127.0.0.1/", "file:///etc/passwd",
                          "http://127.0.0.1.example.com/", "not a url", ""}) {
    EXPECT_TRUE(url_refusal(bad)) << bad;
  }
}

TEST(HttpStatus, ReasonPhrases) {
  EXPECT_EQ(http_status_text(401), "401 Unauthorized");
  EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

// Accepts one connection, keeps what it read, and answers `reply`.
class OneShotServer {
 public:
  // The socket listens before the constructor returns, so a client may connect at once, even if
  // the thread has not reached its accept yet. When listening fails, no thread is started and the
  // handle stays -1, which the destructor checks for.
  explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
    auto listener = listen_tcp("127.0.0.1", 0);
    EXPECT_TRUE(listener) << listener.error().text;
    if (!listener) return;
    fd_ = listener->handle;
    port_ = listener->port;
    thread_ = std::thread([this] {
      std::optional<SocketHandle> c;
      // Waiting in steps of 50 ms lets the thread notice `stop_` when no client ever connects.
      while (!c && !stop_) {
        auto accepted = accept_connection(fd_, std::chrono::milliseconds(50));
        if (!accepted) return;
        c = *accepted;
      }
      if (!c) return;
      // Headers, then the body announced by Content-Length.
      received_ = receive_header(*c, std::chrono::seconds(30), std::size_t{1} << 20).value_or("");
      // Reads on until the header, its blank line and the announced body are all in. With the
      // blank line found at 150 and a length of 3000, that is 150 + 4 + 3000 = 3154 bytes.
      while (true) {
        const auto head_end = received_.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          // The name is matched in exactly this spelling, and 16 is the length of the text
          // searched for. Without such a header the body counts as empty.
          const auto at = received_.find("Content-Length: ");
          const std::size_t want = at == std::string::npos ? 0 : std::stoul(received_.substr(at + 16));
          if (received_.size() >= head_end + 4 + want) break;
        }
        const std::string got = test::receive_some(*c, 4096);
        // Nothing more to read ends the loop early, so a request that was cut short is kept as far
        // as it came.
        if (got.empty()) break;
        received_ += got;
      }
      (void)test::send_bytes(*c, reply_);
      test::close_socket(*c);
    });
  }
  // The order matters: `stop_` has to be set before the join, or a server nobody called would wait
  // for ever, and the listener is closed only after the thread that uses it has ended.
  ~OneShotServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ != -1) close_socket(fd_);
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  // Joining first makes the thread's writes to `received_` visible and complete. Call it after a
  // request was made, since it waits until a connection has been served; later calls skip the
  // join.
  std::string received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  std::string reply_;
  SocketHandle fd_ = -1;
  // Atomic because the destructor sets it while the thread is polling it.
  std::atomic<bool> stop_{false};
  int port_ = 0;
  std::thread thread_;
  // Belongs to the server thread until that thread is joined.
  std::string received_;
};

TEST(HttpRequest, PostsHeadersAndBodyAndKeepsTheReplyWhole) {
  // The explicit length of 8 is needed because the text holds a zero byte, at which the plain
  // constructor would stop after "bin".
  const std::string payload("bin\0ary\xff", 8);
  OneShotServer server("HTTP/1.1 201 Created\r\nX-Thing: yes\r\nContent-Length: 8\r\nConnection: close\r\n\r\n" +
                       payload);
  HttpRequest req;
  req.method = "POST";
  req.url = server.url("/v1/x?y=1");
  req.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}};
  req.body = std::string(3000, 'b');  // long enough that a client would wait for "100 Continue"
  auto got = http_request(req);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 201);
  EXPECT_EQ(got->body, payload);
  // The reply spelled it "X-Thing", so the lookup must ignore case.
  EXPECT_EQ(got->header("x-thing"), "yes");
  const std::string seen = server.received();
  EXPECT_TRUE(seen.starts_with("POST /v1/x?y=1 HTTP/1.1\r\n")) << seen.substr(0, 80);
  EXPECT_NE(seen.find("Authorization: Bearer k\r\n"), std::string::npos);
  EXPECT_EQ(seen.find("Expect:"), std::string::npos);
  EXPECT_TRUE(seen.ends_with(req.body));
}

HttpRequest get(std::string url) {
  HttpRequest req;
  req.url = std::move(url);
  return req;
}

TEST(HttpRequest, RedirectsAreNotFollowedAndFailuresHideTheAddress) {
  OneShotServer server("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/stolen\r\nContent-Length: 0\r\n\r\n");
  auto got = http_request(get(server.url("/a?key=SECRET")));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 302);

  // Here the connection itself fails, while the next request is refused for its address. The two
  // errors arise in different ways, and neither may repeat the query with its key.
  auto refused = http_request(get("http://127.0.0.1:1/x?key=SECRET"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find("SECRET"), std::string::npos) << refused.error();
  auto plain = http_request(get("http://example.com/x?key=SECRET"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().find("SECRET"), std::string::npos) << plain.error();
  // Plain http to another host is for header-less page requests only: a
  // request that carries a header (a credential, say) is still refused
  // before anything is sent.
  HttpRequest page = get("http://example.com/x");
  page.any_http = true;
  page.headers = {{"Authorization", "Bearer k"}};
  auto with_header = http_request(page);
  ASSERT_FALSE(with_header);
  EXPECT_EQ(with_header.error(), "http addresses are refused: only https, or http to this computer");
  // A line break inside a header value would end that header and start a second one, so the whole
  // request must fail.
  HttpRequest split = get(server.url("/"));
  split.headers = {{"X", "a\r\nInjected: 1"}};
  EXPECT_FALSE(http_request(split));
}

}  // namespace
}  // namespace parvela::platform
