/*
 * Signs the user in to Google Drive or OneDrive with the OAuth code flow and PKCE, and hands out
 * access tokens afterwards. cloud_sign_in binds a loopback listener, starts a thread that serves
 * it, opens the browser and blocks until that thread passes back a code or an error through a
 * shared Channel; the code is then traded for tokens and written to the token file.
 * valid_access_token is the way in after that: it returns the stored token or renews it first.
 * Reads and changes of the token file go through g_store_mutex, which is not recursive, so code
 * that runs under it must not call a function that takes it. Client ids are looked up in order
 * from the environment, the settings, the build, and a configuration cached on disk or fetched.
 */
#include "app/services/cloud_oauth.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/records/cloud_replies.h"
#include "app/records/json_value.h"
#include "engine/crypto/crypto.h"
#include "engine/syntax/file_io.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"
#include "platform/base64.h"
#include "platform/desktop_handoff.h"
#include "platform/http.h"
#include "platform/loopback_sockets.h"

#ifndef PARVELA_GOOGLE_CLIENT_ID
// Left empty, this makes load_oauth_client_config turn to the cached or fetched configuration for
// the id.
#define PARVELA_GOOGLE_CLIENT_ID ""
#endif
#ifndef PARVELA_MICROSOFT_CLIENT_ID
#define PARVELA_MICROSOFT_CLIENT_ID ""
#endif

namespace parvela::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "parvela::app::cloud_oauth";

constexpr std::string_view kGoogleScope = "https://www.googleapis.com/auth/drive";
// offline_access is what makes Microsoft issue a refresh token; without it valid_access_token
// would have nothing to renew with. The same text is sent at sign-in and at each renewal.
constexpr std::string_view kOneDriveScope = "https://graph.microsoft.com/Files.ReadWrite offline_access";
constexpr std::string_view kMicrosoftClientIdEnv = "TAMSEL_MICROSOFT_CLIENT_ID";
// Fixed, unlike the OneDrive port, so that the redirect URI is the same at each sign-in and can be
// registered word for word with the OAuth client, as the error hints ask.
constexpr std::uint16_t kGooglePort = 38473;
// Used twice, as the listener's deadline and as the wait in cloud_sign_in. kTimeoutText speaks of
// 5 minutes, which is these 300 seconds, so change them together.
constexpr auto kCallbackWait = std::chrono::seconds(300);
constexpr auto kCallbackReadTimeout = std::chrono::seconds(15);
constexpr auto kTokenTimeout = std::chrono::seconds(30);
constexpr auto kConfigTimeout = std::chrono::seconds(8);
// A browser that is still running when this has passed is taken as opened.
constexpr auto kBrowserStartWait = std::chrono::seconds(10);
constexpr std::size_t kMaxCallbackRequest = 65535;
// In seconds: 7 * 24 * 3600 = 604800, one week.
constexpr std::int64_t kConfigMaxAge = 604800;
// 26 + 26 + 10 + 4 = 66 characters. pkce_random_string has 66 and its multiple 198 written in, so
// a change of length here must be made there too.
constexpr std::string_view kUnreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
constexpr std::string_view kTimeoutText = "OAuth timed out. Complete sign-in in your browser within 5 minutes.";
constexpr std::string_view kNotFoundResponse =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";

// The token file is read, changed and written whole; one change at a time,
// so a renewal and a sign-out never undo each other.
std::mutex g_store_mutex;

// An environment variable that counts: set and not blank, trimmed.
std::optional<std::string> env_text(std::string_view name) {
  // The copy into a std::string supplies the terminating zero that getenv needs and a string_view
  // does not promise.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  std::string t(engine::trim_ascii_space(v));
  if (t.empty()) return std::nullopt;
  return t;
}

// Joins the pairs as an encoded form body. Keys and values are both encoded, so an & or = inside a
// value cannot split it; {"scope", "a b"} becomes scope=a%20b, with %20 rather than + for the
// space.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += url_encode_component(k);
    out += '=';
    out += url_encode_component(v);
  }
  return out;
}

// The error side carries only what http_request reports as failed. A reply with a refusal status
// comes back as a value, and the callers check the status themselves.
std::expected<platform::HttpResponse, std::string> post_form(const std::string& url,
                                                             const std::vector<std::pair<std::string, std::string>>& pairs) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = form_body(pairs);
  request.timeout = kTokenTimeout;
  return platform::http_request(request);
}

// Whatever is not Google gets the Microsoft address, so the provider must have passed
// check_provider before.
std::string provider_token_url(std::string_view provider, const CloudEndpoints& e) {
  return provider == kProviderGoogle ? e.google_token + "/token" : e.microsoft_login + "/common/oauth2/v2.0/token";
}

// ---------------------------------------------------------------------------
// Client configuration

