#include "engine/fonts/font_subset.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/syntax/byte_reader.h"
#include "engine/fonts/truetype.h"
#include "tests/engine/fonts/tiny_truetype.h"

namespace parvela::engine {
namespace {

using test::tiny_truetype;
using test::TinyFontSpec;

TrueTypeFont parse(const Bytes& bytes) {
  auto font = parse_truetype(bytes);
  EXPECT_TRUE(font.has_value());
  return font ? *font : TrueTypeFont{};
}

std::uint16_t u16(ByteSpan b, std::size_t at) { return read_u16_at(b, at).value_or(0xDEAD); }

// xMax of a simple glyph of the tiny font names its source id.
std::uint16_t source_id_of(const TrueTypeFont& font, std::uint16_t gid) {
  const auto glyph = font.glyph_range(gid);
  if (!glyph || glyph->empty()) return 0xFFFF;
  return static_cast<std::uint16_t>(u16(*glyph, 6) - 100);
}

std::string tag_list(ByteSpan font) {
  std::string out;
  for (std::size_t i = 0; i < u16(font, 4); ++i) {
    out.append(reinterpret_cast<const char*>(font.data()) + 12 + 16 * i, 4);
    out += ',';
  }
  return out;
}

TEST(FontSubset, RenumberedSubsetAddsAndRewritesCompositeComponents) {
  const TrueTypeFont font = parse(tiny_truetype());
  auto subset = subset_truetype_renumbered(font, U"\u00C1BB");
  ASSERT_TRUE(subset.has_value()) << subset.error().display();
  // Á is glyph 3, a composite of 1 and the unmapped accent 5; B is 2.
  const std::map<std::uint16_t, std::uint16_t> want{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 4}};
  EXPECT_EQ(subset->gid_map, want);

  const TrueTypeFont out = parse(subset->bytes);
  EXPECT_EQ(out.num_glyphs, 5);
  EXPECT_EQ(source_id_of(out, 4), 5);
  const auto composite = out.glyph_range(3);
  ASSERT_TRUE(composite && composite->size() >= 22);
  EXPECT_EQ(u16(*composite, 12), 1);  // first component
  EXPECT_EQ(u16(*composite, 18), 4);  // the accent, renumbered from 5
  EXPECT_EQ(out.widths, (std::vector<std::uint16_t>{500, 510, 520, 530, 550}));
  EXPECT_EQ(tag_list(subset->bytes), "OS/2,cvt ,fpgm,glyf,head,hhea,hmtx,loca,maxp,name,post,");

  auto empty = subset_truetype_renumbered(font, U"xyz");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->gid_map, (std::map<std::uint16_t, std::uint16_t>{{0, 0}}));
}

TEST(FontSubset, IdKeepingSubsetFillsGapsWithEmptyGlyphs) {
  // One long metric: later glyphs take its advance and keep their own side
  // bearing. The source has short loca offsets; the subset long ones.
  const TrueTypeFont font = parse(tiny_truetype({.short_loca = true, .metric_count = 1}));
  const std::uint16_t list[] = {9};
  auto bytes = subset_truetype(font, list);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
  const TrueTypeFont out = parse(*bytes);
  ASSERT_EQ(out.num_glyphs, 10);
  // The cmap reaches 1, 2 and 3; 3 brings its accent 5; 4 and 6..8 are gaps,
  // 9 lies beyond the source.
  for (std::uint16_t g : {0, 1, 2, 5}) EXPECT_EQ(source_id_of(out, g), g) << g;
  for (std::uint16_t g : {4, 6, 7, 8, 9}) EXPECT_TRUE(out.glyph_range(g)->empty()) << g;
  EXPECT_EQ(out.widths, (std::vector<std::uint16_t>{500, 500, 500, 500, 0, 500, 0, 0, 0, 0}));
  const auto hmtx = out.table("hmtx");
  ASSERT_TRUE(hmtx && hmtx->size() == 40);
  EXPECT_EQ(u16(*hmtx, 4 * 5 + 2), 5);  // glyph 5's own side bearing

  const auto head = out.table("head");
  const auto loca = out.table("loca");
  ASSERT_TRUE(head && loca);
  EXPECT_EQ(u16(*head, 50), 1);
  ASSERT_EQ(loca->size(), 11u * 4);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(read_u32_at(*loca, 4 * i).value_or(1) % 4, 0u);
}

