/*
 * Sends requests through libcurl and follows redirects by hand. http_request loops over
 * perform_once, which vets the address with refusal, sets up a new curl handle and gathers the
 * reply in a Transfer through two callbacks. Since each hop runs through perform_once again, a
 * redirect target has to pass the address check like the first address. Calls share nothing that
 * changes except the one-time start of libcurl.
 */
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "engine/syntax/strings.h"
#include "platform/loopback_sockets.h"

namespace parvela::platform {

namespace {

// Requests may start on several threads at once, so call_once makes the later ones wait until the
// single start has finished. refusal calls it too, because url_refusal can be the first to touch
// curl.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// curl allocates the part, so it is copied and handed back with curl_free. A part the address
// lacks gives none, the same as an error.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// An IPv6 host comes from the URL parser in brackets, so "[::1]" is cut to "::1" before the
// address test. The host is taken by value because it is rewritten here.
bool loopback_host(std::string host) {
  if (engine::equals_ascii_nocase(host, "localhost")) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return loopback_address(host);
}

// What both callbacks write to during one transfer. too_large records that on_body stopped it,
// which curl itself reports only as a general write error.
struct Transfer {
  HttpResponse response;
  std::size_t limit = 0;
  bool too_large = false;
};

// The body may arrive in many pieces, so the limit is tested against the sum before each append.
// Returning 0 for a piece that holds data makes curl abort. With a limit of 10 and 8 bytes held, a
// piece of 2 is kept and one of 3 ends the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->response.body.size() + n > t->limit) {
    t->too_large = true;
    return 0;
  }
  t->response.body.append(data, n);
  return n;
}

// curl hands over one header line per call. Lines without a colon, such as the blank one that ends
// the headers, are skipped, but n is still returned because any other count would abort the
// transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A new status line (after an interim 1xx reply) starts the header list anew.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return n;
}

}  // namespace

// The view points into this response, so it must not outlive it or a change to its headers.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (engine::equals_ascii_nocase(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

namespace {

// Gives the reason an address may not be used, or none when it may. The scheme and host are judged
// as curl parses them, not by searching the text, so the check and the later transfer read the
// address the same way.
std::optional<std::string> refusal(std::string_view text, bool any_http) {
  global_init();
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::string("out of memory");
  // curl needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  // Without flags curl does not guess a scheme, so a bare host name already fails here.
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::string("malformed address");
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  const auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::string("the address names no host");
  if (engine::equals_ascii_nocase(*scheme, "https")) return std::nullopt;
  if (engine::equals_ascii_nocase(*scheme, "http") && (any_http || loopback_host(*host))) return std::nullopt;
  return fmt::format("{} addresses are refused: only https, or http to this computer", *scheme);
}

}  // namespace

std::optional<std::string> url_refusal(std::string_view text) { return refusal(text, false); }

namespace {

// Runs exactly one exchange; a redirect reply is returned like any other status.
std::expected<HttpResponse, std::string> perform_once(const HttpRequest& request) {
  // The headers tested are the ones the request carries on this hop, before the Expect line below
  // is added.
  if (auto refused = refusal(request.url, request.any_http && request.headers.empty()))
    return std::unexpected(*refused);
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("the HTTP client could not start"));
  CURL* c = easy.get();

  Transfer transfer;
  transfer.limit = request.max_body_bytes;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  // curl_slist_append returns the head of the list, usually the same pointer as before. Ownership
  // is therefore released before reset, which would otherwise free the list it is about to hold.
  // On failure the old list stays owned and is freed on return.
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  // A caller's own Expect header is left to work; only without one is the empty line added that
  // makes curl omit it.
  bool has_expect = false;
  for (const HttpHeader& h : request.headers) {
    // A header value with a line break would start a header of its own.
    if (h.name.find_first_of("\r\n:") != std::string::npos || h.value.find_first_of("\r\n") != std::string::npos)
      return std::unexpected(fmt::format("the header {} has a line break", h.name));
    if (engine::equals_ascii_nocase(h.name, "Expect")) has_expect = true;
    if (!add_header(h.name + ": " + h.value)) return std::unexpected(std::string("out of memory"));
  }
  // Larger bodies would otherwise wait for a "100 Continue" that simple
  // servers never send.
  if (!has_expect && !add_header("Expect:")) return std::unexpected(std::string("out of memory"));

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // curl must not follow redirects itself: http_request does, so that the address rules and the
  // dropping of credentials apply to every hop.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate matches the host name; the chain check above does not
  // cover that.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for timeouts, which would affect the whole process while
  // requests run on worker threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // A loopback stand-in is reached directly, whatever proxy the environment names.
  if (request.url.starts_with("http://")) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");

