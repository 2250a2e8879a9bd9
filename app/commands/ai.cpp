/*
 * Gathers text from the open document, cuts it to a byte limit and hands it to an outside service,
 * or turns the bytes a service returns into base64 or an audio file. Chat and summary share
 * document_text_for_ai, which reads pages through page_text_for_ai and cuts with utf8_prefix.
 * Speech gathers its pages itself, without headers or the fallback to spans. A failure while
 * gathering text or calling the service goes back to the caller as the command's error.
 */
#include "app/commands/ai.h"

#include <algorithm>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "app/services/ai_client.h"
#include "engine/content/interpreter.h"
#include "engine/syntax/file_io.h"
#include "engine/text/page_spans.h"
#include "engine/text/plain_text.h"
#include "platform/base64.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

constexpr std::string_view kNoTextInRange = "No text found. Run OCR on scanned pages first.";
constexpr std::string_view kNoTextForSpeech = "No text found in document.";
// The question fills the {} at run time. Braces inside the question are plain argument text, but a
// stray brace added to this string would make the formatting fail.
constexpr std::string_view kChatInstruction =
    "You are a helpful PDF document assistant. Answer the user's question based only on the document content. If "
    "the answer is not in the document, say so.\n\nQuestion: {}";

bool blank(std::string_view text) { return engine::trim_unicode_white_space(text).empty(); }

// An empty document gives 0 instead of wrapping round to the largest size_t, so callers must still
// check the page count before reading page 0.
std::size_t last_page_index(const engine::Document& doc) {
  return doc.page_count() == 0 ? 0 : doc.page_count() - 1;
}

// The page's plain text, or its spans joined by blanks when the plain text
// has nothing to show (text drawn in ways the light scan does not read).
std::string page_text_for_ai(const engine::Document& doc, std::size_t index, const engine::SharedFontObjects& fonts) {
  std::string text;
  // A failure here is not reported: the text stays empty and the spans are tried. If they fail
  // too, the empty result makes the caller skip the page.
  if (auto plain = engine::page_text(doc, index, fonts)) text = std::move(*plain);
  if (!blank(text)) return text;
  text.clear();
  if (auto spans = engine::page_text_spans(doc, index, fonts)) {
    for (std::size_t i = 0; i < spans->size(); ++i) {
      if (i > 0) text.push_back(' ');
      text += (*spans)[i].text;
    }
  }
  return text;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The lead byte of the character that holds byte `limit`: at most three
  // continuation bytes back.
  std::size_t lead = limit;
  // For the bytes 61 C3 A9 and a limit of 2, byte 2 is a continuation, so lead steps back to 1. C3
  // opens a two-byte character that ends at 3, past the limit, and the cut falls at 1.
  for (int steps = 0; lead > 0 && steps < 3 && (byte(lead) & 0xC0) == 0x80; ++steps) --lead;
  const unsigned char b = byte(lead);
  // Stray continuation bytes belong to no character: cut where asked.
  if ((b & 0xC0) == 0x80) return text.substr(0, limit);
  const std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  return text.substr(0, lead + length > limit ? lead : limit);
}

CommandResult<std::string> document_text_for_ai(const engine::Document& document, std::size_t first,
                                                std::size_t last) {
  const std::size_t last_page = last_page_index(document);
  // With five pages, a request for 9 to 9 reads index 4. A first page after the last one gives the
  // loop no turns and ends in the no-text error, as does an empty document.
  std::size_t i = std::min(first, last_page);
  const std::size_t end = std::min(last, last_page);
  std::string out;
  const auto fonts = std::make_shared<engine::FontObjectCache>(document);
  for (; i <= end && document.page_count() > 0; ++i) {
    const std::string text = page_text_for_ai(document, i, fonts);
    if (blank(text)) continue;
    out += fmt::format("--- Page {} ---\n{}\n\n", i + 1, text);
  }
  if (out.empty()) return std::unexpected(std::string(kNoTextInRange));
  if (out.size() > kAiDocumentTextLimit) {
    // The marker goes on after the cut, so the result can exceed the limit by the marker's length.
    out.resize(utf8_prefix(out, kAiDocumentTextLimit).size());
    out += kAiTruncatedMarker;
  }
  return out;
}

CommandResult<std::string> ai_chat(AppState& state, std::string_view question,
                                   std::optional<std::uint64_t> page_from, std::optional<std::uint64_t> page_to) {
  auto text = with_document<std::string>(state, [&](engine::Document& doc) {
    const std::size_t first = page_from ? static_cast<std::size_t>(*page_from) : 0;
    const std::size_t last = page_to ? static_cast<std::size_t>(*page_to) : last_page_index(doc);
    return document_text_for_ai(doc, first, last);
  });
  if (!text) return text;
  return ai_complete(*text, fmt::format(fmt::runtime(kChatInstruction), question), state.services.endpoints.ai);
}

CommandResult<std::string> ai_summarize(AppState& state, std::string_view prompt) {
  auto text = with_document<std::string>(
      state, [&](engine::Document& doc) { return document_text_for_ai(doc, 0, last_page_index(doc)); });
  if (!text) return text;
  return ai_complete(*text, prompt, state.services.endpoints.ai);
}

CommandResult<std::string> ai_generate_image(const AppState& state, std::string_view prompt) {
  auto bytes = generate_image(prompt, state.services.endpoints.ai);
  if (!bytes) return std::unexpected(bytes.error());
  return platform::base64_encode(std::span<const unsigned char>(bytes->data(), bytes->size()));
}

CommandResult<std::string> ai_text_to_speech(AppState& state, std::string_view text, const std::string& save_path) {
  std::string input(text);
  // Only empty text calls for the document. Text that was passed in is sent at full length, with
  // no document needed.
  if (input.empty()) {
    auto gathered = with_document<std::string>(state, [&](engine::Document& doc) -> CommandResult<std::string> {
      std::string out;
      bool any = false;
      const auto fonts = std::make_shared<engine::FontObjectCache>(doc);
      for (std::size_t i = 0; i < doc.page_count(); ++i) {
        auto page = engine::page_text(doc, i, fonts);
        // Unreadable pages are passed over; the error is kept for a document in which no page
        // could be read.
        if (!page) continue;
        any = true;
        out += *page;
        out.push_back(' ');
      }
      if (!any) return std::unexpected(std::string(kNoTextForSpeech));
      out.resize(utf8_prefix(out, kAiSpeechTextLimit).size());
      return out;
    });
    if (!gathered) return gathered;
    input = std::move(*gathered);
  }
  auto audio = text_to_speech(input, state.services.endpoints.ai);
  if (!audio) return std::unexpected(audio.error());
  // Written beside the target and renamed over it: a failed write leaves
  // no partial file and the old one whole.
  auto written =
      engine::write_file_atomic(platform::path_from_utf8(save_path), engine::ByteSpan(audio->data(), audio->size()));
  if (!written) {
    return std::unexpected(
        engine_error(written.error(), fmt::format("Failed to save audio: {}", written.error().message)));
  }
  return save_path;
}

}  // namespace parvela::app
