/*
 * Maps the cloud drive records to and from JSON, keeps the sign-in tokens on disk and works out
 * which OAuth clients are in use. Saving seals the tokens in a copy, writes that as JSON and
 * replaces the file; loading reads, parses and unseals in the reverse order, and both hold one
 * mutex. Client ids and secrets are gathered into OAuthClientSources, reduced to CloudOAuthInfo by
 * a fixed order of preference, and joined with the tokens to give CloudAuthStatus. Replies from
 * token and configuration services become stored records through tokens_from_reply and to_config.
 */
#include "app/records/cloud_records.h"

#include <cstdlib>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "app/records/json_record.h"
#include "app/records/record_name.h"
#include "app/records/record_salvage.h"
#include "app/stores/recent.h"
#include "engine/syntax/file_io.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"
#include "platform/data_protection.h"

namespace parvela::app {

namespace {

// The token file as read: each provider on its own, so that one damaged
// entry loses only itself.
struct TokenStoreIn {
  // Each entry carries its value and a dropped flag; parse_token_store logs the flag and passes on
  // the value.
  json::Salvaged<ProviderTokens> google;
  json::Salvaged<ProviderTokens> onedrive;
};

}  // namespace

}  // namespace parvela::app

namespace parvela::app::json {

// The quoted names are the JSON keys. Renaming a member is harmless to stored files and callers,
// but renaming its key changes the format they read.
PV_RECORD(CloudFileEntry, field("id", &CloudFileEntry::id), field("name", &CloudFileEntry::name),
          field("provider", &CloudFileEntry::provider), field("modified", &CloudFileEntry::modified),
          field("size_bytes", &CloudFileEntry::size_bytes));

PV_RECORD(CloudUploadResult, field("provider", &CloudUploadResult::provider),
          field("file_id", &CloudUploadResult::file_id), field("file_name", &CloudUploadResult::file_name),
          field("remote_modified", &CloudUploadResult::remote_modified),
          field("message", &CloudUploadResult::message));

PV_RECORD(CloudDownloadResult, field("path", &CloudDownloadResult::path),
          field("provider", &CloudDownloadResult::provider), field("file_id", &CloudDownloadResult::file_id),
          field("file_name", &CloudDownloadResult::file_name),
          field("remote_modified", &CloudDownloadResult::remote_modified));

PV_RECORD(CloudSource, field("provider", &CloudSource::provider), field("file_id", &CloudSource::file_id),
          field("file_name", &CloudSource::file_name), field("remote_modified", &CloudSource::remote_modified));

PV_RECORD(CloudAuthStatus, field("google_connected", &CloudAuthStatus::google_connected),
          field("google_account", &CloudAuthStatus::google_account),
          field("google_configured", &CloudAuthStatus::google_configured),
          field("onedrive_connected", &CloudAuthStatus::onedrive_connected),
          field("onedrive_account", &CloudAuthStatus::onedrive_account),
          field("onedrive_configured", &CloudAuthStatus::onedrive_configured));

PV_RECORD(CloudOAuthInfo, field("google_client_id", &CloudOAuthInfo::google_client_id),
          field("google_has_secret", &CloudOAuthInfo::google_has_secret),
          field("google_builtin_ready", &CloudOAuthInfo::google_builtin_ready),
          field("microsoft_client_id", &CloudOAuthInfo::microsoft_client_id),
          field("google_configured", &CloudOAuthInfo::google_configured),
          field("onedrive_configured", &CloudOAuthInfo::onedrive_configured),
          field("google_using_builtin", &CloudOAuthInfo::google_using_builtin),
          field("microsoft_using_builtin", &CloudOAuthInfo::microsoft_using_builtin),
          field("setup_hint", &CloudOAuthInfo::setup_hint));

PV_RECORD(ProviderTokens, field("access_token", &ProviderTokens::access_token),
          field("refresh_token", &ProviderTokens::refresh_token), field("expires_at", &ProviderTokens::expires_at),
          field("account_name", &ProviderTokens::account_name),
          field("scope_version", &ProviderTokens::scope_version, Presence::kDefault));

// Describes the token file for writing. Reading goes through TokenStoreIn below, so a provider
// added here must be added there as well, or it would be saved and never loaded.
PV_RECORD(TokenStore, field("google", &TokenStore::google), field("onedrive", &TokenStore::onedrive));

PV_RECORD(RemoteOAuthConfig, field("google_client_id", &RemoteOAuthConfig::google_client_id),
          field("microsoft_client_id", &RemoteOAuthConfig::microsoft_client_id),
          field("fetched_at", &RemoteOAuthConfig::fetched_at));

// The service sends no time of its own; to_config adds fetched_at when the reply is turned into a
// RemoteOAuthConfig.
PV_RECORD(ApiResponse, field("google_client_id", &ApiResponse::google_client_id),
          field("microsoft_client_id", &ApiResponse::microsoft_client_id));

PV_RECORD(CacheMeta, field("file_id", &CacheMeta::file_id), field("file_name", &CacheMeta::file_name),
          field("remote_modified", &CacheMeta::remote_modified));

PV_RECORD(TokenResponse, field("access_token", &TokenResponse::access_token),
          field("expires_in", &TokenResponse::expires_in), field("refresh_token", &TokenResponse::refresh_token),
          field("id_token", &TokenResponse::id_token, Presence::kDefault));

// Written out by hand so that the reading type goes by the name TokenStore, the type callers know,
// instead of its own. The keys must match those of TokenStore above.
template <>
struct Describe<TokenStoreIn> {
  static constexpr std::string_view kName = "TokenStore";
  static constexpr auto kFields = std::tuple{field("google", &TokenStoreIn::google),
                                             field("onedrive", &TokenStoreIn::onedrive)};
};

}  // namespace parvela::app::json

