// Reading order of placed glyphs: the glyphs a page shows, in drawing order
// with their positions in page space, become words (joined by the gaps
// their advances leave), lines (by baseline), blocks (lines stacked close
// below one another) and finally the page's text, blocks ordered so that a
// page of columns reads column by column. Pure computation over a list; it
// reads no document and cannot fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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

// A line that ends in a word broken by a hyphen, the word going on at the
// start of the next line: a letter, then "-" at the end.
bool ends_hyphenated(std::string_view text);
// The lines of a paragraph as one text, as plain text reads a block: a
// word a hyphen broke across two lines joined without it, other lines by
// one blank; blank lines and white space at the line ends left out.
std::string join_broken_lines(const std::vector<std::string>& lines);

// The same text with, for each of its bytes, the index of the glyph it
// comes from; the blanks and line breaks between words come from no glyph.
struct TracedText {
  static constexpr std::size_t kNoGlyph = static_cast<std::size_t>(-1);
  std::string text;
  std::vector<std::size_t> glyph;  // one entry per byte of `text`
};
TracedText read_placed_glyphs_traced(const std::vector<PlacedGlyph>& glyphs);

// The same reading with its parts: the blocks in reading order, their
// lines top down and the words along each line. Boxes are in page space
// (y as the glyphs have it); a line's `text` and a block's `text` are what
// read_placed_glyphs writes for them.
struct ReadWord {
  std::string text;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double size = 0;
  // The index in the glyph list of the word's first glyph, and the
  // indices of all the glyphs its text is made of, in order (a glyph drawn
  // again at its own place is left out).
  std::size_t first_glyph = 0;
  std::vector<std::size_t> glyphs;
  // Whether the line's text has a blank before the word.
  bool space_before = false;
};
struct ReadLine {
  std::vector<ReadWord> words;
  std::string text;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // The start of the baseline, and the unit vector along it.
  double origin_x = 0, origin_y = 0;
  double dir_x = 1, dir_y = 0;
  double size = 0;
  // The line ends in a word broken by a hyphen that goes on at the start
  // of the next line of its block.
  bool continues = false;
};
struct ReadBlock {
  std::vector<ReadLine> lines;
  std::string text;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double size = 0;
};
std::vector<ReadBlock> read_placed_blocks(const std::vector<PlacedGlyph>& glyphs);

}  // namespace parvela::engine