  // Only methods other than GET and HEAD send the body.
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // Setting the post fields already makes the request a POST, so only another verb, such as PUT,
    // has to replace the name.
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // The explicit length lets a body contain zero bytes. curl does not copy the data, so
    // request.body must stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  }

  const CURLcode code = curl_easy_perform(c);
  // Tested before the curl code, since a stopped body also ends in an error and would otherwise be
  // reported as a failed write.
  if (transfer.too_large) return std::unexpected(fmt::format("the reply is larger than {} bytes", transfer.limit));
  if (code != CURLE_OK) {
    // The detailed text names the host at most; the address itself (whose
    // query may hold a key) is never part of the failure text.
    std::string detail(error_buffer.data());
    if (detail.empty() || detail.find(request.url) != std::string::npos || detail.find('?') != std::string::npos)
      detail = curl_easy_strerror(code);
    return std::unexpected(detail);
  }
  // curl writes through a pointer to long, so the status field has to keep that type.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host and port of an address, the port filled in from the scheme.
std::optional<std::string> origin_of(CURLU* url) {
  const auto scheme = url_part(url, CURLUPART_SCHEME);
  const auto host = url_part(url, CURLUPART_HOST);
  char* port = nullptr;
  // The flag makes curl supply the scheme's usual port. An https address without a port and the
  // same one with 443 written out both end in ":443" and so compare equal.
  if (!scheme || !host || curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK || !port)
    return std::nullopt;
  std::string out = *scheme + "://" + *host + ":" + port;
  curl_free(port);
  out = engine::ascii_lowercase(out);
  return out;
}

}  // namespace

// Works on a copy that each hop changes in place, so headers dropped on one hop stay dropped even
// if a later one leads back to the first host.
std::expected<HttpResponse, std::string> http_request(const HttpRequest& first) {
  HttpRequest request = first;
  for (int hop = 0;; ++hop) {
    auto response = perform_once(request);
    // With max_redirects at 2, hops 0 and 1 are followed and the reply of hop 2 is returned
    // whatever it is, so at most three requests go out. With 0 the first reply is final.
    if (!response || !is_redirect(response->status) || hop >= request.max_redirects) return response;
    const auto location = response->header("Location");
    if (!location || location->empty()) return response;
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::unexpected(std::string("out of memory"));
    if (curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK)
      return std::unexpected(std::string("malformed address"));
    // Taken before the next call overwrites the parsed address with the redirect's target.
    const auto from = origin_of(url.get());
    // A relative Location is resolved against the address it came from.
    if (curl_url_set(url.get(), CURLUPART_URL, std::string(*location).c_str(), 0) != CURLUE_OK)
      return std::unexpected(std::string("the redirect names a malformed address"));
    const auto next = url_part(url.get(), CURLUPART_URL);
    const auto to = origin_of(url.get());
    if (!next) return std::unexpected(std::string("the redirect names a malformed address"));
    // An origin that cannot be worked out counts as a different one, so the credentials are
    // dropped in doubt. A change from https to http on one host differs too, in scheme and usually
    // in port.
    if (!from || !to || *from != *to) {
      std::erase_if(request.headers, [](const HttpHeader& h) {
        return engine::equals_ascii_nocase(h.name, "Authorization") || engine::equals_ascii_nocase(h.name, "Cookie");
      });
    }
    request.url = *next;
    // A 303 asks for the result to be fetched with GET, and a POST answered by 301 or 302 is
    // turned into GET as browsers do. 307 and 308 repeat the same method and body.
    if (response->status == 303 || ((response->status == 301 || response->status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.clear();
    }
  }
}

std::string http_status_text(long status) {
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A code missing from the table keeps its number: 306 gives "306 <unknown status code>".
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return fmt::format("{} {}", code, reason);
  }
  return fmt::format("{} <unknown status code>", status);
}

}  // namespace parvela::platform