namespace parvela::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "parvela::app::cloud_records";
// Mode 0600: the owner may read and write, and group and others get nothing.
constexpr auto kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

// The token file is read, changed and replaced whole.
std::mutex g_token_mutex;

// An unset variable gives nullopt, while one set to nothing gives an empty string. The name is
// copied first because getenv needs a terminating NUL, which a string_view does not promise.
std::optional<std::string> env_value(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// The first of the candidates that is set and not blank; nothing when none.
struct Chosen {
  std::string value;
  // True only when the third candidate won. It is also false when nothing was found, so readers
  // must check that value is not empty before relying on it.
  bool builtin = false;
};

// Preference runs from environment to settings to built-in, and a blank candidate is passed over
// rather than taken as a choice. With trim on, a blank env, the setting " abc " and a built-in
// "xyz" give "abc" with builtin false; with trim off the spaces around "abc" would stay.
Chosen choose(const std::optional<std::string>& env, const std::string& setting, const std::string& builtin,
              bool trim) {
  auto take = [&](const std::string& v) { return trim ? std::string(engine::trim_ascii_space(v)) : v; };
  if (env && !is_blank(*env)) return Chosen{take(*env), false};
  if (!is_blank(setting)) return Chosen{take(setting), false};
  if (!is_blank(builtin)) return Chosen{take(builtin), true};
  return Chosen{};
}

// Passes each token by reference so that f can rewrite it in place. Loading and saving both go
// through here, which keeps the set of sealed fields equal to the set of unsealed ones. A provider
// that is absent is skipped, and so is a missing refresh token.
template <class F>
void for_each_token(TokenStore& store, F&& f) {
  for (auto* tokens : {&store.google, &store.onedrive}) {
    if (!*tokens) continue;
    f((*tokens)->access_token);
    if ((*tokens)->refresh_token) f(*(*tokens)->refresh_token);
  }
}

json::Expected<std::string> write_text(const auto& value, json::Style style) { return json::write(value, style); }

// The file is replaced atomically with owner-only permissions, and a failure comes back as the
// system's text.
std::expected<void, std::string> write_private(const fs::path& path, const std::string& text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  auto written = engine::write_file_atomic(path, engine::ByteSpan(data, text.size()), kPrivateFile);
  if (!written) return std::unexpected(os_error_text(written.error()));
  return {};
}

}  // namespace

