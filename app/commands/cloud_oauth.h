// Signing in to the cloud drives: where the services live, which sign-in
// clients are in effect, the stored tokens (handed out fresh, renewed when
// about to expire), and the browser sign-in with PKCE and a one-shot
// listener on the loopback interface.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/cloud_records.h"
#include "app/stores/settings.h"

namespace parvela::app {

// The services' base addresses. The build names the public ones; the
// environment may name others (PARVELA_GOOGLE_AUTH_URL,
// PARVELA_GOOGLE_TOKEN_URL, PARVELA_GOOGLE_API_URL, PARVELA_MICROSOFT_LOGIN_URL,
// PARVELA_GRAPH_URL, PARVELA_OAUTH_CONFIG_URL). Only https, or http to this
// computer, is ever spoken to.
struct CloudEndpoints {
  std::string google_auth;
  std::string google_token;
  std::string google_api;
  std::string microsoft_login;
  std::string graph;
  // The product's client-configuration service; empty when the build has none.
  std::string oauth_config;
};
CloudEndpoints cloud_endpoints();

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
OAuthClientConfig load_oauth_client_config(const UserFolders& folders = UserFolders::current());

struct ClientIdChoice {
  std::string id;
  bool using_builtin = false;
};
ClientIdChoice google_client_id(const AppSettings& settings, const OAuthClientConfig& config);
ClientIdChoice microsoft_client_id(const AppSettings& settings, const OAuthClientConfig& config);
std::string google_client_secret(const AppSettings& settings);

CloudOAuthInfo get_cloud_oauth_config(const UserFolders& folders = UserFolders::current());
CloudAuthStatus get_cloud_auth_status(const UserFolders& folders = UserFolders::current());
std::expected<void, std::string> cloud_auth_logout(std::string_view provider,
                                                   const UserFolders& folders = UserFolders::current());
// The provider's access token, renewed first when it expires within a minute.
std::expected<std::string, std::string> valid_access_token(std::string_view provider,
                                                           const UserFolders& folders = UserFolders::current());

// The browser sign-in, from the client's choice to the stored tokens.
std::expected<CloudAuthStatus, std::string> cloud_sign_in(std::string_view provider,
                                                          const UserFolders& folders = UserFolders::current());
// The IPC command: the sign-in, with any internal fault reported as a text.
std::expected<CloudAuthStatus, std::string> cloud_auth_login(std::string_view provider);

// One redirect request read from a connected socket and answered: the code,
// or an error text ("ignorable: ..." when the wait is to go on). Closes `fd`.
std::expected<std::string, std::string> serve_oauth_callback(int fd, const std::string& expected_state,
                                                             const std::string& redirect_uri);
std::string oauth_callback_page(bool success, std::string_view message);
std::string write_http_page(std::string_view page);

// The texts of a token endpoint's error reply that may be shown: its
// `error` and `error_description`, never anything else of the body.
std::string token_error_summary(std::string_view body);

}  // namespace parvela::app