std::optional<RemoteOAuthConfig> read_config_cache(const UserFolders& folders) {
  // A missing folder, an unreadable file and unparsable text all count as having no cache, which
  // sends makers_config on to fetch.
  auto dir = settings_dir(folders);
  if (!dir) return std::nullopt;
  auto bytes = engine::read_file(*dir / kRemoteOAuthConfigFile);
  if (!bytes) return std::nullopt;
  auto parsed =
      parse_remote_oauth_config(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Best effort: a failure is dropped, since the caller already holds the configuration and a
// missing cache only means another fetch.
void write_config_cache(const RemoteOAuthConfig& config, const UserFolders& folders) {
  auto dir = settings_dir(folders);
  if (!dir) return;
  auto text = write_remote_oauth_config(config);
  if (!text) return;
  const auto* data = reinterpret_cast<const std::uint8_t*>(text->data());
  (void)engine::write_file_atomic(*dir / kRemoteOAuthConfigFile, engine::ByteSpan(data, text->size()));
}

// Gives the configuration from the cache while it is under a week old, and else from the service,
// which can block for up to kConfigTimeout. A configuration counts only when at least one of its
// two ids is not blank.
std::optional<RemoteOAuthConfig> makers_config(const std::string& service, const UserFolders& folders) {
  const std::int64_t now = unix_now();
  if (auto cached = read_config_cache(folders)) {
    // A fetch time in the future, as after the clock was set back, counts as fresh. Otherwise the
    // age must be below the limit: 604799 seconds is fresh, 604800 is not.
    const bool fresh = cached->fetched_at > now || now - cached->fetched_at < kConfigMaxAge;
    if (fresh && (!engine::trim_ascii_space(cached->google_client_id).empty() ||
                  !engine::trim_ascii_space(cached->microsoft_client_id).empty()))
      return cached;
  }
  // Without a configuration service in this build nothing is fetched.
  if (service.empty()) return std::nullopt;
  platform::HttpRequest request;
  request.url = service + "/api/oauth/desktop-config";
  request.timeout = kConfigTimeout;
  auto reply = platform::http_request(request);
  if (!reply) return std::nullopt;
  if (reply->status >= 200 && reply->status <= 299) {
    auto parsed = parse_api_response(reply->body);
    if (!parsed) return std::nullopt;
    RemoteOAuthConfig config = parsed->to_config(now);
    if (!engine::trim_ascii_space(config.google_client_id).empty() ||
        !engine::trim_ascii_space(config.microsoft_client_id).empty()) {
      // Saved only once an id is known to be present, so an empty reply never replaces a usable
      // cache.
      write_config_cache(config, folders);
      return config;
    }
  }
  // Reached when the service answers with a refusal status or with both ids blank. The cached copy
  // then serves however old it is, because the age is not checked again here.
  return read_config_cache(folders);
}

// Picks the user's setting over the configured id and notes in the flag whether the configured one
// was used. A setting of only spaces counts as unset: "  " with "abc" gives {"abc", true}. With
// both blank the id stays empty, which cloud_sign_in reports as not configured.
ClientIdChoice fallback_client_id(std::string_view setting, std::string_view configured) {
  std::string s(engine::trim_ascii_space(setting));
  if (!s.empty()) return {std::move(s), false};
  std::string c(engine::trim_ascii_space(configured));
  if (!c.empty()) return {std::move(c), true};
  return {};
}

// ---------------------------------------------------------------------------
// Token store

std::expected<void, std::string> check_provider(std::string_view provider) {
  // The helpers that follow choose between Google and everything else, so this check is what keeps
  // an unknown name from being treated as OneDrive.
  if (provider == kProviderGoogle || provider == kProviderOneDrive) return {};
  return std::unexpected(fmt::format("Unknown cloud provider: {}", provider));
}

// Returns a reference into the store, so assigning to it or resetting it changes the store that is
// saved next.
std::optional<ProviderTokens>& entry_of(TokenStore& store, std::string_view provider) {
  return provider == kProviderGoogle ? store.google : store.onedrive;
}

// Drops stale Google tokens and writes the store when it did; the caller
// holds the store lock.
void drop_stale_tokens(TokenStore& store, const UserFolders& folders) {
  // The result of saving can be ignored: the store in memory has already lost the stale tokens,
  // and if the file still holds them the next load drops them again.
  if (discard_stale_google_tokens(store)) (void)save_token_store(store, folders);
}

// Trades the refresh token for a new access token, saves the result and returns it. The caller
// holds g_store_mutex and has made sure that entry.refresh_token is present and not empty, as it
// is dereferenced unchecked. The lock stays held during the HTTP request, so other token calls
// wait for its outcome.
std::expected<std::string, std::string> renew(std::string_view provider, TokenStore& store, ProviderTokens& entry,
                                              const CloudEndpoints& endpoints, const UserFolders& folders,
                                              const UnixClock& now) {
  const AppSettings settings = get_app_settings(folders);
  const OAuthClientConfig config = load_oauth_client_config(endpoints, folders);
  std::vector<std::pair<std::string, std::string>> pairs{{"grant_type", "refresh_token"},
                                                         {"refresh_token", *entry.refresh_token}};
  if (provider == kProviderOneDrive) {
    pairs.emplace_back("client_id", microsoft_client_id(settings, config).id);
    pairs.emplace_back("scope", std::string(kOneDriveScope));
  } else {
    pairs.emplace_back("client_id", google_client_id(settings, config).id);
    // The secret is sent only when one is set, and only to Google; the Microsoft request carries
    // none.
    if (auto secret = google_client_secret(settings); !secret.empty()) pairs.emplace_back("client_secret", secret);
  }
  auto reply = post_form(provider_token_url(provider, endpoints), pairs);
  if (!reply) return std::unexpected(reply.error());
  // A refused refresh token means the grant is gone (revoked, expired, the
  // password changed): only a new sign-in helps, so say that.
  if (reply->status == 400 || reply->status == 401)
    return std::unexpected(fmt::format("{} session expired. Sign in again.", provider));
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(fmt::format("Token refresh failed (HTTP {})", platform::http_status_text(reply->status)));
  auto parsed = parse_token_response(reply->body);
  if (!parsed) return std::unexpected(fmt::format("Token refresh JSON: {}", parsed.error().display()));
  if (parsed->access_token.empty()) return std::unexpected(std::string("Token refresh JSON: no access token"));
  // The scope version is taken over from the old entry, because a renewal does not widen what the
  // user granted. Only a new sign-in may record a newer version.
  ProviderTokens renewed = tokens_from_reply(*parsed, now(), &entry, entry.scope_version);
  entry_of(store, provider) = renewed;
  // When the store cannot be saved the caller gets that error and not the token, although the
  // service has already issued it.
  if (auto saved = save_token_store(store, folders); !saved) return std::unexpected(saved.error());
  return renewed.access_token;
}

// ---------------------------------------------------------------------------
// Sign-in

struct Provider {
  std::string_view key;
  std::string host;
  // 0 lets the system pick a free port. The port really bound is known only after bind_listener
  // and is read from its result.
  std::uint16_t port = 0;
  std::string scope;
  std::string auth_url;
  std::string token_url;
  std::string account_url;
  std::uint32_t scope_version = 0;
};

// Holds what differs between the two sign-ins, so that cloud_sign_in can run one path for both.
// The host is used both for binding and in the redirect URI, which brings the browser back to the
// address being listened on. A key other than Google's yields the OneDrive row.
Provider provider_table(std::string_view key, const CloudEndpoints& e) {
  if (key == kProviderGoogle) {
    return {kProviderGoogle, "127.0.0.1", kGooglePort, std::string(kGoogleScope), e.google_auth + "/o/oauth2/v2/auth",
            e.google_token + "/token", e.google_api + "/drive/v3/about?fields=user", kGoogleScopeVersion};
  }
  return {kProviderOneDrive,
          "localhost",
          0,
          std::string(kOneDriveScope),
          e.microsoft_login + "/common/oauth2/v2.0/authorize",
          e.microsoft_login + "/common/oauth2/v2.0/token",
          e.graph + "/v1.0/me?$select=displayName,userPrincipalName",
          0};
}

// The listener's answer to the waiting sign-in.
struct Channel {
  // Guards result, which the listener thread writes and cloud_sign_in reads.
  std::mutex mutex;
  std::condition_variable ready;
  // Empty until the listener has finished; the waiting side uses that as its wake-up condition, so
  // a result sent before the wait begins is not missed.
  std::optional<std::expected<std::string, std::string>> result;

  void send(std::expected<std::string, std::string> r) {
    {
      std::lock_guard lock(mutex);
      result = std::move(r);
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    ready.notify_all();
  }
};

// Each decoded byte is taken as the character of that code (Latin-1), so
// only ASCII comes through unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  // Writes one byte as a Latin-1 character in UTF-8. 0xE9 becomes 0xC3 0xA9: 0xE9 >> 6 is 3,
  // giving 0xC3, and the low six bits 0x29 give 0xA9.
  auto put = [&](unsigned char b) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      put(' ');
    } else if (s[i] == '%' && i + 2 < s.size() + 0 && engine::hex_digit_value(s[i + 1]) >= 0 &&
               engine::hex_digit_value(s[i + 2]) >= 0) {
      put(static_cast<unsigned char>(engine::hex_digit_value(s[i + 1]) * 16 + engine::hex_digit_value(s[i + 2])));
      i += 2;
    } else {
      put(static_cast<unsigned char>(s[i]));
    }
  }
  return out;
}