// The environment is read at the moment of the call, so the result is a snapshot. Microsoft's
// client id has no environment source; only settings and the built-in value can supply it.
OAuthClientSources OAuthClientSources::current(const AppSettings& settings, std::string_view builtin_google_client_id,
                                               std::string_view builtin_google_client_secret,
                                               std::string_view builtin_microsoft_client_id) {
  OAuthClientSources s;
  s.env_google_client_id = env_value(kGoogleClientIdEnv);
  s.env_google_client_secret = env_value(kGoogleClientSecretEnv);
  s.settings_google_client_id = settings.google_oauth_client_id;
  s.settings_google_client_secret = settings.google_oauth_client_secret;
  s.settings_microsoft_client_id = settings.microsoft_oauth_client_id;
  s.builtin_google_client_id = std::string(builtin_google_client_id);
  s.builtin_google_client_secret = std::string(builtin_google_client_secret);
  s.builtin_microsoft_client_id = std::string(builtin_microsoft_client_id);
  return s;
}

// Ids are trimmed, but the secret is kept exactly as given, since spaces could belong to it. The
// result tells whether a secret exists and never carries the secret itself.
CloudOAuthInfo CloudOAuthInfo::from(const OAuthClientSources& s) {
  const Chosen google = choose(s.env_google_client_id, s.settings_google_client_id, s.builtin_google_client_id, true);
  const Chosen secret =
      choose(s.env_google_client_secret, s.settings_google_client_secret, s.builtin_google_client_secret, false);
  const Chosen microsoft = choose(std::nullopt, s.settings_microsoft_client_id, s.builtin_microsoft_client_id, true);
  CloudOAuthInfo info;
  info.google_client_id = google.value;
  info.google_has_secret = !secret.value.empty();
  info.google_configured = !google.value.empty();
  info.google_using_builtin = info.google_configured && google.builtin;
  // Narrower than google_configured: the id must be the built-in one and a secret must be present.
  // A built-in id without a secret gives configured and using_builtin true, ready false, and the
  // hint kHintNeedsSecret.
  info.google_builtin_ready = info.google_configured && info.google_using_builtin && info.google_has_secret;
  info.microsoft_client_id = microsoft.value;
  info.onedrive_configured = !microsoft.value.empty();
  info.microsoft_using_builtin = info.onedrive_configured && microsoft.builtin;
  // A client of the user's own with its secret set is as ready as the
  // product's: the hint must not ask for a secret that is there.
  if (info.google_configured && info.google_has_secret) {
    info.setup_hint = std::string(kHintReady);
  } else if (info.google_configured) {
    info.setup_hint = std::string(kHintNeedsSecret);
  } else {
    info.setup_hint = std::string(kHintNotConfigured);
  }
  return info;
}

// Works from the stored tokens alone, with no request to a provider. The expiry time is not looked
// at, so an expired access token still counts as connected.
CloudAuthStatus CloudAuthStatus::from(const TokenStore& tokens, const CloudOAuthInfo& oauth) {
  CloudAuthStatus status;
  if (tokens.google) {
    // A token granted under an older scope version counts as signed out. This is the same test as
    // in discard_stale_google_tokens, and the two must change together, or a token could be shown
    // as connected and then dropped.
    status.google_connected =
        !tokens.google->access_token.empty() && tokens.google->scope_version >= kGoogleScopeVersion;
    // Set even when google_connected is false, so the account can still be named while its token
    // is stale.
    status.google_account = tokens.google->account_name;
  }
  if (tokens.onedrive) {
    status.onedrive_connected = !tokens.onedrive->access_token.empty();
    status.onedrive_account = tokens.onedrive->account_name;
  }
  status.google_configured = oauth.google_configured;
  status.onedrive_configured = oauth.onedrive_configured;
  return status;
}

