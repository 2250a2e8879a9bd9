#include "app/host/test_hooks.h"
#include "platform/system/files.h"

#include <charconv>
#include <cstdlib>
#include <utility>

namespace parvela::app {

namespace {

constexpr long kMaxCaptureSeconds = 600;

// True when the variable was set and `base` replaced.
bool replace_base(std::string& base, const EnvironmentReader& read, std::string_view name) {
  auto value = read(name);
  if (!value) return false;
  while (value->ends_with('/')) value->pop_back();
  base = std::move(*value);
  return true;
}

}  // namespace

std::optional<std::string> read_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

void apply_test_hooks(AppServices& services, const EnvironmentReader& read) {
  AiEndpoints& ai = services.endpoints.ai;
  replace_base(ai.openai, read, "PARVELA_OPENAI_URL");
  replace_base(ai.gemini, read, "PARVELA_GEMINI_URL");
  replace_base(ai.claude, read, "PARVELA_CLAUDE_URL");
  CloudEndpoints& cloud = services.endpoints.cloud;
  replace_base(cloud.google_auth, read, "PARVELA_GOOGLE_AUTH_URL");
  replace_base(cloud.google_token, read, "PARVELA_GOOGLE_TOKEN_URL");
  replace_base(cloud.google_api, read, "PARVELA_GOOGLE_API_URL");
  replace_base(cloud.microsoft_login, read, "PARVELA_MICROSOFT_LOGIN_URL");
  replace_base(cloud.graph, read, "PARVELA_GRAPH_URL");
  replace_base(cloud.oauth_config, read, "PARVELA_OAUTH_CONFIG_URL");
  OcrPackEndpoints& pack = services.endpoints.ocr_pack;
  // A stand-in named for the first host serves the second too, unless one
  // is named for it: a test never falls back to the real host.
  if (replace_base(pack.model_hub, read, "PARVELA_PADDLE_MODEL_HUB_URL")) pack.model_hub_mirror = pack.model_hub;
  if (replace_base(pack.repo, read, "PARVELA_PADDLE_REPO_URL")) pack.repo_mirror = pack.repo;
  replace_base(pack.model_hub_mirror, read, "PARVELA_PADDLE_MODEL_HUB_MIRROR_URL");
  replace_base(pack.repo_mirror, read, "PARVELA_PADDLE_REPO_MIRROR_URL");

  // A stand-in browser prints made-up addresses that no server answers, so
  // the page is not asked for first.
  if (auto browser = read("PARVELA_TEST_BROWSER")) {
    services.capture.browsers = {platform::path_from_utf8(*browser)};
    services.capture.check_page_status = false;
  }
  if (auto pinentry = read("PARVELA_PINENTRY")) services.pinentry = std::move(*pinentry);
  if (auto seconds = read("PARVELA_TEST_CAPTURE_SECONDS")) {
    long value = 0;
    const auto [end, ec] = std::from_chars(seconds->data(), seconds->data() + seconds->size(), value);
    if (ec == std::errc() && end == seconds->data() + seconds->size() && value > 0 && value <= kMaxCaptureSeconds)
      services.capture.time_limit = std::chrono::seconds(value);
  }
}

}  // namespace parvela::app