// Needed because the failure page shows text taken from the callback's query. The single quote is
// left alone, so the result belongs in element text or in a double-quoted attribute, not in a
// single-quoted one.
std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Replaces invalid UTF-8 with U+FFFD.
std::string valid_utf8(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    // The lead byte tells the length of the sequence: 0xE2 >> 4 is 0xE, so 3 bytes. A stray
    // continuation byte such as 0x80 matches no pattern and gets 0, which marks it invalid.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) >> 6) == 0x2;
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Steps over one byte only, so a good character behind a broken lead byte survives: 0xE2
      // followed by "A" gives U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

// What the listener thread takes over, passed by value. The shared pointer keeps the Channel alive
// if cloud_sign_in returns first, for instance because the browser did not open, and the thread
// becomes the one to close the socket.
struct Listener {
  std::shared_ptr<Channel> channel;
  std::string expected_state;
  std::string redirect_uri;
  platform::SocketHandle socket = -1;
};

void oauth_callback_listener(Listener hand_off) {
  // Set once for the whole loop, so stray requests such as a favicon lookup do not extend the time
  // allowed.
  const auto deadline = std::chrono::steady_clock::now() + kCallbackWait;
  // The text that is sent if the loop ends on the deadline without anything else to report.
  std::expected<std::string, std::string> result = std::unexpected(std::string(kTimeoutText));
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Sleeps until the browser connects (or the time is up).
    auto conn = platform::accept_connection(hand_off.socket, left);
    if (!conn) {
      result = std::unexpected(std::move(conn).error());
      break;
    }
    // No error and no connection: go round again, where the time left is worked out anew and ends
    // the loop if it is used up.
    if (!*conn) continue;
    auto served = serve_oauth_callback(**conn, hand_off.expected_state, hand_off.redirect_uri);
    // Only an ignored request keeps the listener going. A code or a failed callback ends it, so
    // one sign-in yields exactly one result.
    if (!served && served.error().kind == CallbackError::Kind::kIgnored) continue;
    result = served ? std::expected<std::string, std::string>(std::move(*served))
                    : std::unexpected(std::move(served).error().text);
    break;
  }
  // Reached on each way out of the loop, so the waiting side gets an answer and the listening
  // socket is closed.
  hand_off.channel->send(std::move(result));
  platform::close_socket(hand_off.socket);
}