// Returns true only when an entry was removed, which tells the caller that the store in memory now
// differs from the file. Nothing is saved here, and OneDrive tokens are left alone.
bool discard_stale_google_tokens(TokenStore& store) {
  if (!store.google) return false;
  if (!store.google->access_token.empty() && store.google->scope_version >= kGoogleScopeVersion) return false;
  store.google.reset();
  return true;
}

json::Expected<std::string> write_token_store(const TokenStore& store) { return write_text(store, json::Style::Pretty); }

// Fails only when the text as a whole does not read. A damaged entry for one provider is logged
// and left out, and the other provider stays signed in.
json::Expected<TokenStore> parse_token_store(std::string_view text) {
  auto in = json::parse_text<TokenStoreIn>(text);
  if (!in) return std::unexpected(std::move(in).error());
  if (in->google.dropped) log::warn(kLogTarget, "stored Google Drive tokens did not read; they are dropped");
  if (in->onedrive.dropped) log::warn(kLogTarget, "stored OneDrive tokens did not read; they are dropped");
  return TokenStore{std::move(in->google.value), std::move(in->onedrive.value)};
}

// A missing folder, an unreadable file and text that does not parse each give an empty store, so
// callers see a signed-out state and no error. The mutex is not recursive and save_token_store
// takes it too, so neither function may call the other.
TokenStore load_token_store(const UserFolders& folders) {
  std::lock_guard lock(g_token_mutex);
  auto dir = settings_dir(folders);
  if (!dir) return {};
  auto bytes = engine::read_file(*dir / kTokenFile);
  if (!bytes) return {};
  auto store = parse_token_store(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!store) return {};
  // A token that no longer opens (another user's key, a damaged value)
  // comes back empty, which makes its provider count as signed out.
  for_each_token(*store, [&](std::string& token) {
    // Without a data folder nothing can be unsealed: a token with the protected prefix becomes
    // empty, while one stored without the prefix is used as it is.
    token = folders.data ? platform::unprotect_secret(token, *folders.data)
                         : (token.starts_with(platform::kProtectedPrefix) ? std::string{} : token);
  });
  return std::move(*store);
}

// Either every non-empty token is sealed and the file replaced, or an error is returned before the
// write and the old file stays as it was.
std::expected<void, std::string> save_token_store(const TokenStore& store, const UserFolders& folders) {
  std::lock_guard lock(g_token_mutex);
  auto dir = settings_dir(folders);
  if (!dir) return std::unexpected("No settings folder is available");
  // Sealing works on a copy, so the caller's store keeps its usable tokens.
  TokenStore sealed = store;
  std::optional<std::string> failure;
  for_each_token(sealed, [&](std::string& token) {
    // for_each_token cannot stop early, so the visits after a failure return at once and the first
    // error is the one reported. Empty tokens are left empty, which lets a store without tokens be
    // saved even when there is no data folder.
    if (failure || token.empty()) return;
    if (!folders.data) {
      failure = "No private folder is available to protect the tokens";
      return;
    }
    auto protected_token = platform::protect_secret(token, *folders.data);
    if (!protected_token) {
      failure = protected_token.error();
      return;
    }
    token = std::move(*protected_token);
  });
  // Must come before the write: at this point the copy may hold some tokens sealed and others
  // still in plain text.
  if (failure) return std::unexpected(std::move(*failure));
  auto text = write_token_store(sealed);
  if (!text) return std::unexpected(text.error().display());
  return write_private(*dir / kTokenFile, *text);
}

// An id missing from the reply becomes an empty string. The caller supplies the time, so this
// method reads no clock.
RemoteOAuthConfig ApiResponse::to_config(std::int64_t fetched_at) const {
  return RemoteOAuthConfig{google_client_id.value_or(""), microsoft_client_id.value_or(""), fetched_at};
}

