// The AI assistant's commands: a summary of the open document, questions
// over a page range, an image from a description and speech written to a
// file. The document is read under its lock and released before any
// request goes out, so the document stays usable while a service answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/state.h"
#include "engine/document/document.h"

namespace parvela::app {

// Document text sent with a prompt is cut to this many bytes (then marked).
inline constexpr std::size_t kAiDocumentTextLimit = 30000;
// Speech read from the document is cut to this many bytes (unmarked).
inline constexpr std::size_t kAiSpeechTextLimit = 4096;
inline constexpr std::string_view kAiTruncatedMarker = "\n\n[... document truncated ...]";

// The longest prefix of `text` of at most `limit` bytes that ends on a
// UTF-8 character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// The text of pages first..last (0-based, inclusive; pulled back to the
// last page) under page headers, cut to the limit; "No text found. Run OCR
// on scanned pages first." when no page in the range has text.
CommandResult<std::string> document_text_for_ai(const engine::Document& document, std::size_t first,
                                                std::size_t last);

CommandResult<std::string> ai_chat(AppState& state, std::string_view question,
                                   std::optional<std::uint64_t> page_from, std::optional<std::uint64_t> page_to);
CommandResult<std::string> ai_summarize(AppState& state, std::string_view prompt);
// The image as standard padded base64.
CommandResult<std::string> ai_generate_image(const AppState& state, std::string_view prompt);
// Speaks `text` (the document's text when empty) into `save_path`, which it
// answers.
CommandResult<std::string> ai_text_to_speech(AppState& state, std::string_view text, const std::string& save_path);

}  // namespace parvela::app
