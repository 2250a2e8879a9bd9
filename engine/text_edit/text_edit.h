// The text show writer: replaces the text that operators of one content
// stream show at a point by new text, keeping every other byte, with ever
// coarser rewrites (the whole operator, a range inside it, a run of
// operators). Reads no document; gives none when it cannot rewrite, and the
// caller moves on to its next strategy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/syntax/object.h"
#include "engine/text/text_font_encoding.h"
#include "engine/text/text_layout.h"
#include "engine/text_edit/text_show_scanner.h"

namespace parvela::engine::text_edit {

struct TextColor {
  double red = 0, green = 0, blue = 0;
};

// Where a text lies inside one record, on code boundaries.
struct ShowTextRange {
  std::uint64_t first_piece = 0;
  std::uint64_t last_piece = 0;
  std::uint64_t first_code = 0;
  std::uint64_t codes_after = 0;  // codes of the last piece after the match
  bool operator==(const ShowTextRange&) const = default;
};

// `x`, `y` are in the stream's text space: they are compared with the line
// origin of the records.
std::optional<Bytes> rewrite_text_in_content(ByteSpan content, std::string_view old_text, std::string_view new_text,
                                             const PageFontTable& fonts, std::string_view font_name, double font_size,
                                             double x, double y, TextColor color, std::string_view initial_font,
                                             std::string_view unicode_resource = kUnicodeFallbackFont);

// The records of one scan that drew a span's strings (all of one stream):
// the first and last, in stream order, with only blank records between
// them; whether the strings are all the records show (blank strings
// aside); and the first string's place among those of the first record.
struct LocatedShows {
  std::size_t first = 0;
  std::size_t last = 0;
  bool whole = true;
  std::uint32_t first_string = 0;
};
std::optional<LocatedShows> find_located_shows(const std::vector<TextShow>& shows,
                                               const std::vector<ShowLocation>& strings);

// Replaces the text of exactly the located records by the new text, with
// the same rewrites rewrite_text_in_content tries, but on those records
// only: no record is chosen by its position. `x`, `y` (the span's origin
// in the stream's text space) place text a fallback font has to draw.
std::optional<Bytes> rewrite_located_text(ByteSpan content, const std::vector<TextShow>& shows,
                                          const LocatedShows& located, std::string_view old_text,
                                          std::string_view new_text, const PageFontTable& fonts,
                                          std::string_view font_name, double font_size, double x, double y,
                                          TextColor color, std::string_view unicode_resource = kUnicodeFallbackFont);

std::optional<ShowTextRange> locate_text_in_show(const TextShow& show, std::string_view text);

std::optional<Bytes> rewrite_show_range(ByteSpan content, const TextShow& show, const ShowTextRange& range,
                                        std::string_view new_text, const PageFontTable& fonts);

// (found, index of the last record of the match). A caller trying many
// starts passes one `budget` of records for all of them; each record looked
// at takes one, and an exhausted budget ends the match as not found.
std::pair<bool, std::size_t> match_show_sequence(const std::vector<TextShow>& shows, std::size_t start,
                                                 std::string_view trimmed_old, std::string_view collapsed_old,
                                                 std::size_t* budget = nullptr);

}  // namespace parvela::engine::text_edit