// Words the failure by its cause: a text that comes after a successful bind is passed on as it is,
// a fixed port gets the advice to close other programs, and a system-chosen port gets the plain
// reason.
std::expected<platform::TcpListener, std::string> bind_listener(const Provider& p) {
  auto bound = platform::listen_tcp(p.host, p.port);
  if (bound) return *bound;
  platform::ListenError& failed = bound.error();
  if (failed.bound) return std::unexpected(std::move(failed.text));
  if (p.port != 0)
    return std::unexpected(
        fmt::format("Cannot bind OAuth callback on {}:{}. Close other apps using that port, then try again. ({})",
                    p.host, p.port, failed.text));
  return std::unexpected(fmt::format("Cannot bind {}:0 for OAuth callback: {}", p.host, failed.text));
}

// The client identifier as a hint may show it: whole up to 24 bytes, else
// its last 24 after an ellipsis.
std::string short_client_id(std::string_view id) {
  if (id.size() <= 24) return std::string(id);
  // A 30-byte id is cut at byte 6. If the cut lands inside a multi-byte character it moves forward
  // to the next one, so slightly fewer than 24 bytes may be shown.
  std::size_t cut = id.size() - 24;
  while (cut < id.size() && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) ++cut;
  return "\u2026" + std::string(id.substr(cut));
}

// Posts the code and returns the tokens, or a text meant for the user. client_id serves only the
// hints; the id that is sent must already be among the pairs.
std::expected<TokenResponse, std::string> exchange_code(std::string_view provider, const std::string& url,
                                                        const std::vector<std::pair<std::string, std::string>>& pairs,
                                                        std::string_view client_id) {
  auto reply = post_form(url, pairs);
  if (!reply) return std::unexpected(fmt::format("Token request failed: {}", reply.error()));
  if (reply->status < 200 || reply->status > 299) {
    std::string text = fmt::format("OAuth token exchange failed (HTTP {}): {}",
                                   platform::http_status_text(reply->status), token_error_summary(reply->body));
    // Google's wording is searched for in the raw body, and whether a secret was sent decides the
    // advice: replace the one that was rejected, or create the first one.
    if (provider == kProviderGoogle && reply->body.find("client_secret is missing") != std::string::npos) {
      bool had_secret = false;
      for (const auto& kv : pairs) had_secret = had_secret || kv.first == "client_secret";
      const std::string id = short_client_id(client_id);
      if (had_secret) {
        text += fmt::format(
            "\n\nGoogle rejected the client secret for OAuth client {}. In Google Cloud Console open this client "
            "\u2192 Client secrets \u2192 Add secret, then paste the new secret in Settings \u2192 Cloud sign-in and "
            "save before signing in again.",
            id);
      } else {
        text += fmt::format(
            "\n\nGoogle requires a client secret for OAuth client {} (even for Desktop clients). 1) Google Cloud "
            "Console \u2192 APIs & Services \u2192 Credentials \u2192 open \"Parvela Desktop\" 2) Client secrets "
            "\u2192 Add secret \u2192 copy the value 3) Parvela Settings \u2192 Cloud sign-in \u2192 Google client "
            "secret \u2192 paste \u2192 Save 4) Try sign-in again",
            id);
      }
    }
    return std::unexpected(std::move(text));
  }
  auto parsed = parse_token_response(reply->body);
  if (!parsed) return std::unexpected(fmt::format("Token JSON parse error: {}", parsed.error().display()));
  // A success status without an access token is still a failure; without this check an empty token
  // would be stored as a sign-in.
  if (parsed->access_token.empty())
    return std::unexpected(
        fmt::format("OAuth token exchange returned no access token: {}", token_error_summary(reply->body)));
  return std::move(*parsed);
}

