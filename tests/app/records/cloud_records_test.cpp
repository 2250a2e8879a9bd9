/*
 * Exercises the cloud sign-in and file records from their sources to their JSON forms. OAuth
 * client sources are reduced to one chosen client, which is combined with a token store to give
 * the connection status. Token replies become stored tokens, and the store is written, sealed,
 * loaded again and read in damaged forms. The remaining tests pin the JSON of the cached metadata
 * and of the results for file listings, uploads and downloads. Each test builds its own records,
 * and those that touch the disk or the environment use helpers for it.
 */
#include "app/records/cloud_records.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

std::string fixture(std::string_view name) {
  const auto bytes = test::read_file(test::source_dir() / "tests/fixtures/records" / name);
  return std::string(bytes.begin(), bytes.end());
}

TEST(CloudOAuthInfo, ClientChoiceAndHint) {
  struct Case {
    const char* what;
    OAuthClientSources sources;
    std::string_view id;
    // In the table below, ready is true exactly where both has_secret and using_builtin are true.
    // A built-in id without its secret is therefore in use but not ready.
    bool has_secret, using_builtin, ready;
    std::string_view hint;
  };
  OAuthClientSources none;
  OAuthClientSources builtin;
  // The surrounding spaces must be gone from the chosen id, which the table expects as "b.apps".
  builtin.builtin_google_client_id = " b.apps ";
  builtin.builtin_google_client_secret = "bs";
  OAuthClientSources builtin_no_secret = builtin;
  builtin_no_secret.builtin_google_client_secret.clear();
  // Only the id is replaced here. The built-in secret "bs" stays in the copy, and it is what makes
  // has_secret true for the user's own client.
  OAuthClientSources own = builtin;
  own.settings_google_client_id = "s.apps";
  OAuthClientSources own_no_secret = own;
  own_no_secret.builtin_google_client_secret.clear();
  OAuthClientSources env = own;
  env.env_google_client_id = "\te.apps\n";
  env.env_google_client_secret = "es";
  // An environment id of nothing but spaces counts as unset, so the choice falls through to the
  // built-in client instead of yielding an empty id.
  OAuthClientSources blank_env = builtin;
  blank_env.env_google_client_id = "  ";
  const Case kCases[] = {
      {"nothing", none, "", false, false, false, kHintNotConfigured},
      {"builtin", builtin, "b.apps", true, true, true, kHintReady},
      {"builtin without secret", builtin_no_secret, "b.apps", false, true, false, kHintNeedsSecret},
      // A client of the user's own with a secret available needs nothing
      // more; the hint must not ask for a secret.
      {"settings with secret", own, "s.apps", true, false, false, kHintReady},
      {"settings without secret", own_no_secret, "s.apps", false, false, false, kHintNeedsSecret},
      {"environment", env, "e.apps", true, false, false, kHintReady},
      {"blank environment", blank_env, "b.apps", true, true, true, kHintReady},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto info = CloudOAuthInfo::from(c.sources);
    EXPECT_EQ(info.google_client_id, c.id);
    // Being configured depends on the id alone, so a client that still lacks its secret is
    // configured too, and only the hint tells the two apart.
    EXPECT_EQ(info.google_configured, !c.id.empty());
    EXPECT_EQ(info.google_has_secret, c.has_secret);
    EXPECT_EQ(info.google_using_builtin, c.using_builtin);
    EXPECT_EQ(info.google_builtin_ready, c.ready);
    EXPECT_EQ(info.setup_hint, c.hint);
  }
  OAuthClientSources microsoft;
  microsoft.builtin_microsoft_client_id = "m-builtin";
  EXPECT_TRUE(CloudOAuthInfo::from(microsoft).microsoft_using_builtin);
  // An id from the settings replaces the built-in one and clears the using_builtin flag. No secret
  // is set in this part, yet OneDrive counts as configured.
  microsoft.settings_microsoft_client_id = "m-own";
  const auto info = CloudOAuthInfo::from(microsoft);
  EXPECT_EQ(info.microsoft_client_id, "m-own");
  EXPECT_TRUE(info.onedrive_configured);
  EXPECT_FALSE(info.microsoft_using_builtin);
  EXPECT_EQ(*to_json(CloudOAuthInfo::from(builtin_no_secret)),
            R"({"google_client_id":"b.apps","google_has_secret":false,"google_builtin_ready":false,)"
            R"("microsoft_client_id":"","google_configured":true,"onedrive_configured":false,)"
            R"("google_using_builtin":true,"microsoft_using_builtin":false,)"
            "\"setup_hint\":\"Google Drive sign-in needs a client secret in Settings \xE2\x86\x92 Cloud sign-in.\"}");

  AppSettings settings;
  settings.google_oauth_client_id = "from-settings";
  test::EnvGuard id_env("TAMSEL_GOOGLE_CLIENT_ID", "from-env");
  test::EnvGuard secret_env("TAMSEL_GOOGLE_CLIENT_SECRET", nullptr);
  // current() takes the environment into account, so the variables have to be set before this
  // call. The id found there must win over the one in the settings.
  const auto current = OAuthClientSources::current(settings, "b", "", "");
  EXPECT_EQ(CloudOAuthInfo::from(current).google_client_id, "from-env");
}

