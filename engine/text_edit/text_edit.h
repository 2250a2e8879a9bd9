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

// Where a rewrite put the new text, for moving the rest of its line after
// it: the byte range it changed in the input and the one it wrote in the
// output (the other shows are copied, those after it shifted by the
// growth), and where the text ends inside the last show of each range, as
// the string (counting strings only; none for the last) followed by that
// many codes that are not part of it.
struct TextRewrite {
  Bytes content;
  std::uint64_t old_begin = 0, old_end = 0;
  std::uint64_t new_begin = 0, new_end = 0;
  std::optional<std::size_t> old_string, new_string;
  std::size_t old_codes_after = 0, new_codes_after = 0;
};

// A gap along a line wider than this many ems is taken for the space
// between columns (or table cells): text past it is not part of the line.
inline constexpr double kLineGutterEm = 1.2;

// How the text after the replaced one is treated.
enum class FollowingText : std::uint8_t {
  kKeepPlace,  // the width change is made up for: what follows stays put
  kFollow,     // what follows on the line is left to move with the new width
};

// `x`, `y` are in the stream's text space: they are compared with the line
// origin of the records.
std::optional<TextRewrite> rewrite_text_at(ByteSpan content, std::string_view old_text, std::string_view new_text,
                                           const PageFontTable& fonts, std::string_view font_name, double font_size,
                                           double x, double y, TextColor color, std::string_view initial_font,
                                           std::string_view unicode_resource, FollowingText following);

// The same rewrite, keeping the place of what follows.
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
// The rewrite says where the new text went, for carrying the rest of its
// line when `following` lets it move.
std::optional<TextRewrite> rewrite_located_text(ByteSpan content, const std::vector<TextShow>& shows,
                                                const LocatedShows& located, std::string_view old_text,
                                                std::string_view new_text, const PageFontTable& fonts,
                                                std::string_view font_name, double font_size, double x, double y,
                                                TextColor color, std::string_view unicode_resource = kUnicodeFallbackFont,
                                                FollowingText following = FollowingText::kKeepPlace);

std::optional<ShowTextRange> locate_text_in_show(const TextShow& show, std::string_view text);

std::optional<Bytes> rewrite_show_range(ByteSpan content, const TextShow& show, const ShowTextRange& range,
                                        std::string_view new_text, const PageFontTable& fonts,
                                        FollowingText following = FollowingText::kKeepPlace,
                                        TextRewrite* site = nullptr);

// (found, index of the last record of the match). A caller trying many
// starts passes one `budget` of records for all of them; each record looked
// at takes one, and an exhausted budget ends the match as not found.
std::pair<bool, std::size_t> match_show_sequence(const std::vector<TextShow>& shows, std::size_t start,
                                                 std::string_view trimmed_old, std::string_view collapsed_old,
                                                 std::size_t* budget = nullptr);

}  // namespace parvela::engine::text_edit
