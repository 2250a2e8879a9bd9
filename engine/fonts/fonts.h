// Fonts: the metrics of the standard 14 fonts, which documents may name
// without embedding them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace parvela::engine {

struct EncodingTable;

// One glyph's advance width, by the glyph's name.
struct Standard14GlyphWidth {
  std::string_view name;
  std::uint16_t width;
};

// Metrics of one standard font, in units of 1/1000 of the text size. The
// records are static data: callers hold them by reference and never free them.
struct Standard14Metrics {
  std::string_view name;
  const std::array<std::uint16_t, 95>* widths;  // codes 32..126
  std::span<const Standard14GlyphWidth> glyphs;  // every glyph, sorted by name
  std::array<std::int16_t, 4> bbox;             // llx, lly, urx, ury
  std::uint16_t default_width;
  std::int16_t ascent;
  std::int16_t descent;
  std::int16_t cap_height;
  bool fixed_pitch;

  // The advance width of a one-byte code: its entry for 32..126, else
  // default_width.
  std::uint16_t width_of(std::uint32_t code) const;
  // The advance width of the glyph of this name; none for a glyph the font
  // does not have.
  std::optional<std::uint16_t> glyph_width(std::string_view glyph_name) const;
  // The advance width of a one-byte code in `encoding`: its glyph's by name,
  // else width_of(code).
  std::uint16_t width_in(const EncodingTable& encoding, std::uint32_t code) const;
};

// The record whose name equals `name` byte for byte; null for anything else
// (no aliases, no subset tags, no style suffixes).
const Standard14Metrics* standard14_metrics(std::string_view name);
bool is_standard14_name(std::string_view name);

}  // namespace parvela::engine