TEST(CloudAuthStatus, ConnectedNeedsTokensAndGoogleScope) {
  CloudOAuthInfo oauth;
  oauth.google_configured = true;
  TokenStore store;
  // The last value is the scope version. Version 1 is not enough for Google, so this entry does
  // not count as connected although it has an access token, while the OneDrive entry below is
  // connected with version 0.
  store.google = ProviderTokens{"at", std::nullopt, 1, "ana@example.com", 1};
  store.onedrive = ProviderTokens{"at", std::nullopt, 1, std::nullopt, 0};
  auto status = CloudAuthStatus::from(store, oauth);
  EXPECT_FALSE(status.google_connected);
  EXPECT_TRUE(status.onedrive_connected);
  // The first call removes the entry and returns true. The second finds nothing to remove and
  // returns false, so the result tells whether the store was changed.
  EXPECT_TRUE(discard_stale_google_tokens(store));
  EXPECT_FALSE(discard_stale_google_tokens(store));
  // With the stale entry gone the account name is null, but google_configured stays true because
  // it is copied from the OAuth info and not derived from the tokens.
  EXPECT_EQ(*to_json(CloudAuthStatus::from(store, oauth)),
            R"({"google_connected":false,"google_account":null,"google_configured":true,)"
            R"("onedrive_connected":true,"onedrive_account":null,"onedrive_configured":false})");
  store.google = ProviderTokens{"at", std::nullopt, 1, "ana@example.com", kGoogleScopeVersion};
  status = CloudAuthStatus::from(store, oauth);
  EXPECT_TRUE(status.google_connected);
  EXPECT_EQ(status.google_account, "ana@example.com");
  // The scope version is current here, so the empty access token alone must make the entry stale.
  store.google->access_token.clear();
  EXPECT_TRUE(discard_stale_google_tokens(store));
}

TEST(TokenStore, ReadsAndWritesItsForm) {
  auto empty = parse_token_store("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, TokenStore{});
  // An absent provider is written as an explicit null, so both keys are present even in an empty
  // store.
  EXPECT_EQ(*write_token_store(*empty), "{\n  \"google\": null,\n  \"onedrive\": null\n}");

  TokenStore store;
  // A negative expiry is kept as it is, both in the written text and when read back below.
  store.google = ProviderTokens{"a", std::nullopt, -5, std::nullopt, 2};
  EXPECT_EQ(*write_token_store(store),
            "{\n  \"google\": {\n    \"access_token\": \"a\",\n    \"refresh_token\": null,\n    \"expires_at\": -5,\n"
            "    \"account_name\": null,\n    \"scope_version\": 2\n  },\n  \"onedrive\": null\n}");
  auto back = parse_token_store(*write_token_store(store));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, store);

  // Only the access token and the expiry are given. The refresh token and the account name may be
  // missing, and a missing scope version reads as 0.
  auto no_scope = parse_token_store(R"({"google":{"access_token":"a","expires_at":1}})");
  ASSERT_TRUE(no_scope);
  EXPECT_EQ(no_scope->google->scope_version, 0u);
  // In array form the outer elements are Google, then OneDrive. The inner array may stop after the
  // account name because the scope version, the last field, has a default.
  auto array_form = parse_token_store(R"([["a",null,1,null],null])");
  ASSERT_TRUE(array_form) << array_form.error().display();
  EXPECT_EQ(array_form->google->access_token, "a");

  // Faults of the whole text still reject the store.
  for (const char* bad : {"", "{} x", R"({"google":null,"google":null})", "[null]", "7"}) {
    SCOPED_TRACE(bad);
    // "[null]" is among the refused texts because the array form needs an element for each of the
    // two providers, even if it is null.
    EXPECT_FALSE(parse_token_store(bad));
  }
}

