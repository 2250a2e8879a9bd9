// The plain text of a page, without positions, as a reader sees it: the
// glyphs the content interpreter places (the same decoding and positions as
// the positioned spans of page_spans.h) read into words, lines and blocks
// in reading order (text_reading.h). Export, comparison, the AI functions
// and the scanned-page test read page text this way; search and redaction
// find their matches in it, with the glyph of every byte for their boxes.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/content/graphics.h"
#include "engine/syntax/error.h"
#include "engine/text/page_spans.h"
#include "engine/text/text_reading.h"

namespace parvela::engine {

class Document;

// The text of page `index`: PageIndex past the last page; a page object
// that is missing reads as empty text. Damaged content, fonts or resources
// give less text, never an error.
// `fonts`, when given, is shared with the other pages of the read.
Result<std::string> page_text(const Document& document, std::size_t index, const SharedFontObjects& fonts = nullptr);
// The same, but a missing page object is ObjectNotFound.
Result<std::string> page_text_for_export(const Document& document, std::size_t index,
                                         const SharedFontObjects& fonts = nullptr);

// The glyphs the page text is read from, in drawing order. `on_string`,
// when given, meets each shown string with the number of glyphs placed
// before its own. PageIndex past the last page; damaged content gives
// fewer glyphs.
using ShownStringVisitor = std::function<void(const ContentItem::Text&, std::size_t first_glyph)>;
Result<std::vector<PlacedGlyph>> page_placed_glyphs(const Document& document, std::size_t index,
                                                    const ShownStringVisitor& on_string = {},
                                                    const SharedFontObjects& fonts = nullptr);

// Which shown strings a page reading takes.
enum class PageReach {
  // Those that meet the media box: the plain text of the page.
  MediaBox,
  // Every string the page's content and its annotations' appearances show,
  // wherever it lies: what a redaction of a text must find.
  Everything,
};

// The text of a page with the glyph each byte comes from: the glyphs in
// drawing order (with PageReach::MediaBox those of page_placed_glyphs,
// placed by the same walk), each with its box in page space (x1 y1 x2 y2) along its
// advance and across from below the baseline to above it, as the
// redaction rewriter measures a glyph. With PageReach::MediaBox the text
// is page_text's.
struct PageReading {
  TracedText text;  // glyph indexes into `glyphs` and `boxes`
  std::vector<PlacedGlyph> glyphs;
  std::vector<std::array<double, 4>> boxes;
};
// PageIndex past the last page; a missing page object reads as no text.
// `fonts` as for page_text.
Result<PageReading> read_page(const Document& document, std::size_t index, PageReach reach,
                              const SharedFontObjects& fonts = nullptr);
// The same into `reading`, whose arrays keep their room: a loop over the
// pages reuses one instead of allocating them again for every page. On an
// error `reading` holds no text.
Result<void> read_page_into(const Document& document, std::size_t index, PageReach reach, PageReading& reading,
                            const SharedFontObjects& fonts = nullptr);

// A page that is an image with (almost) no text: an image XObject of the
// page's resources with more samples than twice the page's area in points,
// and at most 20 bytes of text. PageIndex past the last page.
Result<bool> is_scanned_page(const Document& document, std::size_t index, const SharedFontObjects& fonts = nullptr);

}  // namespace parvela::engine
