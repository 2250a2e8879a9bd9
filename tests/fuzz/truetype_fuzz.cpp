// Fuzzes the TrueType reader: the full parse, every glyph range, and the
// free functions that read the same bytes on their own. The width shortcut
// must agree with the parsed record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/fonts/truetype.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

namespace eng = parvela::engine;

int truetype_fuzz_one(const std::uint8_t* bytes, std::size_t size) {
  const eng::ByteSpan data(bytes, size);
  if (auto font = eng::parse_truetype(data)) {
    for (std::uint32_t g = 0; g < font->num_glyphs && g < 512; ++g) {
      const auto gid = static_cast<std::uint16_t>(g);
      (void)font->glyph_range(gid);
      if (eng::truetype_glyph_width_1000(data, gid) != font->glyph_width_1000(gid)) std::abort();
    }
    (void)font->cmap_glyph_set();
    const std::uint16_t some[] = {0, 1, 2, 3};
    (void)font->same_glyphs(*font, some);
  }
  (void)eng::truetype_cmap_tables(data);
  (void)eng::truetype_glyph_names(data);
  (void)eng::truetype_glyph_count(data);
  return 0;
}

}  // namespace

PARVELA_FUZZ_MAIN(truetype_fuzz_one)