// The name is for display only. A missing one leaves account_name unset and does not fail the
// sign-in.
std::optional<std::string> fetch_account_name(const Provider& p, const std::string& access_token) {
  platform::HttpRequest request;
  request.url = p.account_url;
  request.timeout = kTokenTimeout;
  request.headers.push_back({"Authorization", "Bearer " + access_token});
  auto reply = platform::http_request(request);
  if (!reply) return std::nullopt;
  return p.key == kProviderGoogle ? read_google_account(reply->body) : read_graph_account(reply->body);
}

// Opens the sign-in page in the user's browser. A browser that keeps its
// opener waiting has started; only a failure or a non-zero exit counts.
std::expected<void, std::string> open_browser(const std::string& url) {
  auto opened =
      platform::open_in_browser(url, std::chrono::duration_cast<std::chrono::milliseconds>(kBrowserStartWait));
  if (!opened) return std::unexpected(fmt::format("Could not open browser for sign-in ({})", opened.error()));
  return {};
}

}  // namespace

std::int64_t unix_now() {
  const auto t = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  // A clock set before 1970 gives a negative count, which is raised to 0.
  return s < 0 ? 0 : s;
}

std::string url_encode_component(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    // Made unsigned first: where char is signed, a byte of 0x80 or more would shift to a negative
    // index into kHex. "/" is 0x2F and becomes %2F.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string pkce_random_string(std::size_t count) {
  std::string out;
  out.reserve(count);
  // Rejection sampling keeps every character equally likely: bytes of 198
  // and above (3 * 66) are drawn again.
  while (out.size() < count) {
    // Twice the count is drawn because some bytes are thrown away. For 64 characters that is 128
    // bytes, of which about 99 (198 in 256) are usable, so one round is nearly always enough.
    auto bytes = engine::crypto::random_bytes(count * 2);
    if (!bytes) throw std::runtime_error("the system's random source failed");
    for (std::uint8_t b : *bytes) {
      // The second test drops the surplus of a round, so the result has exactly count characters.
      if (b >= 198 || out.size() == count) continue;
      out += kUnreserved[b % 66];
    }
  }
  return out;
}

