/*
 * Turns the build's addresses and platform defaults into the setup values the services start from.
 * Each address is a macro with a fallback, so a compiler definition replaces one without touching
 * the others. The three functions read no settings or environment and keep no state; each call
 * builds a fresh value.
 */
#include "app/services/service_endpoints.h"

#include "platform/browsers.h"
#include "platform/nss_store.h"

// A build may name other public addresses (a mirror of the model files, say);
// a run cannot.
#ifndef PARVELA_OPENAI_BASE_URL
#define PARVELA_OPENAI_BASE_URL "https://api.openai.com"
#endif
#ifndef PARVELA_GEMINI_BASE_URL
#define PARVELA_GEMINI_BASE_URL "https://generativelanguage.googleapis.com"
#endif
#ifndef PARVELA_CLAUDE_BASE_URL
#define PARVELA_CLAUDE_BASE_URL "https://api.anthropic.com"
#endif
#ifndef PARVELA_GOOGLE_AUTH_BASE_URL
#define PARVELA_GOOGLE_AUTH_BASE_URL "https://accounts.google.com"
#endif
#ifndef PARVELA_GOOGLE_TOKEN_BASE_URL
#define PARVELA_GOOGLE_TOKEN_BASE_URL "https://oauth2.googleapis.com"
#endif
#ifndef PARVELA_GOOGLE_API_BASE_URL
#define PARVELA_GOOGLE_API_BASE_URL "https://www.googleapis.com"
#endif
#ifndef PARVELA_MICROSOFT_LOGIN_BASE_URL
#define PARVELA_MICROSOFT_LOGIN_BASE_URL "https://login.microsoftonline.com"
#endif
#ifndef PARVELA_GRAPH_BASE_URL
#define PARVELA_GRAPH_BASE_URL "https://graph.microsoft.com"
#endif
#ifndef PARVELA_OAUTH_CONFIG_BASE_URL
// Empty by default, so the string reaching CloudEndpoints::oauth_config is empty unless the build
// defines one.
#define PARVELA_OAUTH_CONFIG_BASE_URL ""
#endif
#ifndef PARVELA_PADDLE_MODEL_HUB_URL
#define PARVELA_PADDLE_MODEL_HUB_URL "https://huggingface.co/SWHL/RapidOCR/resolve/main"
#endif
#ifndef PARVELA_PADDLE_REPO_URL
#define PARVELA_PADDLE_REPO_URL "https://raw.githubusercontent.com/PaddlePaddle/PaddleOCR/release/2.7"
#endif
#ifndef PARVELA_PADDLE_MODEL_HUB_MIRROR_URL
#define PARVELA_PADDLE_MODEL_HUB_MIRROR_URL "https://hf-mirror.com/SWHL/RapidOCR/resolve/main"
#endif
#ifndef PARVELA_PADDLE_REPO_MIRROR_URL
#define PARVELA_PADDLE_REPO_MIRROR_URL "https://cdn.jsdelivr.net/gh/PaddlePaddle/PaddleOCR@release/2.7"
#endif

namespace parvela::app {

ServiceEndpoints built_in_service_endpoints() {
  // The inner braces fill members by position, and all of them are strings: two addresses swapped
  // here would still compile. Keep the order of the structs in the header.
  return {.ai = {PARVELA_OPENAI_BASE_URL, PARVELA_GEMINI_BASE_URL, PARVELA_CLAUDE_BASE_URL},
          .cloud = {PARVELA_GOOGLE_AUTH_BASE_URL, PARVELA_GOOGLE_TOKEN_BASE_URL, PARVELA_GOOGLE_API_BASE_URL,
                    PARVELA_MICROSOFT_LOGIN_BASE_URL, PARVELA_GRAPH_BASE_URL, PARVELA_OAUTH_CONFIG_BASE_URL},
          .ocr_pack = {PARVELA_PADDLE_MODEL_HUB_URL, PARVELA_PADDLE_REPO_URL, PARVELA_PADDLE_MODEL_HUB_MIRROR_URL,
                       PARVELA_PADDLE_REPO_MIRROR_URL}};
}

CaptureSetup built_in_capture_setup() {
  // Positional as well: the 60 seconds convert to the 60000 milliseconds of time_limit, and the
  // final true turns check_page_status on, which the struct leaves off.
  return CaptureSetup{platform::known_browser_paths(), kCaptureTimeLimit, true};
}

std::string built_in_pinentry() { return std::string(platform::nss::kSystemPinentry); }

}  // namespace parvela::app
