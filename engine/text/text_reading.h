// Reading order of placed glyphs: the glyphs a page shows, in drawing order
// with their positions in page space, become words (joined by the gaps
// their advances leave), lines (by baseline), blocks (lines stacked close
// below one another) and finally the page's text, blocks ordered so that a
// page of columns reads column by column. Pure computation over a list; it
// reads no document and cannot fail.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace parvela::engine {

// One glyph as drawn: the text of its code, its origin, the direction its
// advance moves the pen (a unit vector), how far (its own width) and its
// size, all in page space.
struct PlacedGlyph {
  std::string text;  // UTF-8; blank for a space
  double x = 0, y = 0;
  double dir_x = 1, dir_y = 0;
  double advance = 0;
  double size = 0;
  // Room the character spacing leaves after the glyph, beyond its advance.
  double spacing = 0;
};

// The text of the glyphs: words separated by one blank, lines by a line
// break and blocks by an empty line; no white space at either end.
std::string read_placed_glyphs(const std::vector<PlacedGlyph>& glyphs);

// The same text with, for each of its bytes, the index of the glyph it
// comes from; the blanks and line breaks between words come from no glyph.
struct TracedText {
  static constexpr std::size_t kNoGlyph = static_cast<std::size_t>(-1);
  std::string text;
  std::vector<std::size_t> glyph;  // one entry per byte of `text`
};
TracedText read_placed_glyphs_traced(const std::vector<PlacedGlyph>& glyphs);

}  // namespace parvela::engine
