// The AI services the assistant talks to (OpenAI, Google Gemini, Anthropic
// Claude): one request per operation with the user's own key, read afresh
// from the AI settings each time. Every failure comes back as the text the
// user is shown ("network" when the service failed or could not be reached);
// no text ever holds a key.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/command_error.h"
#include "app/services/service_endpoints.h"
#include "app/stores/settings.h"

namespace parvela::app {

using AiBytes = std::vector<std::uint8_t>;

// Each request goes to the service's address in `endpoints` (only https, or
// http to this computer, is ever spoken to).

// A completion over `document_text`; an empty `instruction` asks for a
// summary. The reply text comes back exactly as the service sent it.
std::expected<std::string, CommandError> ai_complete(std::string_view document_text, std::string_view instruction,
                                                     const AiEndpoints& endpoints,
                                                     const UserFolders& folders = UserFolders::current());
// An image from OpenAI or Gemini, as the service's bytes.
std::expected<AiBytes, CommandError> generate_image(std::string_view prompt, const AiEndpoints& endpoints,
                                                    const UserFolders& folders = UserFolders::current());
// Speech audio from OpenAI, as the service's bytes.
std::expected<AiBytes, CommandError> text_to_speech(std::string_view input, const AiEndpoints& endpoints,
                                                    const UserFolders& folders = UserFolders::current());

// Strict standard base64 ("=" padded blocks, no stray bits or characters).
std::expected<AiBytes, std::string> decode_base64_canonical(std::string_view text);
// A failed decoding worded for the user: "Base64 decode failed: ...".
std::expected<AiBytes, std::string> base64_error_text(std::expected<AiBytes, std::string> decoded);

}  // namespace parvela::app
