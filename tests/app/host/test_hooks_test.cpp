// The test hooks: a normal run keeps the built-in service addresses, browsers
// and password program whatever its environment holds; only the hooks read
// stand-ins from it.
#include "app/host/test_hooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/host/services.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

// The variables are set before the services are installed, so an installer that read them would be
// caught here. The same state then goes through the hooks, which shows that these very values do
// take effect once asked for.
TEST(TestHooks, ANormalRunIgnoresTheEnvironment) {
  test::EnvGuard openai("PARVELA_OPENAI_URL", "http://127.0.0.1:9");
  test::EnvGuard token("PARVELA_GOOGLE_TOKEN_URL", "http://127.0.0.1:9");
  test::EnvGuard hub("PARVELA_PADDLE_MODEL_HUB_URL", "http://127.0.0.1:9/hub");
  test::EnvGuard browser("PARVELA_TEST_BROWSER", "/bin/true");
  test::EnvGuard seconds("PARVELA_TEST_CAPTURE_SECONDS", "2");
  test::EnvGuard pinentry("PARVELA_PINENTRY", "/bin/cat");
  AppState state;
  install_app_services(state);
  const ServiceEndpoints built_in = built_in_service_endpoints();
  EXPECT_EQ(state.services.endpoints.ai.openai, built_in.ai.openai);
  EXPECT_EQ(state.services.endpoints.cloud.google_token, built_in.cloud.google_token);
  EXPECT_EQ(state.services.endpoints.ocr_pack.model_hub, built_in.ocr_pack.model_hub);
  EXPECT_EQ(state.services.capture.browsers, built_in_capture_setup().browsers);
  EXPECT_TRUE(state.services.capture.check_page_status);
  EXPECT_EQ(state.services.capture.time_limit, kCaptureTimeLimit);
  EXPECT_EQ(state.services.pinentry, built_in_pinentry());

  // Called without a lookup function, the hooks read the process environment, where the guards
  // above are still in force.
  apply_test_hooks(state.services);
  EXPECT_EQ(state.services.endpoints.ai.openai, "http://127.0.0.1:9");
  EXPECT_EQ(state.services.endpoints.cloud.google_token, "http://127.0.0.1:9");
  EXPECT_EQ(state.services.endpoints.ocr_pack.model_hub, "http://127.0.0.1:9/hub");
  EXPECT_EQ(state.services.capture.browsers, std::vector<std::filesystem::path>{"/bin/true"});
  EXPECT_FALSE(state.services.capture.check_page_status);
  EXPECT_EQ(state.services.capture.time_limit, std::chrono::seconds(2));
  EXPECT_EQ(state.services.pinentry, "/bin/cat");
  EXPECT_EQ(state.services.endpoints.ai.gemini, built_in.ai.gemini) << "an unset variable changed its address";
}

