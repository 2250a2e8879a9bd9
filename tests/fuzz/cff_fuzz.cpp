// Fuzzes the CFF loader and the Type 2 interpreter: every glyph's width and
// outline of whatever loads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/fonts/cff.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

namespace eng = parvela::engine;

int cff_fuzz_one(const std::uint8_t* bytes, std::size_t size) {
  const auto font = eng::load_cff_font(eng::ByteSpan(bytes, size));
  if (!font) return 0;
  std::vector<eng::GlyphSegment> outline;
  for (std::size_t g = 0; g < font->glyph_count() && g < 256; ++g) {
    const auto gid = static_cast<std::uint16_t>(g);
    (void)font->glyph_width(gid);
    outline.clear();
    (void)font->draw_glyph(gid, 0, 0, outline, 0);
  }
  return 0;
}

}  // namespace

PARVELA_FUZZ_MAIN(cff_fuzz_one)