// Pass null for renewed on a first sign-in and the previous tokens on a renewal. On a first
// sign-in account_name is left at its default, because the reply's fields used here do not supply
// it.
ProviderTokens tokens_from_reply(const TokenResponse& reply, std::int64_t received_at, const ProviderTokens* renewed,
                                 std::uint32_t scope_version) {
  ProviderTokens tokens;
  tokens.access_token = reply.access_token;
  tokens.refresh_token = reply.refresh_token;
  const std::int64_t lifetime = reply.expires_in.value_or(kDefaultTokenLifetime);
  // A reply is outside input: keep the sum inside the range of a time.
  if (__builtin_add_overflow(received_at, lifetime, &tokens.expires_at)) {
    // The sum can overflow only when both numbers have the same sign, so the sign of lifetime
    // tells which end was passed. Received at 1000 with a lifetime of 3600, a token expires at
    // 4600; with a lifetime of INT64_MAX the sum would wrap to a negative time, and is held at
    // INT64_MAX.
    tokens.expires_at = lifetime < 0 ? INT64_MIN : INT64_MAX;
  }
  tokens.scope_version = scope_version;
  if (renewed) {
    // A renewal reply may leave out the refresh token, meaning the old one stays in use; without
    // this line the next renewal would have none to send.
    if (!tokens.refresh_token) tokens.refresh_token = renewed->refresh_token;
    tokens.account_name = renewed->account_name;
    // The version of the original grant overrides the scope_version argument. Otherwise renewing
    // an old grant would mark it as current, and discard_stale_google_tokens would no longer catch
    // it.
    tokens.scope_version = renewed->scope_version;
  }
  return tokens;
}

json::Expected<std::string> write_remote_oauth_config(const RemoteOAuthConfig& config) {
  return write_text(config, json::Style::Pretty);
}
json::Expected<RemoteOAuthConfig> parse_remote_oauth_config(std::string_view text) {
  return json::parse_text<RemoteOAuthConfig>(text);
}
json::Expected<ApiResponse> parse_api_response(std::string_view body) { return json::parse_text<ApiResponse>(body); }
// Compact, unlike the token store and the remote configuration, which are written in the Pretty
// style.
json::Expected<std::string> write_cache_meta(const CacheMeta& meta) { return write_text(meta, json::Style::Compact); }
json::Expected<CacheMeta> parse_cache_meta(std::string_view text) { return json::parse_text<CacheMeta>(text); }
json::Expected<TokenResponse> parse_token_response(std::string_view body) {
  return json::parse_text<TokenResponse>(body);
}

// In this group of overloads the caller picks the style, whereas the stored records above fix
// their own.
json::Expected<std::string> to_json(const std::vector<CloudFileEntry>& value, json::Style style) {
  return write_text(value, style);
}
json::Expected<std::string> to_json(const CloudUploadResult& value, json::Style style) {
  return write_text(value, style);
}
json::Expected<std::string> to_json(const CloudDownloadResult& value, json::Style style) {
  return write_text(value, style);
}
json::Expected<std::string> to_json(const std::optional<CloudSource>& value, json::Style style) {
  return write_text(value, style);
}
json::Expected<std::string> to_json(const CloudAuthStatus& value, json::Style style) {
  return write_text(value, style);
}
json::Expected<std::string> to_json(const CloudOAuthInfo& value, json::Style style) {
  return write_text(value, style);
}

// These six types are the ones the to_json overloads above write, alone or inside a list or an
// optional. The records that hold tokens are not among them.
PV_NAMED_RECORD(CloudAuthStatus);
PV_NAMED_RECORD(CloudOAuthInfo);
PV_NAMED_RECORD(CloudDownloadResult);
PV_NAMED_RECORD(CloudUploadResult);
PV_NAMED_RECORD(CloudSource);
PV_NAMED_RECORD(CloudFileEntry);

}  // namespace parvela::app