// Builds the S256 challenge: the verifier's SHA-256 in the URL form of base64 without padding. The
// 32 bytes of the digest give 44 base64 characters, the last an =, so 43 remain. The service
// repeats this on the verifier sent with the code and compares.
std::string pkce_challenge(std::string_view verifier) {
  auto digest =
      engine::crypto::sha256(engine::ByteSpan(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size()));
  if (!digest) throw std::runtime_error("SHA-256 failed");
  std::string b64 = platform::base64_encode(std::span<const unsigned char>(digest->data(), digest->size()));
  for (char& c : b64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (b64.ends_with('=')) b64.pop_back();
  return b64;
}

OAuthClientConfig load_oauth_client_config(const CloudEndpoints& endpoints, const UserFolders& folders) {
  const std::string built_google(engine::trim_ascii_space(PARVELA_GOOGLE_CLIENT_ID));
  const std::string built_microsoft(engine::trim_ascii_space(PARVELA_MICROSOFT_CLIENT_ID));
  // With both ids built in, neither the cache nor the network is touched. With one missing, the
  // built-in one still wins for its own provider and only the other is filled in from outside.
  if (!built_google.empty() && !built_microsoft.empty()) return {built_google, built_microsoft};
  const auto maker = makers_config(endpoints.oauth_config, folders);
  OAuthClientConfig out;
  out.google_client_id = !built_google.empty() ? built_google
                         : maker               ? std::string(engine::trim_ascii_space(maker->google_client_id))
                                               : std::string();
  out.microsoft_client_id = !built_microsoft.empty() ? built_microsoft
                            : maker                  ? std::string(engine::trim_ascii_space(maker->microsoft_client_id))
                                                     : std::string();
  return out;
}

// The environment beats the settings, and the settings beat the configured id. An id from the
// environment is not reported as built in.
ClientIdChoice google_client_id(const AppSettings& settings, const OAuthClientConfig& config) {
  if (auto env = env_text(kGoogleClientIdEnv)) return {std::move(*env), false};
  return fallback_client_id(settings.google_oauth_client_id, config.google_client_id);
}

ClientIdChoice microsoft_client_id(const AppSettings& settings, const OAuthClientConfig& config) {
  if (auto env = env_text(kMicrosoftClientIdEnv)) return {std::move(*env), false};
  return fallback_client_id(settings.microsoft_oauth_client_id, config.microsoft_client_id);
}

// The secret comes only from the environment or the settings, and an empty result means none is
// set, in which case the callers leave the field out of the request.
std::string google_client_secret(const AppSettings& settings) {
  if (auto env = env_text(kGoogleClientSecretEnv)) return std::move(*env);
  return std::string(engine::trim_ascii_space(settings.google_oauth_client_secret));
}

CloudOAuthInfo get_cloud_oauth_config(const CloudEndpoints& endpoints, const UserFolders& folders) {
  const AppSettings settings = get_app_settings(folders);
  const OAuthClientConfig config = load_oauth_client_config(endpoints, folders);
  const ClientIdChoice google = google_client_id(settings, config);
  OAuthClientSources sources;
  // The choice is made above; the record only words it.
  if (google.using_builtin) {
    sources.builtin_google_client_id = google.id;
  } else {
    sources.settings_google_client_id = google.id;
  }
  sources.settings_google_client_secret = google_client_secret(settings);
  CloudOAuthInfo info = CloudOAuthInfo::from(sources);
  // The Microsoft client is never reported: these fields stay fixed.
  info.microsoft_client_id.clear();
  info.onedrive_configured = false;
  info.microsoft_using_builtin = false;
  return info;
}

CloudAuthStatus get_cloud_auth_status(const CloudEndpoints& endpoints, const UserFolders& folders) {
  TokenStore store;
  {
    std::lock_guard lock(g_store_mutex);
    store = load_token_store(folders);
    drop_stale_tokens(store, folders);
  }
  // Runs after the lock is released, because the client configuration may have to be fetched and
  // token calls should not wait for that.
  return CloudAuthStatus::from(store, get_cloud_oauth_config(endpoints, folders));
}

// Clears the local entry and sends nothing to the provider. The whole store is loaded and saved
// under the lock, so the other provider's entry is kept; signing out when not signed in still
// succeeds if the save does.
std::expected<void, std::string> cloud_auth_logout(std::string_view provider, const UserFolders& folders) {
  if (auto ok = check_provider(provider); !ok) return ok;
  std::lock_guard lock(g_store_mutex);
  TokenStore store = load_token_store(folders);
  entry_of(store, provider).reset();
  return save_token_store(store, folders);
}

std::expected<std::string, std::string> valid_access_token(std::string_view provider, const CloudEndpoints& endpoints,
                                                           const UserFolders& folders, const UnixClock& now) {
  if (auto ok = check_provider(provider); !ok) return std::unexpected(ok.error());
  // Held through a renewal as well. A second caller that arrives meanwhile waits, then loads the
  // renewed token from the file instead of spending the refresh token again.
  std::lock_guard lock(g_store_mutex);
  TokenStore store = load_token_store(folders);
  if (provider == kProviderGoogle) drop_stale_tokens(store, folders);
  auto& entry = entry_of(store, provider);
  if (!entry) return std::unexpected(fmt::format("Not signed in to {}. Connect in Open from Cloud.", provider));
  // A token is renewed once no more than the margin is left, so that it does not run out just
  // after being handed to the caller.
  if (now() + kTokenRenewMargin < entry->expires_at) return entry->access_token;
  if (!entry->refresh_token || entry->refresh_token->empty())
    return std::unexpected(fmt::format("{} session expired. Sign in again.", provider));
  // A copy, since renew overwrites the entry in the store and its entry argument must not be that
  // same object.
  ProviderTokens current = *entry;
  return renew(provider, store, current, endpoints, folders, now);
}

// Reads one browser request, answers it and returns the authorization code. It owns fd and closes
// it on every return. kIgnored means the request was not the callback and the listener should go
// on; kFailed ends the sign-in with the text given.
std::expected<std::string, CallbackError> serve_oauth_callback(platform::SocketHandle fd,
                                                               const std::string& expected_state,
                                                               const std::string& redirect_uri) {
  struct Closer {
    platform::SocketHandle fd;
    ~Closer() { platform::close_socket(fd); }
  } closer{fd};
  auto failed = [](std::string text) {
    return std::unexpected(CallbackError{CallbackError::Kind::kFailed, std::move(text)});
  };
  auto received = platform::receive_header(fd, kCallbackReadTimeout, kMaxCallbackRequest);
  if (!received) return failed(std::move(received).error());
  const std::string& bytes = *received;
  const std::string text = valid_utf8(bytes);
  const std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  // The second white-space separated piece of the request line.
  std::string_view target;
  {
    std::size_t i = 0;
    auto skip = [&](bool space) {
      while (i < line.size() && engine::is_ascii_space(line[i]) == space) ++i;
    };
    // Skips leading space, the method and the gap after it. For "GET /callback?code=a&state=b
    // HTTP/1.1" the target is "/callback?code=a&state=b"; a line with too few pieces leaves it
    // empty, and the request is then ignored.
    skip(true);
    skip(false);
    skip(true);
    const std::size_t start = i;
    skip(false);
    target = line.substr(start, i - start);
  }
  std::string_view query;
  if (const auto q = target.find('?'); q != std::string_view::npos) {
    query = target.substr(q + 1);
    // Anything from a second question mark on is cut: "/callback?a=1?b=2" leaves "a=1".
    query = query.substr(0, query.find('?'));
  }
  std::map<std::string, std::string> params;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    // Decoded after splitting, so an encoded & or = stays part of its value. When a name is
    // repeated the last value wins.
    params[percent_decode(piece.substr(0, eq))] = percent_decode(piece.substr(eq + 1));
  }
  // The query alone decides; the path is not looked at. A favicon request has neither parameter,
  // gets a 404 and leaves the listener waiting.
  if (!params.contains("error") && !params.contains("code")) {
    platform::send_all(fd, kNotFoundResponse);
    return std::unexpected(CallbackError{CallbackError::Kind::kIgnored, "no authorization code"});
  }
  // Gives the browser page and the application their own texts, since the page tells the user to
  // close the tab while the error goes back through the listener to cloud_sign_in.
  auto fail = [&](std::string page_message, std::string error) -> std::expected<std::string, CallbackError> {
    platform::send_all(fd, write_http_page(oauth_callback_page(false, page_message)));
    return failed(std::move(error));
  };
  if (auto it = params.find("error"); it != params.end()) {
    const std::string description = params.contains("error_description") ? params["error_description"] : "";
    const std::string hint =
        it->second == "redirect_uri_mismatch"
            ? fmt::format("\n\nAdd this exact redirect URI in Google Cloud Console \u2192 APIs & Services \u2192 "
                          "Credentials \u2192 your OAuth client \u2192 Authorized redirect URIs:\n{}",
                          redirect_uri)
            : std::string();
    return fail(fmt::format("Sign-in failed: {} {}{}", it->second, description, hint),
                fmt::format("OAuth error: {} {}{}", it->second, description, hint));
  }
  auto state = params.find("state");
  if (state == params.end())
    return fail("OAuth callback missing state parameter.", "OAuth callback missing state parameter.");
  // The state ties the callback to this attempt. A tab left over from an earlier sign-in carries
  // that attempt's state and is refused, so its code is never traded.
  if (state->second != expected_state)
    return fail("Sign-in session expired or was interrupted. Close this tab and try again in Parvela.",
                "OAuth state mismatch \u2014 sign-in was interrupted or tampered with. Try again.");
  platform::send_all(fd, write_http_page(oauth_callback_page(true, "")));
  // Present for certain: a request with neither code nor error was turned away above, and one with
  // an error has already returned.
  return params["code"];
}

