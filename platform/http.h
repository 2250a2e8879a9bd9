// A small blocking HTTP client over libcurl for the outside services (AI
// providers, cloud drives, the OCR service). One request per call, no state
// kept between calls; run it on a worker thread, never on the window's.
//
// Only https is spoken, except plain http to a loopback address (the local
// stand-ins of the tests and of development). Certificates and host names are
// always verified. Redirects are followed only when a request asks for it,
// and a credential header never travels to another host. Failure texts describe what went wrong without the
// request's address, whose query may carry a secret, and nothing here logs.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  // Zero leaves the library's default (connect) or sets no limit (whole
  // transfer).
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds timeout{0};
  // Refuses a reply body longer than this.
  std::size_t max_body_bytes = std::size_t{1} << 30;
  // Redirects followed before the redirect reply itself is returned. A hop
  // to another scheme, host or port drops the Authorization and Cookie
  // headers, so a credential never reaches a host it was not meant for.
  int max_redirects = 0;
  // Plain http to any host, for fetching what a browser fetches anyway (a
  // web page the user asked for). Honoured only for a request that carries
  // no header of its own, so no credential ever goes out unencrypted.
  bool any_http = false;
};

struct HttpResponse {
  long status = 0;
  // In the order received; names as the server spelled them.
  std::vector<HttpHeader> headers;
  std::string body;

  // The first header of that name (compared without case), or none.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Any answered request, whatever its status, is a response; the error text
// is a transport failure (no connection, TLS refused, a refused address...).
std::expected<HttpResponse, std::string> http_request(const HttpRequest& request);

// "https://..." or "http://" to 127.0.0.0/8, ::1 or localhost; the address
// must name a host. The reason when refused.
std::optional<std::string> url_refusal(std::string_view url);

// The status as users are shown it: "401 Unauthorized"; a code without a
// standard reason phrase gets "<unknown status code>".
std::string http_status_text(long status);

}  // namespace parvela::platform