TEST(FontSubset, RefusesFontsWithoutTrueTypeOutlines) {
  const TrueTypeFont cff = parse(tiny_truetype({.cff = true}));
  const std::uint16_t list[] = {1};
  for (const auto& error : {subset_truetype(cff, list).error(), subset_truetype_renumbered(cff, U"A").error(),
                            check_embeddable(cff).error()}) {
    EXPECT_NE(error.display().find("CFF"), std::string::npos) << error.display();
  }
}

TEST(FontSubset, RestrictedLicenceIsNotEmbeddable) {
  struct Case {
    std::uint16_t fs_type;
    bool embeddable;
  };
  // Installable, restricted, restricted overridden by "preview and print"
  // and by "editable".
  constexpr Case kCases[] = {{0x0000, true}, {0x0002, false}, {0x0006, true}, {0x000A, true}, {0x0202, false}};
  for (const auto& [fs_type, embeddable] : kCases) {
    SCOPED_TRACE(fs_type);
    const auto result = check_embeddable(parse(tiny_truetype({.fs_type = fs_type})));
    EXPECT_EQ(result.has_value(), embeddable);
    if (!result) {
      EXPECT_NE(result.error().display().find("restricted"), std::string::npos);
    }
  }
}

TEST(FontSubset, WriteSfntLaysOutDirectoryAndChecksums) {
  std::vector<SfntTable> tables;
  for (std::string_view tag : {"head", "glyf", "fpgm", "cvt ", "OS/2", "maxp", "hhea", "loca", "name"}) {
    tables.push_back(test::tiny_table(tag, tag == "head" ? Bytes(54, 7) : Bytes{1, 2, 3, 4, 5}));
  }
  const Bytes out = write_sfnt(tables);
  EXPECT_EQ(u16(out, 4), 9);
  EXPECT_EQ(u16(out, 6), 128);
  EXPECT_EQ(u16(out, 8), 3);
  EXPECT_EQ(u16(out, 10), 16);
  EXPECT_EQ(tag_list(out), "OS/2,cvt ,fpgm,glyf,head,hhea,loca,maxp,name,");
  // 0x01020304 + 0x05000000; glyf is the second table laid out, after the
  // 56 padded bytes of head.
  const std::size_t glyf_record = 12 + 16 * 3;
  EXPECT_EQ(read_u32_at(out, glyf_record + 4), 0x06020304u);
  EXPECT_EQ(read_u32_at(out, glyf_record + 8), 12u + 16 * 9 + 56);
  EXPECT_EQ(read_u32_at(out, glyf_record + 12), 5u);
  EXPECT_EQ(out.size(), 12u + 16 * 9 + 56 + 8 * 8);
  // head's checkSumAdjustment makes the whole file sum to the magic number.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < out.size(); i += 4) sum += read_u32_at(out, i).value_or(0);
  EXPECT_EQ(sum, 0xB1B0AFBAu);
}

TEST(FontSubset, DamagedFontsNeverReadOutOfBounds) {
  // Every byte of the font overwritten in turn: tables, loca offsets and
  // component records then point anywhere.
  const Bytes good = tiny_truetype({.short_loca = false, .metric_count = 2});
  const std::uint16_t list[] = {3, 7, 300};
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (std::uint8_t value : {0x00, 0x7F, 0xFF}) {
      Bytes bad = good;
      bad[at] = value;
      auto font = parse_truetype(bad);
      if (!font) continue;
      if (auto subset = subset_truetype(*font, list)) {
        EXPECT_TRUE(parse_truetype(*subset).has_value());
      }
      (void)subset_truetype_renumbered(*font, U"AB\u00C1");
    }
  }
}

}  // namespace
}  // namespace parvela::engine