std::string oauth_callback_page(bool success, std::string_view message) {
  constexpr std::string_view kHead =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Parvela</title></head>\n";
  if (success) {
    return std::string(kHead) +
           "<body style=\"font-family:system-ui;text-align:center;padding:48px\">\n"
           "<h2>Signed in successfully</h2><p>You can close this tab and return to Parvela.</p>\n"
           "</body></html>";
  }
  // The message is escaped here, so callers pass plain text. The pre-wrap style keeps the line
  // breaks of the hints, which HTML would otherwise fold into spaces.
  return std::string(kHead) +
         "<body style=\"font-family:system-ui;text-align:center;padding:48px;max-width:640px;margin:0 auto\">\n"
         "<h2>Sign-in failed</h2><p style=\"text-align:left;white-space:pre-wrap;font-size:14px\">" +
         html_escape(message) +
         "</p>\n"
         "<p style=\"font-size:13px;color:#666\">Close this tab and try again in Parvela.</p>\n"
         "</body></html>";
}

// Failure pages go out with status 200 too. The length counts bytes, not characters, which is what
// Content-Length requires when the page holds UTF-8 text.
std::string write_http_page(std::string_view page) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      page.size(), page);
}

// Turns an error reply into one line: {"error":"invalid_grant","error_description":"Bad"} gives
// "invalid_grant: Bad". With just one of the two, that one stands alone.
std::string token_error_summary(std::string_view body) {
  const json::Value reply = json::Value::parse(body).value_or(json::Value());
  const json::Value& error_value = reply.member("error");
  // Some services nest the error as an object with a message.
  std::string error = error_value.is_object() ? error_value.member("message").string_or() : error_value.string_or();
  std::string description = reply.member("error_description").string_or();
  if (error.empty() && description.empty()) return "the service gave no error description";
  if (description.empty()) return error;
  if (error.empty()) return description;
  return error + ": " + description;
}

