// The records of cloud storage: what the cloud commands and the upload event
// answer (written only), and what sign-in and the cloud cache keep between
// runs: cloud_tokens.json, oauth_public_config.json, the .meta.json
// sidecars, and the replies of the configuration and token endpoints.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/cloud_source.h"
#include "app/records/json.h"
#include "app/stores/settings.h"

namespace parvela::app {

inline constexpr std::string_view kProviderGoogle = "google";
inline constexpr std::string_view kProviderOneDrive = "onedrive";

// ---------------------------------------------------------------------------
// Results

struct CloudFileEntry {
  std::string id;
  std::string name;
  std::string provider;
  std::int64_t modified = 0;
  std::uint64_t size_bytes = 0;

  bool operator==(const CloudFileEntry&) const = default;
};

struct CloudDownloadResult {
  std::string path;
  std::string provider;
  std::string file_id;
  std::string file_name;
  std::int64_t remote_modified = 0;
};

inline constexpr std::string_view kGoogleClientIdEnv = "TAMSEL_GOOGLE_CLIENT_ID";
inline constexpr std::string_view kGoogleClientSecretEnv = "TAMSEL_GOOGLE_CLIENT_SECRET";

inline constexpr std::string_view kHintReady = "Sign in with Google Drive to browse, edit, and save PDFs online.";
inline constexpr std::string_view kHintNeedsSecret =
    "Google Drive sign-in needs a client secret in Settings \u2192 Cloud sign-in.";
inline constexpr std::string_view kHintNotConfigured = "Google Drive sign-in is not configured in this build.";

// Where the sign-in clients can come from, most binding first: the
// environment, the application settings, the product's own clients.
struct OAuthClientSources {
  std::optional<std::string> env_google_client_id;
  std::optional<std::string> env_google_client_secret;
  std::string settings_google_client_id;
  std::string settings_google_client_secret;
  std::string settings_microsoft_client_id;
  std::string builtin_google_client_id;
  std::string builtin_google_client_secret;
  std::string builtin_microsoft_client_id;

  // The environment and settings of now, with the product's own clients.
  static OAuthClientSources current(const AppSettings& settings, std::string_view builtin_google_client_id,
                                    std::string_view builtin_google_client_secret,
                                    std::string_view builtin_microsoft_client_id);
};

struct CloudOAuthInfo {
  std::string google_client_id;
  bool google_has_secret = false;
  bool google_builtin_ready = false;
  std::string microsoft_client_id;
  bool google_configured = false;
  bool onedrive_configured = false;
  bool google_using_builtin = false;
  bool microsoft_using_builtin = false;
  std::string setup_hint;

  // The clients in effect. Never carries a secret, only whether one is set.
  static CloudOAuthInfo from(const OAuthClientSources& sources);
};

struct TokenStore;

struct CloudAuthStatus {
  bool google_connected = false;
  std::optional<std::string> google_account;
  bool google_configured = false;
  bool onedrive_connected = false;
  std::optional<std::string> onedrive_account;
  bool onedrive_configured = false;

  // Stale Google tokens are to be discarded before (discard_stale_google_tokens).
  static CloudAuthStatus from(const TokenStore& tokens, const CloudOAuthInfo& oauth);
};

// ---------------------------------------------------------------------------
// Stored sign-in and cache records

// Google tokens granted before the current permission set have this lower
// version and must be replaced by a new sign-in.
inline constexpr std::uint32_t kGoogleScopeVersion = 2;

struct ProviderTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_at = 0;
  std::optional<std::string> account_name;
  std::uint32_t scope_version = 0;

  bool operator==(const ProviderTokens&) const = default;
};

struct TokenStore {
  std::optional<ProviderTokens> google;
  std::optional<ProviderTokens> onedrive;

  bool operator==(const TokenStore&) const = default;
};

inline constexpr std::string_view kTokenFile = "cloud_tokens.json";

// Drops Google tokens with an empty access token or an older permission set;
// true when there were such tokens (the store is then to be written again).
bool discard_stale_google_tokens(TokenStore& store);

// The token file as text (pretty), and back. One provider whose entry does
// not read is left out and the other kept, so a damaged entry signs out
// that provider only; text that is not JSON, or not a store, fails.
json::Expected<std::string> write_token_store(const TokenStore& store);
json::Expected<TokenStore> parse_token_store(std::string_view text);

// cloud_tokens.json in the settings folder, tokens in the clear. A missing,
// unreadable or invalid file gives an empty store.
TokenStore load_token_store(const UserFolders& folders = UserFolders::current());
// Writes the store atomically, readable by the user alone, with the access
// and refresh tokens sealed by the data protection.
std::expected<void, std::string> save_token_store(const TokenStore& store,
                                                  const UserFolders& folders = UserFolders::current());

struct RemoteOAuthConfig {
  std::string google_client_id;
  std::string microsoft_client_id;
  std::int64_t fetched_at = 0;

  bool operator==(const RemoteOAuthConfig&) const = default;
};

inline constexpr std::string_view kRemoteOAuthConfigFile = "oauth_public_config.json";

struct ApiResponse {
  std::optional<std::string> google_client_id;
  std::optional<std::string> microsoft_client_id;

  // The cached form, absent identifiers as empty texts.
  RemoteOAuthConfig to_config(std::int64_t fetched_at) const;
};

struct CacheMeta {
  std::string file_id;
  std::string file_name;
  std::int64_t remote_modified = 0;

  bool operator==(const CacheMeta&) const = default;
};

struct TokenResponse {
  std::string access_token;
  std::optional<std::int64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
};

// Lifetime assumed when a token reply gives none.
inline constexpr std::int64_t kDefaultTokenLifetime = 3600;

// The tokens to store after a token reply received at `received_at`. A
// renewal passes the stored tokens: their refresh token stays when the reply
// brings none, and their scope version is kept.
ProviderTokens tokens_from_reply(const TokenResponse& reply, std::int64_t received_at,
                                 const ProviderTokens* renewed, std::uint32_t scope_version);

json::Expected<std::string> write_remote_oauth_config(const RemoteOAuthConfig& config);
json::Expected<RemoteOAuthConfig> parse_remote_oauth_config(std::string_view text);
json::Expected<ApiResponse> parse_api_response(std::string_view body);
json::Expected<std::string> write_cache_meta(const CacheMeta& meta);
json::Expected<CacheMeta> parse_cache_meta(std::string_view text);
json::Expected<TokenResponse> parse_token_response(std::string_view body);

// Compact JSON for the IPC answers and the upload event.
json::Expected<std::string> to_json(const std::vector<CloudFileEntry>& value, json::Style style = json::Style::Compact);
json::Expected<std::string> to_json(const CloudUploadResult& value, json::Style style = json::Style::Compact);
json::Expected<std::string> to_json(const CloudDownloadResult& value, json::Style style = json::Style::Compact);
// `null` when the active document did not come from the cloud.
json::Expected<std::string> to_json(const std::optional<CloudSource>& value, json::Style style = json::Style::Compact);
json::Expected<std::string> to_json(const CloudAuthStatus& value, json::Style style = json::Style::Compact);
json::Expected<std::string> to_json(const CloudOAuthInfo& value, json::Style style = json::Style::Compact);

}  // namespace parvela::app
