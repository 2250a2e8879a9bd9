// Text showing: the bytes of a shown string become character codes, Unicode
// text, glyph ids and advances through the font's record, and one Text item
// that carries them with the state that paints them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/content/font_info.h"
#include "engine/fonts/glyphmap.h"
#include "engine/content/graphics.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

struct InterpreterContext;

// Code and glyph id of the second and later characters of a code that
// stands for several, and the glyph id of a code without a glyph.
inline constexpr std::uint32_t kNoCode = 0xFFFFFFFF;

// One entry per Unicode character in each list.
struct DecodedRun {
  std::string text;  // UTF-8
  std::vector<double> advances;  // text-space units, before the text matrix
  std::vector<std::uint32_t> codes;
  std::vector<std::uint32_t> glyph_ids;
};

DecodedRun decode_shown_text(const FontInfo& font, const TextState& text, ByteSpan bytes);

// The characters one code stands for: its non-empty ToUnicode text, else the
// font's own mapping, else U+FFFD; a lone presentation-form ligature becomes
// its letters.
std::u32string code_characters(const FontInfo& font, std::uint32_t code);

// Appends one Text item, or nothing when a painted mode would be invisible;
// clipping modes set the context's text-clip flag.
void push_text_item(InterpreterContext& context, std::vector<ContentItem>& items, DecodedRun run,
                    const GraphicsState& graphics, const TextState& text, const FontInfo& font);

// Groups of `width` bytes read big-endian; a last shorter group is read the
// same way with its own length.
std::vector<SplitCode> split_fixed_width_codes(ByteSpan bytes, std::uint8_t width);

// The standard font that stands in for a Type 3 font of this style.
std::string type3_substitute_font(const FontInfo& font);

}  // namespace parvela::engine