// One provider whose entry does not read is signed out; the other keeps
// its tokens, and so does the next write of the store.
TEST(TokenStore, OneDamagedProviderDropsOnlyItself) {
  const std::string good = R"({"access_token":"od","refresh_token":"r","expires_at":1700000000})";
  // These entries are well-formed JSON and fail only as token records: a quoted number, a fraction
  // where an integer is needed, a repeated key, a missing access token, and values of the wrong
  // shape.
  for (const std::string bad : {R"({"access_token":"g","expires_at":"1700000000","scope_version":2})",
                                R"({"access_token":"g","expires_at":1,"scope_version":2.0})",
                                R"({"access_token":"g","access_token":"g","expires_at":1})",
                                R"({"refresh_token":"r","expires_at":1})", R"(5)", R"("x")", R"([1,2,3,4,5,6])"}) {
    SCOPED_TRACE(bad);
    // The damaged entry comes first, so the reader has to find its end and go on to the OneDrive
    // key after refusing it.
    auto store = parse_token_store(R"({"google":)" + bad + R"(,"onedrive":)" + good + "}");
    ASSERT_TRUE(store) << store.error().display();
    EXPECT_FALSE(store->google);
    ASSERT_TRUE(store->onedrive);
    EXPECT_EQ(store->onedrive->refresh_token, "r");
  }
  // A value that is not JSON at all is no store.
  EXPECT_FALSE(parse_token_store(R"({"google":{"access_token":"g",},"onedrive":null})"));
}

