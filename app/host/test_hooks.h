// The test hooks of `parvela --bridge --test-hooks` and of the command
// driver tools/ipc-run: stand-ins for the outside services and for the web
// capture's browser, named by environment variables. Nothing else calls
// this, so in a normal run (a window, or a batch conversion) those
// variables mean nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/state.h"

namespace parvela::app {

// One environment variable's value; nothing when it is unset or empty.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> read_environment(std::string_view name);

// Replaces what these variables name, each when set:
//   PARVELA_OPENAI_URL, PARVELA_GEMINI_URL, PARVELA_CLAUDE_URL,
//   PARVELA_GOOGLE_AUTH_URL, PARVELA_GOOGLE_TOKEN_URL, PARVELA_GOOGLE_API_URL,
//   PARVELA_MICROSOFT_LOGIN_URL, PARVELA_GRAPH_URL, PARVELA_OAUTH_CONFIG_URL,
//   PARVELA_PADDLE_MODEL_HUB_URL, PARVELA_PADDLE_REPO_URL (each also the
//   second host's, unless) PARVELA_PADDLE_MODEL_HUB_MIRROR_URL,
//   PARVELA_PADDLE_REPO_MIRROR_URL: base addresses (a trailing "/" is dropped);
//   PARVELA_TEST_BROWSER: the only browser the web capture tries, which is
//     given the address without the page being asked for first;
//   PARVELA_TEST_CAPTURE_SECONDS: the capture's time limit (1 to 600);
//   PARVELA_PINENTRY: the program asked for the certificate store's password.
void apply_test_hooks(AppServices& services, const EnvironmentReader& read = read_environment);

}  // namespace parvela::app
