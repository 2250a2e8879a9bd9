// Signing in to the cloud drives: where the services live, which sign-in
// clients are in effect, the stored tokens (handed out fresh, renewed when
// about to expire), and the browser sign-in with PKCE and a one-shot
// listener on the loopback interface.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/cloud_records.h"
#include "app/services/service_endpoints.h"
#include "app/stores/settings.h"
#include "platform/loopback_sockets.h"

namespace parvela::app {

// The services are reached at the addresses in the CloudEndpoints passed in
// (the application's, see service_endpoints.h). Only https, or http to this
// computer, is ever spoken to.

// Seconds since 1970 by the system clock: what token expiry is judged by,
// unless a test gives a clock of its own.
using UnixClock = std::function<std::int64_t()>;
std::int64_t unix_now();

// A stored access token is used while it stays valid for more than this many
// seconds; closer to its expiry it is renewed first.
inline constexpr std::int64_t kTokenRenewMargin = 60;

// Percent-encoding of one URL component: letters, digits and "-._~" stay,
// every other byte becomes %XX (upper-case hex).
std::string url_encode_component(std::string_view bytes);
// `count` characters drawn uniformly from the 66 unreserved URL characters
// with the system's cryptographic random source.
std::string pkce_random_string(std::size_t count);
// base64url without padding of the verifier's SHA-256.
std::string pkce_challenge(std::string_view verifier);

// The sign-in clients in effect: identifiers, and whether each came from the
// build or the product's configuration service.
struct OAuthClientConfig {
  std::string google_client_id;
  std::string microsoft_client_id;
};
OAuthClientConfig load_oauth_client_config(const CloudEndpoints& endpoints,
                                           const UserFolders& folders = UserFolders::current());

struct ClientIdChoice {
  std::string id;
  bool using_builtin = false;
};
ClientIdChoice google_client_id(const AppSettings& settings, const OAuthClientConfig& config);
ClientIdChoice microsoft_client_id(const AppSettings& settings, const OAuthClientConfig& config);
std::string google_client_secret(const AppSettings& settings);

CloudOAuthInfo get_cloud_oauth_config(const CloudEndpoints& endpoints,
                                      const UserFolders& folders = UserFolders::current());
CloudAuthStatus get_cloud_auth_status(const CloudEndpoints& endpoints,
                                      const UserFolders& folders = UserFolders::current());
std::expected<void, std::string> cloud_auth_logout(std::string_view provider,
                                                   const UserFolders& folders = UserFolders::current());
// The provider's access token, renewed first when it expires within
// kTokenRenewMargin seconds of `now`.
std::expected<std::string, std::string> valid_access_token(std::string_view provider, const CloudEndpoints& endpoints,
                                                           const UserFolders& folders = UserFolders::current(),
                                                           const UnixClock& now = unix_now);

// The browser sign-in, from the client's choice to the stored tokens.
std::expected<CloudAuthStatus, std::string> cloud_sign_in(std::string_view provider, const CloudEndpoints& endpoints,
                                                          const UserFolders& folders = UserFolders::current());
// The IPC command: the sign-in, with any internal fault reported as a text.
std::expected<CloudAuthStatus, std::string> cloud_auth_login(std::string_view provider,
                                                             const CloudEndpoints& endpoints);

// Why a redirect request gave no code. A request that is not the redirect
// (the browser asking for an icon, a probe) is ignored and the wait goes on;
// a failed one ends the sign-in with `text`.
struct CallbackError {
  enum class Kind : std::uint8_t { kIgnored, kFailed };
  Kind kind = Kind::kFailed;
  std::string text;
};

// One redirect request read from a connected socket and answered: the code,
// or why there is none. Closes `fd`.
std::expected<std::string, CallbackError> serve_oauth_callback(platform::SocketHandle fd,
                                                               const std::string& expected_state,
                                                               const std::string& redirect_uri);
std::string oauth_callback_page(bool success, std::string_view message);
std::string write_http_page(std::string_view page);

// The texts of a token endpoint's error reply that may be shown: its
// `error` and `error_description`, never anything else of the body.
std::string token_error_summary(std::string_view body);

}  // namespace parvela::app
