// Coarse rewrites of a page's whole content for when the text show writer
// cannot replace a text where it stands: inside every string operand, by
// code bytes, or across a run of text-showing operators. They ignore
// positions and fonts and write one byte per character; when nothing
// matches the result equals the input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/object.h"

namespace parvela::engine::text_edit {

struct ShowRecord {
  std::string text;         // the decoded bytes read as Latin-1, as UTF-8
  std::uint64_t start = 0;  // the operand's "(", "<" or "["
  std::uint64_t end = 0;    // just past Tj or TJ
};

// Every occurrence of the old text in every string read as Latin-1. Bytes
// of a changed string outside the matches stay as they were; a new text
// with characters past U+00FF changes nothing.
Bytes replace_text_in_strings(ByteSpan content, std::string_view old_text, std::string_view new_text);
// The first occurrence of the old codes in each string.
Bytes replace_codes_in_strings(ByteSpan content, ByteSpan old_codes, ByteSpan new_codes);
// A run of Tj/TJ operators whose joined text is the old text becomes one
// show of the new text.
Bytes replace_across_shows(ByteSpan content, std::string_view old_text, std::string_view new_text);
// The first record's operator shows the new text, the others of the run
// show nothing; what lies between them (paths, images, positioning) stays.
Bytes join_shows_into_one(ByteSpan content, const std::vector<ShowRecord>& records, std::size_t first,
                          std::size_t last, std::string_view new_text);
std::optional<Bytes> replace_first_bytes(ByteSpan bytes, ByteSpan pattern, ByteSpan replacement);

std::vector<ShowRecord> collect_show_records(ByteSpan content);
// One byte per character, none past U+00FF.
std::optional<Bytes> latin1_bytes(std::string_view text);

}  // namespace parvela::engine::text_edit