TEST(TokenStore, FileIsPrivateAndTokensSealed) {
  // The return is needed here because a skip raised inside a helper function leaves only that
  // helper, not the test body.
  if (!test::linux_only_or_skip("POSIX file modes")) return;
  test::TempDir dir("token-store");
  const UserFolders folders{dir.path() / "config" / "tamsel", dir.path() / "data" / "tamsel"};
  // Neither folder has been created yet. Loading has to give an empty store then, and the save
  // further down has to succeed from the same start.
  EXPECT_EQ(load_token_store(folders), TokenStore{});
  TokenStore store;
  store.google = ProviderTokens{"google-access-secret", "google-refresh-secret", 1700000000, "ana", 2};
  store.onedrive = ProviderTokens{"onedrive-access-secret", std::nullopt, 1700000001, std::nullopt, 0};
  ASSERT_TRUE(save_token_store(store, folders));
  const fs::path file = *folders.settings / kTokenFile;
  struct stat st {};
  ASSERT_EQ(::stat(file.string().c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto bytes = test::read_file(file);
  const std::string text(bytes.begin(), bytes.end());
  // All three tokens contain the word "secret", so one search covers them all. The account name is
  // not sealed and must stay readable in the file.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find("\"account_name\": \"ana\""), std::string::npos);
  EXPECT_EQ(load_token_store(folders), store);

  // Without the key the sealed tokens open as nothing.
  const UserFolders no_key{folders.settings, dir.path() / "other"};
  // The Google entry itself still loads, only with an empty access token, which is a state that
  // discard_stale_google_tokens removes.
  EXPECT_EQ(load_token_store(no_key).google->access_token, "");
  // A file that does not parse loads as an empty store, since load_token_store has no error to
  // return.
  test::write_file(file, std::string_view("{not json"));
  EXPECT_EQ(load_token_store(folders), TokenStore{});
}

TEST(SignInRecords, ServiceRepliesFromFixtures) {
  auto google = parse_token_response(fixture("google_token.json"));
  ASSERT_TRUE(google) << google.error().display();
  EXPECT_EQ(google->access_token, "ya29.a0AfB_byC-example-access-token");
  EXPECT_EQ(google->expires_in, 3599);
  EXPECT_EQ(google->refresh_token, "1//0gExampleRefreshToken");
  EXPECT_TRUE(google->id_token);
  auto microsoft = parse_token_response(fixture("microsoft_token.json"));
  ASSERT_TRUE(microsoft) << microsoft.error().display();
  EXPECT_EQ(microsoft->refresh_token, "M.C105_BAY.example-refresh-token");
  EXPECT_FALSE(microsoft->id_token);

  // A renewal without a refresh token keeps the stored one and the scope.
  const ProviderTokens stored{"old", "keep-me", 1, "ana", 2};
  auto renewed = parse_token_response(R"({"access_token":"new","expires_in":3599})");
  ASSERT_TRUE(renewed);
  // The expiry is the given time plus the lifetime: 1000 + 3599 = 4599. The refresh token, the
  // account name and scope version 2 come from the stored entry, so the 0 passed last is not used.
  const auto tokens = tokens_from_reply(*renewed, 1000, &stored, 0);
  EXPECT_EQ(tokens, (ProviderTokens{"new", "keep-me", 4599, "ana", 2}));
  // A null lifetime is accepted like a missing one, and the default lifetime is then added to the
  // given time.
  auto lifetime_missing = parse_token_response(R"({"access_token":"x","expires_in":null})");
  ASSERT_TRUE(lifetime_missing);
  EXPECT_EQ(tokens_from_reply(*lifetime_missing, 1000, nullptr, 2).expires_at, 1000 + kDefaultTokenLifetime);

  // A lifetime from the reply cannot wrap the time around.
  auto huge = parse_token_response(R"({"access_token":"x","expires_in":9223372036854775807})");
  ASSERT_TRUE(huge);
  // The lifetime in the reply is already INT64_MAX, so adding 1000 would overflow; the sum is held
  // at the maximum instead.
  EXPECT_EQ(tokens_from_reply(*huge, 1000, nullptr, 2).expires_at, INT64_MAX);

  struct Bad {
    std::string_view text;
    std::string_view error;
  };
  // The lifetime must be a JSON integer: neither the quoted "3599" nor 3599.0 is converted. A
  // missing field can only be known at the closing brace, which is why the last row reports column
  // 23, the end of the text.
  const Bad kBad[] = {
      {R"({"access_token":"x","expires_in":"3599"})", "invalid type: string \"3599\", expected i64 at line 1 column 39"},
      {R"({"access_token":"x","expires_in":3599.0})", "invalid type: floating point `3599.0`, expected i64 at line 1 column 39"},
      {R"({"token_type":"Bearer"})", "missing field `access_token` at line 1 column 23"},
  };
  for (const auto& [text, error] : kBad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_token_response(text).error().display(), error);
  }

  auto config_reply = parse_api_response(R"({"google_client_id":null,"other":1})");
  ASSERT_TRUE(config_reply);
  // A null id and a missing id both become an empty string, and the unknown key is ignored. The 7
  // passed in becomes the fetch time.
  EXPECT_EQ(config_reply->to_config(7), (RemoteOAuthConfig{"", "", 7}));
  // The stored form is stricter than the service's reply, as it has to carry its own fetch time.
  EXPECT_EQ(parse_remote_oauth_config(R"({"google_client_id":"g","microsoft_client_id":"m"})").error().display(),
            "missing field `fetched_at` at line 1 column 50");
  const RemoteOAuthConfig config{"g", "m", 1700000000};
  EXPECT_EQ(*parse_remote_oauth_config(*write_remote_oauth_config(config)), config);
}

TEST(CacheMeta, CompactSidecar) {
  const CacheMeta meta{"1A2b", "R\xC3\xA9port.pdf", -3};
  const std::string text = *write_cache_meta(meta);
  EXPECT_EQ(text, "{\"file_id\":\"1A2b\",\"file_name\":\"R\xC3\xA9port.pdf\",\"remote_modified\":-3}");
  EXPECT_EQ(*parse_cache_meta(text), meta);
  // Times are whole seconds, so a fraction is refused rather than rounded.
  EXPECT_FALSE(parse_cache_meta(R"({"file_id":"a","file_name":"b","remote_modified":1.5})"));
  EXPECT_FALSE(parse_cache_meta(R"({"file_id":"a","file_name":"b","remote_modified":1} x)"));
}

TEST(CloudResults, WrittenCompactWithEveryKey) {
  EXPECT_EQ(*to_json(std::vector<CloudFileEntry>{}), "[]");
  // The size is the largest unsigned 64-bit value. It would come out wrong if it were written
  // through a signed integer or a double.
  EXPECT_EQ(*to_json(std::vector<CloudFileEntry>{{"id", "a.pdf", "google", -86400, 18446744073709551615ull}}),
            R"([{"id":"id","name":"a.pdf","provider":"google","modified":-86400,"size_bytes":18446744073709551615}])");
  // An empty optional at the top level becomes the bare text null, not an empty object.
  EXPECT_EQ(*to_json(std::optional<CloudSource>{}), "null");
  EXPECT_EQ(*to_json(std::optional<CloudSource>{CloudSource{"onedrive", "i", "n", 0}}),
            R"({"provider":"onedrive","file_id":"i","file_name":"n","remote_modified":0})");
  EXPECT_EQ(*to_json(CloudUploadResult{"google", "i", "n", 1704164645, "Uploaded"}),
            R"({"provider":"google","file_id":"i","file_name":"n","remote_modified":1704164645,"message":"Uploaded"})");
  EXPECT_EQ(*to_json(CloudDownloadResult{"/c/n.pdf", "google", "i", "n", 1}),
            R"({"path":"/c/n.pdf","provider":"google","file_id":"i","file_name":"n","remote_modified":1})");
}

}  // namespace
}  // namespace parvela::app
