#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/cloud.h"
#include "app/services/cloud_drive.h"
#include "app/services/cloud_oauth.h"
#include "tests/app/commands/http_stand_in.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

TEST(CloudOAuth, UrlEncodeComponent) {
  // The accented letter is given as its two UTF-8 bytes, and each byte is escaped by itself with
  // upper-case hex digits. A space becomes %20, not the plus sign of form encoding.
  EXPECT_EQ(url_encode_component("a b/\xC3\xA9"), "a%20b%2F%C3%A9");
  // The unreserved characters stay as they are; the letters and digits are the ends of their
  // ranges, where an off-by-one comparison would show.
  EXPECT_EQ(url_encode_component("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(url_encode_component("a/b?c"), "a%2Fb%3Fc");
}

TEST(CloudOAuth, PkceValues) {
  // As `openssl dgst -sha256 -binary | basenc --base64url | tr -d =` gives it.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mJ92K9Ct8KqqO4Zu3s8o4pA9L5iNk0"), "-y5UF5d_6tWbEhjW3s0-Q3tpf_2fkmjZUX_BdDFEyms");
  const std::string v = pkce_random_string(64);
  EXPECT_EQ(v.size(), 64u);
  // These are the unreserved URL characters, so a verifier built from them needs no escaping when
  // it is sent.
  EXPECT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"), std::string::npos);
  EXPECT_NE(v, pkce_random_string(64));
}

// Sends `request` on one end of a socket pair and lets the callback server
// read the other; returns what the server wrote back and its result.
struct Served {
  std::string written;
  std::expected<std::string, CallbackError> result;
};

// One thread is enough because the short request is sent in full before the server starts reading.
// Ending the sending side gives the server an end of input, which the empty request depends on.
// The reply is gathered until the first empty read, and just fds[0] is closed here, since fds[1]
// was handed to serve_oauth_callback.
Served serve(const std::string& request) {
  test::Socket fds[2] = {-1, -1};
  EXPECT_TRUE(test::connected_sockets(fds));
  EXPECT_TRUE(test::send_bytes(fds[0], request));
  test::end_sending(fds[0]);
  Served out{"", serve_oauth_callback(fds[1], "STATE", "http://127.0.0.1:38473/callback")};
  for (std::string got; !(got = test::receive_some(fds[0], 4096)).empty();) out.written += got;
  test::close_socket(fds[0]);
  return out;
}

TEST(CloudOAuth, CallbackRequests) {
  auto ok = serve("GET /elsewhere?code=a%2Bb+c&state=STATE HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(ok.result);
  // An escaped %2B decodes to a plus while a bare plus decodes to a space. Undoing the percent
  // escapes first would turn both into spaces. The path /elsewhere is accepted too, so the path
  // does not decide the result.
  EXPECT_EQ(*ok.result, "a+b c");
  EXPECT_NE(ok.written.find("Signed in successfully"), std::string::npos);

  auto favicon = serve("GET /favicon.ico HTTP/1.1\r\n\r\n");
  EXPECT_EQ(favicon.written.size(), 71u);
  ASSERT_FALSE(favicon.result);
  // A request with no code, state or error gets its own kind, so a caller can tell a browser's
  // icon request from a failed sign-in.
  EXPECT_EQ(favicon.result.error().kind, CallbackError::Kind::kIgnored);
  EXPECT_FALSE(serve("").result.has_value());

  auto wrong = serve("GET /callback?code=c&state=OTHER HTTP/1.1\r\n\r\n");
  ASSERT_FALSE(wrong.result);
  EXPECT_EQ(wrong.result.error().text, "OAuth state mismatch \u2014 sign-in was interrupted or tampered with. Try again.");
  EXPECT_NE(wrong.written.find("Close this tab and try again in Parvela."), std::string::npos);

  // An error parameter wins even when a code and the right state come with it.
  auto denied = serve("GET /callback?error=access_denied&code=c&state=STATE HTTP/1.1\r\n\r\n");
  ASSERT_FALSE(denied.result);
  EXPECT_EQ(denied.result.error().text, "OAuth error: access_denied ");
  // This request has no state, yet the provider's error is reported and not the missing state. The
  // text ends with the redirect address that was passed to the server.
  auto mismatch = serve("GET /callback?error=redirect_uri_mismatch&error_description=bad HTTP/1.1\r\n\r\n");
  ASSERT_FALSE(mismatch.result);
  EXPECT_TRUE(mismatch.result.error().text.ends_with("Authorized redirect URIs:\nhttp://127.0.0.1:38473/callback"));
  EXPECT_EQ(serve("GET /callback?code=c HTTP/1.1\r\n\r\n").result.error().text, "OAuth callback missing state parameter.");
  // Percent-decoded bytes come through as Latin-1 characters; bad escapes stay.
  auto odd = serve("GET /callback?code=%zz%C3%A9&state=STATE HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(odd.result);
  EXPECT_EQ(*odd.result, "%zz\u00C3\u00A9");
}

TEST(CloudOAuth, FailurePageEscapesTheMessage) {
  const std::string page = oauth_callback_page(false, "<b>&\"");
  // The ampersand has to be escaped before the other characters, or the one in &lt; would be
  // escaped again and give &amp;lt;.
  EXPECT_NE(page.find("&lt;b&gt;&amp;&quot;"), std::string::npos);
  EXPECT_EQ(write_http_page("abc").substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_NE(write_http_page("abc").find("Content-Length: 3\r\n"), std::string::npos);
}

TEST(CloudOAuth, TokenErrorsShowOnlyTheErrorFields) {
  EXPECT_EQ(token_error_summary(R"({"error":"invalid_grant","error_description":"Bad code","access_token":"SECRET"})"),
            "invalid_grant: Bad code");
  // This body is not JSON, so it has no error fields to pick out, and the summary must not fall
  // back to quoting the body.
  const std::string summary = token_error_summary("access_token=SECRET");
  EXPECT_EQ(summary.find("SECRET"), std::string::npos);
}

TEST(CloudCache, FileNames) {
  // Replacement works per character, not per byte: a two-byte letter gives one underscore. The
  // extension check ignores case, so .PDF gets no second ending. The cut to 120 comes after the
  // extension is added: 118 letters plus .pdf make 122 and keep just .p, while 126 letters plus
  // .pdf lose the extension entirely.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Quarterly Report (final).PDF", "Quarterly_Report__final_.PDF"},
      {"r\xC3\xA9sum\xC3\xA9", "r_sum_.pdf"},
      {"", ".pdf"},
      {"report", "report.pdf"},
      {"my.pdf.backup", "my.pdf.backup.pdf"},
      {std::string(118, 'a'), std::string(118, 'a') + ".p"},
      {std::string(126, 'b') + ".pdf", std::string(120, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_cache_file_name(c.in), c.out) << c.in;
  EXPECT_EQ(cache_meta_path("/x/report.pdf").string(), "/x/report.pdf.meta.json");
}

// The renewal rule against a clock the test holds still: a token valid for
// 61 more seconds is handed out as stored; one valid for 60 is renewed first
// at the token endpoint, and the renewal is stored with its expiry counted
// from the same clock.
TEST(CloudOAuth, StoredTokenIsRenewedWithinAMinuteOfItsExpiry) {
  test::TempDir dir("cloud-renew");
  const UserFolders folders{dir.path() / "config" / "tamsel", dir.path() / "data" / "tamsel"};
  test::HttpStandIn token_service;
  std::mutex mutex;
  std::vector<std::string> requests;
  token_service.server().Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(req.body);
    }
    // The answer carries no refresh token, so the stored one has to survive the renewal; the check
    // after the reload relies on this.
    res.set_content(R"({"access_token":"renewed-access","expires_in":3600})", "application/json");
  });
  ASSERT_TRUE(token_service.start());
  CloudEndpoints endpoints = built_in_service_endpoints().cloud;
  endpoints.google_token = token_service.base();
  constexpr std::int64_t kNow = 1'700'000'000;
  const UnixClock clock = [] { return kNow; };

  struct Case {
    std::int64_t valid_for;
    std::string_view want;
    std::size_t renewals;
  };
  // The store is written afresh for each case, but the request list is not cleared, so renewals is
  // a running total and the order of the cases matters.
  for (const auto& [valid_for, want, renewals] : {Case{61, "stored-access", 0}, Case{60, "renewed-access", 1}}) {
    SCOPED_TRACE(valid_for);
    TokenStore store;
    store.google = ProviderTokens{"stored-access", "stored-refresh", kNow + valid_for, "A", kGoogleScopeVersion};
    ASSERT_TRUE(save_token_store(store, folders));
    auto token = valid_access_token(kProviderGoogle, endpoints, folders, clock);
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(*token, want);
    std::lock_guard lock(mutex);
    EXPECT_EQ(requests.size(), renewals);
  }
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("grant_type=refresh_token&refresh_token=stored-refresh&")) << requests[0];
  // Reading the folder again shows that the renewal was saved and not merely returned. The new
  // expiry is 1,700,000,000 + 3,600 = 1,700,003,600.
  const TokenStore after = load_token_store(folders);
  ASSERT_TRUE(after.google);
  EXPECT_EQ(after.google->access_token, "renewed-access");
  EXPECT_EQ(after.google->refresh_token, "stored-refresh");
  EXPECT_EQ(after.google->expires_at, kNow + 3600);
}

TEST(CloudDrive, SearchTexts) {
  EXPECT_EQ(google_search_expression(std::nullopt), "mimeType='application/pdf' and trashed=false");
  EXPECT_EQ(google_search_expression("   "), "mimeType='application/pdf' and trashed=false");
  // Quote and backslash each get a backslash in front; a bare quote would end the search literal
  // early.
  EXPECT_EQ(google_search_expression("Bob's \\"),
            "mimeType='application/pdf' and trashed=false and name contains 'Bob\\'s \\\\'");
  // A blank query falls back to .pdf as the search text, and here a quote is escaped by doubling
  // it, unlike in the Google expression.
  EXPECT_EQ(onedrive_search_text(" "), ".pdf");
  EXPECT_EQ(onedrive_search_text("Bob's"), "Bob''s");
}

TEST(CloudCommands, UploadedOriginGoesToTheUploadedTabOnly) {
  AppState state;
  const CloudUploadResult done{"google", "f1", "x.pdf", 99, "Uploaded"};
  // The active tab is another document now: its origin stays its own.
  *state.active_tab.lock() = "tab-2";
  *state.cloud_source->lock() = CloudSource{"google", "other", "o.pdf", 5};
  TabState stashed;
  stashed.cloud_source = CloudSource{"google", "f1", "x.pdf", 1};
  (*state.tabs.lock())["tab-1"] = stashed;
  // Since tab-2 is active, the new time goes to the stashed entry of tab-1, whose remote_modified
  // rises from 1 to 99.
  record_uploaded_origin(state, std::string("tab-1"), done);
  EXPECT_EQ(state.cloud_source->lock()->value().file_id, "other");
  EXPECT_EQ(state.tabs.lock()->at("tab-1").cloud_source->remote_modified, 99);
  // A live tab whose origin no longer names the uploaded file is left alone.
  *state.active_tab.lock() = "tab-1";
  *state.cloud_source->lock() = std::nullopt;
  // The stashed entry for tab-1 still names f1, but the tab is now active, so its empty live
  // origin is what counts and must not be filled in.
  record_uploaded_origin(state, std::string("tab-1"), done);
  EXPECT_FALSE(state.cloud_source->lock()->has_value());
}

}  // namespace
}  // namespace parvela::app
