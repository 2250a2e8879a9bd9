// Drawing text items: glyph outlines placed by the text and graphics state
// and painted in the item's render mode (fill, stroke, both, invisible, or
// any of those adding to the text clip), and Type 3 glyphs drawn by running
// their glyph procedures.
#pragma once

#include <cstdint>

#include "engine/render/canvas.h"
#include "engine/content/graphics.h"

namespace parvela::engine {

struct PaintContext;

// Type 3 glyphs that show text in Type 3 fonts nest at most this deep.
inline constexpr std::uint32_t kMaxType3Depth = 4;

// Never fails: glyphs that cannot be found or drawn are left out.
void paint_text_item(Canvas& canvas, const ContentItem::Text& item, const PaintContext& context);

// The placement of the glyph of `code` whose pen position is `pen` (text
// space, along the writing direction): one em of glyph space to user space.
Matrix glyph_matrix(const ContentItem::Text& item, double pen, std::uint32_t code);

}  // namespace parvela::engine