// Each variable is set alone, and then every address in the table is compared. This catches a
// variable wired to the wrong field as well as one that changes a second field unasked.
TEST(TestHooks, EachVariableNamesItsOwnAddress) {
  using Field = std::string* (*)(ServiceEndpoints&);
  // The lambdas capture nothing, so they convert to plain function pointers. Each returns a
  // pointer to its field, which lets one row both read the actual address and write the expected
  // one.
  const std::pair<const char*, Field> kFields[] = {
      {"PARVELA_OPENAI_URL", [](ServiceEndpoints& e) { return &e.ai.openai; }},
      {"PARVELA_GEMINI_URL", [](ServiceEndpoints& e) { return &e.ai.gemini; }},
      {"PARVELA_CLAUDE_URL", [](ServiceEndpoints& e) { return &e.ai.claude; }},
      {"PARVELA_GOOGLE_AUTH_URL", [](ServiceEndpoints& e) { return &e.cloud.google_auth; }},
      {"PARVELA_GOOGLE_TOKEN_URL", [](ServiceEndpoints& e) { return &e.cloud.google_token; }},
      {"PARVELA_GOOGLE_API_URL", [](ServiceEndpoints& e) { return &e.cloud.google_api; }},
      {"PARVELA_MICROSOFT_LOGIN_URL", [](ServiceEndpoints& e) { return &e.cloud.microsoft_login; }},
      {"PARVELA_GRAPH_URL", [](ServiceEndpoints& e) { return &e.cloud.graph; }},
      {"PARVELA_OAUTH_CONFIG_URL", [](ServiceEndpoints& e) { return &e.cloud.oauth_config; }},
      {"PARVELA_PADDLE_MODEL_HUB_URL", [](ServiceEndpoints& e) { return &e.ocr_pack.model_hub; }},
      {"PARVELA_PADDLE_REPO_URL", [](ServiceEndpoints& e) { return &e.ocr_pack.repo; }},
      {"PARVELA_PADDLE_MODEL_HUB_MIRROR_URL", [](ServiceEndpoints& e) { return &e.ocr_pack.model_hub_mirror; }},
      {"PARVELA_PADDLE_REPO_MIRROR_URL", [](ServiceEndpoints& e) { return &e.ocr_pack.repo_mirror; }},
  };
  for (const auto& [name, field] : kFields) {
    SCOPED_TRACE(name);
    // Fresh services for each row, so an address set by an earlier row cannot carry over.
    AppServices services;
    // A trailing "/" is dropped, so paths join with one.
    apply_test_hooks(services, [&](std::string_view asked) -> std::optional<std::string> {
      // The variable's name is part of its value, so no two rows share an address and a mix-up
      // shows. Both slashes at the end must go: ".../PARVELA_GRAPH_URL//" is stored as
      // ".../PARVELA_GRAPH_URL".
      if (asked == name) return "http://127.0.0.1:8/" + std::string(name) + "//";
      // An empty optional stands for a variable that is not set.
      return std::nullopt;
    });
    EXPECT_EQ(*field(services.endpoints), "http://127.0.0.1:8/" + std::string(name));
    // Every other address stays built in.
    ServiceEndpoints expected = built_in_service_endpoints();
    *field(expected) = *field(services.endpoints);
    // A stand-in for a pack host serves its second host too, so a fallback
    // never reaches the real one.
    if (std::string_view(name) == "PARVELA_PADDLE_MODEL_HUB_URL") expected.ocr_pack.model_hub_mirror = *field(expected);
    // The rule runs one way only: a row that sets a mirror variable expects the main host to keep
    // its built-in address.
    if (std::string_view(name) == "PARVELA_PADDLE_REPO_URL") expected.ocr_pack.repo_mirror = *field(expected);
    for (const auto& [other, other_field] : kFields)
      EXPECT_EQ(*other_field(services.endpoints), *other_field(expected)) << other;
  }
}

// Both ends of the range count: 1 and 600 are taken. A value outside it gives the built-in limit
// and is not moved to the nearest end, so 601 does not become 600. The whole text has to be a
// number, so "5x" is not read as 5.
TEST(TestHooks, CaptureSecondsOutsideOneToSixHundredAreIgnored) {
  const std::pair<const char*, std::chrono::milliseconds> kCases[] = {
      {"1", std::chrono::seconds(1)}, {"600", std::chrono::seconds(600)}, {"0", kCaptureTimeLimit},
      {"601", kCaptureTimeLimit},     {"-5", kCaptureTimeLimit},          {"5x", kCaptureTimeLimit},
  };
  for (const auto& [text, want] : kCases) {
    SCOPED_TRACE(text);
    AppServices services;
    // The lookup passed in answers for this one variable, so the test neither reads nor changes
    // the real environment.
    apply_test_hooks(services, [&](std::string_view asked) -> std::optional<std::string> {
      if (asked == "PARVELA_TEST_CAPTURE_SECONDS") return std::string(text);
      return std::nullopt;
    });
    EXPECT_EQ(services.capture.time_limit, want);
  }
}

}  // namespace
}  // namespace parvela::app
