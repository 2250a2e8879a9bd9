// The text of a page as the exports lay it out: the glyphs plain text reads
// (the same placement and the same reading: blocks in reading order, lines
// within them, words), with each glyph's font, size, style, colour and
// link. Two shapes of it: the paragraphs of a page (the lines of a block
// joined by their leading, indentation and width, hyphens at line ends as
// the page has them) for the flowing documents, and the blocks as the
// reading has them, each line's runs with their places along it, for the
// writers that place text where the page has it. Either way an export
// writes whole words and runs, never a box per glyph.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/convert/layout/text_runs.h"
#include "engine/syntax/error.h"
#include "engine/text/text_reading.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::convert {

// How a stretch of text looks.
struct FlowStyle {
  std::string font_family;
  std::optional<std::string> uri;
  // Points in page space, rounded to half points.
  double font_size = 0;
  bool bold = false;
  bool italic = false;
  std::array<std::uint8_t, 3> color{};
  bool operator==(const FlowStyle&) const = default;
};

// Text of one style within a line; the blank between two words belongs to
// the run before it.
struct FlowRun {
  std::string text;
  FlowStyle style;
};

// Positions are page space, y upwards; a box is (left, bottom, right, top).
struct FlowBox {
  double left = 0, bottom = 0, right = 0, top = 0;
};

struct FlowLine {
  std::vector<FlowRun> runs;
  FlowBox box;
  // Origin of the line's first glyph, and the direction its text runs in,
  // degrees anticlockwise from page x.
  double x = 0, y = 0;
  double angle = 0;
  // How far the line reaches from its origin along its direction.
  double length = 0;
  // The largest glyph size.
  double size = 0;
  // The line ends in a word the page breaks with a hyphen.
  bool hyphenated = false;
};

struct FlowParagraph {
  std::vector<FlowLine> lines;
  FlowBox box;
  // The size most of the paragraph's text has.
  double size = 0;
  // The reading block it comes from, counted in reading order.
  std::size_t block = 0;
};

// A page's glyphs with their styles: `style_of[i]` indexes `styles` for
// glyph i.
struct StyledGlyphs {
  std::vector<PlacedGlyph> glyphs;
  std::vector<std::uint32_t> style_of;
  std::vector<FlowStyle> styles;
};

// The glyphs of page `page_index` (its content and what its annotations
// show, as plain text reads them). PageIndex past the last page,
// ObjectNotFound for a missing page object, NotDecrypted for a document
// not yet decrypted; damaged content gives fewer glyphs. `fonts` as for
// page_content_items.
Result<StyledGlyphs> page_styled_glyphs(const Document& document, std::size_t page_index,
                                        const std::shared_ptr<FontObjectCache>& fonts = nullptr);

// The paragraphs of the glyphs whose indices `subset` lists (all of them
// when null), in reading order.
std::vector<FlowParagraph> flow_paragraphs(const StyledGlyphs& glyphs, const std::vector<std::size_t>* subset = nullptr);

// The paragraphs of a page in reading order; the errors of
// page_styled_glyphs.
Result<std::vector<FlowParagraph>> page_text_flow(const Document& document, std::size_t page_index);

// The runs of a paragraph as one flowing text: lines joined by a blank, or
// by nothing after a hyphen that breaks a word; runs of one style merged.
// `drop_hyphens` leaves out those hyphens too, as plain text reads the
// word: for a text whose reader breaks its lines anew.
std::vector<FlowRun> paragraph_runs(const FlowParagraph& paragraph, bool drop_hyphens = false);
// Appends `runs` to `into`, each joining the run before it when the two
// share a style.
void append_runs(std::vector<FlowRun>& into, const std::vector<FlowRun>& runs);
// The plain text of runs.
std::string runs_text(const std::vector<FlowRun>& runs);

// The blocks of a page as the reading has them, for the writers that place
// each line where the page has it. Coordinates are default user space, y
// upwards.

// Words of one line in one font, size, style and colour; `text` holds the
// blanks between them (and the one before it, if the line has one there).
struct PageRun {
  std::string text;
  // Where its first word starts and its last one ends along the line's
  // x (lines of a page's text).
  double x0 = 0, x1 = 0;
  std::string font_family;
  // The largest glyph size of its first word.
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

// The blocks of page `index` in reading order; the errors of
// page_styled_glyphs.
Result<std::vector<PageBlock>> page_layout(const Document& document, std::size_t index,
                                           const std::shared_ptr<FontObjectCache>& fonts = nullptr);

// The runs of a block as one paragraph: lines joined by a blank, a word a
// hyphen broke across two lines joined again with its hyphen; runs of one
// style that meet are merged.
std::vector<PageRun> paragraph_runs(const PageBlock& block);

// The run's text and style as a text run (no position or advances).
TextRun as_text_run(const PageRun& run);

}  // namespace parvela::engine::convert
