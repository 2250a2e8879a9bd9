// The text of a page as the page text reads it (words, lines by baseline,
// blocks in reading order), with the font, size, style and colour each
// piece is drawn in: what the HTML, presentation, RTF, spreadsheet and OFD
// writers lay out. Coordinates are default user space, y upwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/convert/text_runs.h"
#include "engine/syntax/error.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::convert {

// Words of one line in one font, size, style and colour; `text` holds the
// blanks between them (and the one before it, if the line has one there).
struct PageRun {
  std::string text;
  // Where its first word starts and its last one ends along the line's
  // x (lines of a page's text).
  double x0 = 0, x1 = 0;
  std::string font_family;
  double size = 0;
  bool bold = false;
  bool italic = false;
  std::array<std::uint8_t, 3> color{};
};

struct PageLine {
  std::vector<PageRun> runs;
  std::string text;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Where the baseline starts, and whether it runs left to right.
  double origin_x = 0, origin_y = 0;
  bool horizontal = true;
  double size = 0;
  // Ends in a word broken by a hyphen that goes on at the next line.
  bool continues = false;
};

struct PageBlock {
  std::vector<PageLine> lines;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double size = 0;
};

// The blocks of page `index` in reading order. PageIndex past the last
// page, NotDecrypted for a document not yet decrypted, ObjectNotFound
// when the page object is missing; damaged content
// gives less text, never an error.
Result<std::vector<PageBlock>> page_layout(const Document& document, std::size_t index);

// The runs of a block as one paragraph: lines joined by a blank, a word a
// hyphen broke across two lines joined again; runs of one style that
// meet are merged.
std::vector<PageRun> paragraph_runs(const PageBlock& block);

// The run's text and style as a text run (no position or advances).
TextRun as_text_run(const PageRun& run);

}  // namespace parvela::engine::convert