// Runs a whole sign-in and blocks until it ends, for up to five minutes of waiting on the user
// plus the requests, so it does not belong on a thread that must stay responsive. The pkce
// functions can throw; cloud_auth_login is the wrapper that catches this.
std::expected<CloudAuthStatus, std::string> cloud_sign_in(std::string_view provider_text,
                                                          const CloudEndpoints& endpoints, const UserFolders& folders) {
  const AppSettings settings = get_app_settings(folders);
  const OAuthClientConfig config = load_oauth_client_config(endpoints, folders);
  std::string client_id;
  if (provider_text == kProviderGoogle) {
    client_id = google_client_id(settings, config).id;
    if (client_id.empty())
      return std::unexpected(
          std::string("Google OAuth client ID is not configured. Add it in Settings \u2192 Cloud sign-in."));
  } else if (provider_text == kProviderOneDrive) {
    client_id = microsoft_client_id(settings, config).id;
    if (client_id.empty())
      return std::unexpected(
          std::string("Microsoft OAuth client ID is not configured. Add it in Settings \u2192 Cloud sign-in."));
  } else {
    return std::unexpected(fmt::format("Unknown provider: {}", provider_text));
  }
  const Provider p = provider_table(provider_text, endpoints);
  // Checked before anything is bound or started, so a refused address leaves no listener behind.
  if (auto refused = platform::url_refusal(p.auth_url)) return std::unexpected(*refused);

  // 64 characters fall within the 43 to 128 that PKCE allows for a verifier. It stays in this
  // function until the exchange; only its challenge goes through the browser.
  const std::string verifier = pkce_random_string(64);
  const std::string challenge = pkce_challenge(verifier);
  const std::string state = pkce_random_string(32);

  // Bound before the browser opens, so the callback finds something listening, and before the
  // redirect URI is built, because a system-chosen port is not known earlier.
  auto bound = bind_listener(p);
  if (!bound) return std::unexpected(bound.error());
  // The service compares the redirect URI in the token request with the one in the sign-in page's
  // address, so this one string must serve both.
  const std::string redirect_uri = fmt::format("http://{}:{}/callback", p.host, bound->port);
  auto channel = std::make_shared<Channel>();
  try {
    std::thread(oauth_callback_listener, Listener{channel, state, redirect_uri, bound->handle}).detach();
  } catch (const std::system_error& e) {
    // The thread never started and so cannot close the socket; once it has started, closing is its
    // job and not this function's.
    platform::close_socket(bound->handle);
    return std::unexpected(fmt::format("Could not start the sign-in listener: {}", e.what()));
  }

  // For Google, access_type=offline asks for a refresh token and prompt=consent makes it come
  // again when the user has granted access before. Each value is encoded, as the redirect URI and
  // the scope contain reserved characters.
  const std::string url = fmt::format(
      "{}?client_id={}&redirect_uri={}&response_type=code&scope={}&state={}&code_challenge={}"
      "&code_challenge_method=S256&access_type=offline&prompt=consent",
      p.auth_url, url_encode_component(client_id), url_encode_component(redirect_uri), url_encode_component(p.scope),
      url_encode_component(state), url_encode_component(challenge));
  if (auto opened = open_browser(url); !opened) return std::unexpected(opened.error());

  std::expected<std::string, std::string> code = std::unexpected(std::string(kTimeoutText));
  {
    std::unique_lock lock(channel->mutex);
    // This wait begins after the listener's own deadline was set, so on a timeout the listener
    // normally reports first. The text preset in code covers the case where it does not.
    if (channel->ready.wait_for(lock, kCallbackWait, [&] { return channel->result.has_value(); }))
      code = std::move(*channel->result);
  }
  if (!code) return std::unexpected(code.error());

  std::vector<std::pair<std::string, std::string>> pairs{{"grant_type", "authorization_code"},
                                                         {"code", *code},
                                                         {"redirect_uri", redirect_uri},
                                                         {"client_id", client_id},
                                                         {"code_verifier", verifier}};
  if (p.key == kProviderGoogle) {
    if (auto secret = google_client_secret(settings); !secret.empty()) pairs.emplace_back("client_secret", secret);
  }
  auto tokens = exchange_code(p.key, p.token_url, pairs, client_id);
  if (!tokens) {
    if (p.key == kProviderGoogle)
      return std::unexpected(fmt::format(
          "{}\n\nIf Google rejected the redirect URI, register this in Google Cloud Console \u2192 Credentials "
          "\u2192 your OAuth client \u2192 Authorized redirect URIs:\n{}",
          tokens.error(), redirect_uri));
    return std::unexpected(tokens.error());
  }
  // Fetched before the lock is taken, so token calls by other threads do not wait on this request.
  const auto account = fetch_account_name(p, tokens->access_token);
  // nullptr because a fresh sign-in has no earlier entry to build on. It also records the
  // provider's current scope version, which a renewal then carries along.
  ProviderTokens entry = tokens_from_reply(*tokens, unix_now(), nullptr, p.scope_version);
  entry.account_name = account;
  {
    std::lock_guard lock(g_store_mutex);
    // Loaded again under the lock and not earlier, so a change to the other provider's entry
    // during the long wait is kept.
    TokenStore store = load_token_store(folders);
    entry_of(store, p.key) = std::move(entry);
    if (auto saved = save_token_store(store, folders); !saved) return std::unexpected(saved.error());
  }
  log::info(kLog, fmt::format("signed in to {}", p.key));
  // Must stay outside the block above: get_cloud_auth_status takes g_store_mutex itself and would
  // deadlock if it were still held.
  return get_cloud_auth_status(endpoints, folders);
}

std::expected<CloudAuthStatus, std::string> cloud_auth_login(std::string_view provider,
                                                             const CloudEndpoints& endpoints) {
  // Turns exceptions, such as those thrown when the random source or the hash fails, into an
  // ordinary error, so none leaves this function.
  try {
    return cloud_sign_in(provider, endpoints);
  } catch (...) {
    return std::unexpected(std::string("OAuth sign-in failed unexpectedly."));
  }
}

}  // namespace parvela::app
