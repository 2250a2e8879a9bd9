// The commands that read the open document's text without changing it:
// search with hit boxes (in the page text as the plain text reads it),
// the positioned span, line and block layers of a page, the plain text of
// one page or of all pages, a text file of the document, and the
// diagnostic listing of what the interpreter draws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/state.h"
#include "app/records/records.h"
#include "engine/document/document.h"
#include "engine/text/plain_text.h"
#include "engine/text/text_layout.h"
#include "engine/text/text_reading.h"

namespace parvela::app {

inline constexpr std::string_view kEmptySearchQuery = "Search query is empty";
// The refusal of a search for nothing, or for blanks only.
inline std::unexpected<CommandError> empty_search_query() {
  return command_error(ErrorCode::kInvalidArgument, std::string(kEmptySearchQuery));
}

CommandResult<std::vector<SearchHit>> search_text(AppState& state, const std::string& query);
// The page's text lists, each record with the handle that names it for
// the document as it is now (app/commands/text_handles.h).
CommandResult<std::vector<NamedTextSpan>> get_text_spans(AppState& state, std::uint64_t page_index);
CommandResult<std::vector<NamedTextLine>> get_text_lines(AppState& state, std::uint64_t page_index);
CommandResult<std::vector<NamedTextBlock>> get_text_blocks(AppState& state, std::uint64_t page_index);
CommandResult<std::string> extract_text(AppState& state, std::uint64_t page_index);
CommandResult<std::string> extract_all_text(AppState& state);
// The document text written to `path` through a temporary file; the number
// of bytes written.
CommandResult<std::uint64_t> save_text_to_file(AppState& state, const std::string& path);
CommandResult<std::vector<std::string>> debug_draw_commands(AppState& state, std::uint64_t page_index);

// Unicode lower case, as search compares text.
std::string lowercase_text(std::string_view utf8);

// A page's text made ready to find a query in: each character lower-cased
// by itself and white space left out, so that neither letter case nor the
// breaks between words and lines part a match. Each byte keeps the glyph
// it came from and its byte in the text.
struct FoldedText {
  std::string text;
  std::vector<std::size_t> glyph;
  std::vector<std::size_t> source;
};
FoldedText fold_text(const engine::TracedText& text);
// A query folded the same way; empty when it is blank.
std::string fold_query(std::string_view query);
// Where `key` (folded, not empty) occurs in `text`, as byte ranges
// [begin, end) from left to right; with `overlapping`, a match may start
// inside the one before.
std::vector<std::pair<std::size_t, std::size_t>> find_folded(const FoldedText& text, std::string_view key,
                                                             bool overlapping);
// The hits of `key` (folded, not empty) in the text of one page as the
// page's plain text reads it: matches do not overlap; a hit's box is the
// union of the boxes of the glyphs the match touches, its snippet the
// words of the page text from two before the match to two after, within
// the match's block.
std::vector<SearchHit> search_page_reading(std::uint64_t page_index, const engine::PageReading& reading,
                                           std::string_view key);

// Every page's text, a "--- Page n ---" separator before all but the first;
// a page that cannot be read gives an error piece in its place.
std::string document_text(const engine::Document& document);

// The listing lines of one page; "Invalid page" past the last page.
CommandResult<std::vector<std::string>> draw_command_lines(const engine::Document& document,
                                                           std::uint64_t page_index);


}  // namespace parvela::app
