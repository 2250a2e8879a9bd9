// The text of a page as the exports lay it out: the glyphs plain text reads
// (the same placement and the same reading: blocks in reading order, lines
// within them), with each glyph's font, size, style, colour and link. The
// lines of a block are joined into paragraphs by their leading, indentation
// and width, and the glyphs of a line into runs of one style, so an export
// writes whole words and paragraphs, never a box per glyph. Hyphens at line
// ends stay as the page has them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
// not yet decrypted; damaged content gives fewer glyphs.
Result<StyledGlyphs> page_styled_glyphs(const Document& document, std::size_t page_index);

// The paragraphs of the glyphs whose indices `subset` lists (all of them
// when null), in reading order.
std::vector<FlowParagraph> flow_paragraphs(const StyledGlyphs& glyphs, const std::vector<std::size_t>* subset = nullptr);

// The paragraphs of a page in reading order; the errors of
// page_styled_glyphs.
Result<std::vector<FlowParagraph>> page_text_flow(const Document& document, std::size_t page_index);

// The runs of a paragraph as one flowing text: lines joined by a blank, or
// by nothing after a hyphen that breaks a word; runs of one style merged.
std::vector<FlowRun> paragraph_runs(const FlowParagraph& paragraph);
// Appends `runs` to `into`, each joining the run before it when the two
// share a style.
void append_runs(std::vector<FlowRun>& into, const std::vector<FlowRun>& runs);
// The plain text of runs.
std::string runs_text(const std::vector<FlowRun>& runs);

}  // namespace parvela::engine::convert
