// Glyph outlines for drawing text: each text item's glyphs looked up in the
// font program the document embeds, or in the drawing font that stands in
// for a font it does not embed, and kept per font so a page of text loads
// each glyph once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/content/graphics.h"

namespace parvela::engine {

class Context;
// The fonts loaded for drawing and their outlines: a part of the engine
// context. Safe to use from several threads.
class GlyphCache;

// Fonts whose glyphs are kept at once; past this the cache starts afresh,
// which also lets go of the records of documents no longer drawn.
inline constexpr std::size_t kMaxCachedFonts = 96;
// Outlines kept per font.
inline constexpr std::size_t kMaxCachedGlyphs = 8192;

// An outline in text space (one em is one unit), shared and immutable.
using SharedGlyphPath = std::shared_ptr<const Path>;

// The glyph cache of `context`, made on first use. Finding it takes the
// context's lock: whatever draws many text items looks it up once and
// keeps it (the renderer's paint context does, per page).
GlyphCache& glyph_cache(Context& context);

// One outline per entry of the item's lists: null for entries that draw
// nothing (the second and later characters of one code, a glyph the font
// lacks, a blank). Safe to call from several threads.
std::vector<SharedGlyphPath> glyph_outlines(GlyphCache& cache, const ContentItem::Text& item);

// The name of the face the item's glyphs come from: "embedded" for the
// document's own program, else the drawing font's name. For tests and logs.
std::string glyph_source_name(GlyphCache& cache, const ContentItem::Text& item);

}  // namespace parvela::engine
