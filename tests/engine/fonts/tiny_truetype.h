// A six-glyph TrueType font for the subsetting and embedding tests:
//   0 .notdef, 1 'A', 2 'B', 3 'Á' (a composite of glyphs 1 and 5),
//   4 an unmapped glyph, 5 the accent (in no cmap).
// Glyph g is a simple glyph whose xMax is 100 + g, so tests can tell glyphs
// apart by their bytes; its advance is 500 + 10 g and its left side bearing
// g (as far as numberOfHMetrics lets the font say so).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/fonts/font_subset.h"
#include "engine/syntax/object.h"

namespace parvela::test {

struct TinyFontSpec {
  bool short_loca = true;
  std::uint16_t metric_count = 6;  // numberOfHMetrics
  std::uint16_t fs_type = 0;
  bool cff = false;  // an 'OTTO' font: CFF table, no glyf or loca
};

inline void tiny_put16(engine::Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void tiny_put32(engine::Bytes& b, std::uint32_t v) {
  tiny_put16(b, v >> 16);
  tiny_put16(b, v & 0xFFFF);
}

inline engine::Bytes tiny_simple_glyph(std::uint16_t g) {
  engine::Bytes b;
  tiny_put16(b, 1);  // one contour
  for (std::uint32_t v : {0u, 0u, 100u + g, 10u}) tiny_put16(b, v);
  tiny_put16(b, 0);  // endPts[0]
  tiny_put16(b, 0);  // no instructions
  for (std::uint8_t v : {0x37, 5, 5}) b.push_back(v);
  return b;
}

inline engine::Bytes tiny_composite_glyph(std::uint16_t first, std::uint16_t second) {
  engine::Bytes b;
  tiny_put16(b, 0xFFFF);  // -1: composite
  for (std::uint32_t v : {0u, 0u, 200u, 10u}) tiny_put16(b, v);
  tiny_put16(b, 0x0022);  // more components, args are xy (bytes)
  tiny_put16(b, first);
  b.push_back(0);
  b.push_back(0);
  tiny_put16(b, 0x0002);
  tiny_put16(b, second);
  b.push_back(0);
  b.push_back(0);
  return b;
}

inline engine::SfntTable tiny_table(std::string_view tag, engine::Bytes bytes) {
  engine::SfntTable t;
  for (std::size_t i = 0; i < 4; ++i) t.tag[i] = static_cast<std::uint8_t>(tag[i]);
  t.bytes = std::move(bytes);
  return t;
}

inline engine::Bytes tiny_truetype(const TinyFontSpec& spec = {}) {
  using engine::Bytes;
  constexpr std::uint16_t kGlyphs = 6;
  Bytes glyf;
  Bytes loca;
  for (std::uint16_t g = 0; g < kGlyphs; ++g) {
    if (spec.short_loca) {
      tiny_put16(loca, static_cast<std::uint32_t>(glyf.size() / 2));
    } else {
      tiny_put32(loca, static_cast<std::uint32_t>(glyf.size()));
    }
    const Bytes glyph = g == 3 ? tiny_composite_glyph(1, 5) : tiny_simple_glyph(g);
    glyf.insert(glyf.end(), glyph.begin(), glyph.end());
    if (glyf.size() % 2 != 0) glyf.push_back(0);
  }
  if (spec.short_loca) {
    tiny_put16(loca, static_cast<std::uint32_t>(glyf.size() / 2));
  } else {
    tiny_put32(loca, static_cast<std::uint32_t>(glyf.size()));
  }

  Bytes head;
  tiny_put32(head, 0x00010000);
  tiny_put32(head, 0x00010000);
  tiny_put32(head, 0x12345678);  // checkSumAdjustment, stale on purpose
  tiny_put32(head, 0x5F0F3CF5);
  tiny_put16(head, 0);
  tiny_put16(head, 1000);  // unitsPerEm
  head.resize(50, 0);
  tiny_put16(head, spec.short_loca ? 0 : 1);
  tiny_put16(head, 0);

  Bytes hhea;
  tiny_put32(hhea, 0x00010000);
  tiny_put16(hhea, 800);
  tiny_put16(hhea, static_cast<std::uint16_t>(-200));
  hhea.resize(34, 0);
  tiny_put16(hhea, spec.metric_count);

  Bytes maxp;
  tiny_put32(maxp, 0x00010000);
  tiny_put16(maxp, kGlyphs);
  maxp.resize(32, 0);

  Bytes hmtx;
  for (std::uint16_t g = 0; g < kGlyphs; ++g) {
    if (g < spec.metric_count) tiny_put16(hmtx, 500 + 10 * g);
    tiny_put16(hmtx, g);
  }

  // Format 12 under platform 0: 'A' -> 1, 'B' -> 2, U+00C1 -> 3.
  Bytes cmap;
  tiny_put16(cmap, 0);
  tiny_put16(cmap, 1);
  tiny_put16(cmap, 0);
  tiny_put16(cmap, 4);
  tiny_put32(cmap, 12);
  tiny_put16(cmap, 12);
  tiny_put16(cmap, 0);
  tiny_put32(cmap, 16 + 12 * 2);
  tiny_put32(cmap, 0);
  tiny_put32(cmap, 2);
  for (std::uint32_t v : {0x41u, 0x42u, 1u, 0xC1u, 0xC1u, 3u}) tiny_put32(cmap, v);

  Bytes os2(78, 0);
  os2[8] = static_cast<std::uint8_t>(spec.fs_type >> 8);
  os2[9] = static_cast<std::uint8_t>(spec.fs_type);

  Bytes name;
  const std::string_view family = "TinySans";
  for (std::uint32_t v : {0u, 1u, 18u, 1u, 0u, 0u, 4u}) tiny_put16(name, v);
  tiny_put16(name, static_cast<std::uint32_t>(family.size()));
  tiny_put16(name, 0);
  name.insert(name.end(), family.begin(), family.end());

  Bytes post;
  tiny_put32(post, 0x00030000);
  post.resize(32, 0);

  std::vector<engine::SfntTable> tables;
  tables.push_back(tiny_table("head", head));
  tables.push_back(tiny_table("hhea", hhea));
  tables.push_back(tiny_table("maxp", maxp));
  tables.push_back(tiny_table("hmtx", hmtx));
  if (spec.cff) {
    tables.push_back(tiny_table("CFF ", Bytes{1, 0, 4, 1}));
  } else {
    tables.push_back(tiny_table("loca", loca));
    tables.push_back(tiny_table("glyf", glyf));
  }
  tables.push_back(tiny_table("cmap", cmap));
  tables.push_back(tiny_table("OS/2", os2));
  tables.push_back(tiny_table("name", name));
  tables.push_back(tiny_table("post", post));
  tables.push_back(tiny_table("cvt ", Bytes{0, 1, 0, 2}));
  tables.push_back(tiny_table("fpgm", Bytes{0xB0, 0}));
  tables.push_back(tiny_table("prep", Bytes{0xB0, 1}));
  tables.push_back(tiny_table("kern", Bytes(8, 0)));
  Bytes font = engine::write_sfnt(tables);
  if (spec.cff) {
    font[0] = 'O';
    font[1] = 'T';
    font[2] = 'T';
    font[3] = 'O';
  }
  return font;
}

}  // namespace parvela::test
