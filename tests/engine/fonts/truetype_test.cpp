/*
 * Builds tiny TrueType files byte by byte and checks what the parser makes of them: missing
 * tables, character maps, names, widths and outline ranges. The builders produce table bodies,
 * make_sfnt wraps them into a file, and the tests pass that file to parse_truetype or to the
 * truetype_ functions that take raw bytes. The base tables keep a fixed order, because tests
 * replace them by index and append others behind them. Tests on installed fonts skip themselves
 * when their fonts or tools are absent. The fuzz source is included for its entry point, which the
 * last test uses to replay stored inputs.
 */
#include "engine/fonts/truetype.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

#define PARVELA_FUZZ_NO_MAIN
#include "tests/fuzz/truetype_fuzz.cpp"

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;

// Font fields are big-endian, so the high byte goes first. Bits above the low 16 are dropped,
// which lets callers pass wider integers without a cast.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
// Two big-endian halves, high half first: 0x1F600 is stored as 00 01 F6 00.
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
Bytes u16s(std::initializer_list<std::uint32_t> values) {
  Bytes b;
  for (auto v : values) put16(b, v);
  return b;
}

// A minimal sfnt: the tables in the order given, each 4-byte aligned.
Bytes make_sfnt(const std::vector<std::pair<std::string, Bytes>>& tables, std::string_view version = {"\0\1\0\0", 4}) {
  // The default version contains NUL bytes, so it is given with an explicit length; as a plain
  // literal it would end before its first byte.
  Bytes out(version.begin(), version.end());
  put16(out, static_cast<std::uint32_t>(tables.size()));
  // The three search hints of the header stay zero, so these files parse only if the reader finds
  // tables without them.
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  // Table data begins after the 12-byte header and a 16-byte record per table, which for the four
  // base tables is 12 + 64 = 76.
  std::size_t offset = 12 + 16 * tables.size();
  for (const auto& [tag, body] : tables) {
    // A record is tag, checksum, offset and length. The tag is copied as it stands, so it must be
    // exactly four characters or the following fields shift. The checksum is left at zero.
    out.insert(out.end(), tag.begin(), tag.end());
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(offset));
    put32(out, static_cast<std::uint32_t>(body.size()));
    // This rounding has to match the padding loop below: a 54-byte head occupies (54 + 3) & ~3 =
    // 56 bytes. If the two differed, the offsets of later tables would point at the wrong bytes.
    offset += (body.size() + 3) & ~std::size_t{3};
  }
  // Padding by the size of the whole file is enough to align each body, since the header and
  // records together already take a multiple of four bytes.
  for (const auto& [tag, body] : tables) {
    out.insert(out.end(), body.begin(), body.end());
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

// Fills in just the units per em at bytes 18-19 and the low byte of the loca format at byte 51; 0
// there means loca stores halved 16-bit offsets.
Bytes head_table(std::uint16_t units_per_em, std::uint16_t loca_format = 0) {
  Bytes b(54, 0);
  b[18] = static_cast<std::uint8_t>(units_per_em >> 8);
  b[19] = static_cast<std::uint8_t>(units_per_em);
  b[51] = static_cast<std::uint8_t>(loca_format);
  return b;
}
// Ascent sits at bytes 4-5, descent at 6-7 and the number of hmtx metrics at 34-35. Negative
// values are stored in two's complement, so -200 becomes FF 38.
Bytes hhea_table(std::int16_t ascent, std::int16_t descent, std::uint16_t metrics) {
  Bytes b(36, 0);
  b[4] = static_cast<std::uint8_t>(ascent >> 8);
  b[5] = static_cast<std::uint8_t>(ascent);
  b[6] = static_cast<std::uint8_t>(descent >> 8);
  b[7] = static_cast<std::uint8_t>(descent);
  b[34] = static_cast<std::uint8_t>(metrics >> 8);
  b[35] = static_cast<std::uint8_t>(metrics);
  return b;
}
// Version 0.5 of the table, six bytes long, whose last field is the glyph count.
Bytes maxp_table(std::uint16_t glyphs) { return u16s({0, 0x5000, glyphs}); }

// Base tables of a five-glyph font with advances 500 and 600.
std::vector<std::pair<std::string, Bytes>> base_tables(std::uint16_t units = 1000) {
  // Tests rely on these positions: 1 is hhea, 2 is maxp, 3 is hmtx, and the first appended table
  // is 4. hmtx holds two pairs of advance and side bearing for five glyphs, so glyphs 2 to 4 take
  // over the last advance, 600.
  return {{"head", head_table(units)},
          {"hhea", hhea_table(800, -200, 2)},
          {"maxp", maxp_table(5)},
          {"hmtx", u16s({500, 0, 600, 0})}};
}

// Each subtable is given as platform id, encoding id and body. The bodies follow the records in
// the same order and without padding.
Bytes cmap_with(const std::vector<std::tuple<std::uint16_t, std::uint16_t, Bytes>>& subtables) {
  Bytes b = u16s({0, static_cast<std::uint32_t>(subtables.size())});
  // Subtable offsets count from the start of the cmap table, not of the file. With two subtables
  // the first body is at 4 + 8 * 2 = 20.
  std::uint32_t offset = 4 + 8 * static_cast<std::uint32_t>(subtables.size());
  for (const auto& [p, e, body] : subtables) {
    put16(b, p);
    put16(b, e);
    put32(b, offset);
    offset += static_cast<std::uint32_t>(body.size());
  }
  for (const auto& [p, e, body] : subtables) b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Format 4 with the given segments (end, start, delta, rangeOffset) and a
// glyph array after them.
Bytes format4(const std::vector<std::array<std::uint16_t, 4>>& segs, const std::vector<std::uint16_t>& glyphs = {}) {
  const auto n = static_cast<std::uint32_t>(segs.size());
  // The third of the leading zeros' neighbours is twice the segment count, as the format demands.
  // Length, language and the search hints stay zero.
  Bytes b = u16s({4, 0, 0, 2 * n, 0, 0, 0});
  for (const auto& s : segs) put16(b, s[0]);
  // The format puts a reserved word between the end codes and the start codes; without it the
  // later arrays would be read one word off.
  put16(b, 0);
  for (const auto& s : segs) put16(b, s[1]);
  for (const auto& s : segs) put16(b, s[2]);
  // The glyph array must follow the range offsets directly, because a range offset is counted in
  // bytes from its own position. For a lone segment, an offset of 2 therefore reaches the first
  // glyph.
  for (const auto& s : segs) put16(b, s[3]);
  for (auto g : glyphs) put16(b, g);
  return b;
}

// A dense run: code first + i maps to glyphs[i]. The length field is left at zero.
Bytes format6(std::uint16_t first, const std::vector<std::uint16_t>& glyphs) {
  Bytes b = u16s({6, 0, 0, first, static_cast<std::uint32_t>(glyphs.size())});
  for (auto g : glyphs) put16(b, g);
  return b;
}

// A group is first code, last code and first glyph, 32 bits each; glyph ids rise along with the
// codes. The length field is left at zero.
Bytes format12(const std::vector<std::array<std::uint32_t, 3>>& groups) {
  Bytes b = u16s({12, 0});
  put32(b, 0);
  put32(b, 0);
  put32(b, static_cast<std::uint32_t>(groups.size()));
  for (const auto& g : groups) {
    put32(b, g[0]);
    put32(b, g[1]);
    put32(b, g[2]);
  }
  return b;
}

// Folds success and failure into one string, so that a single table of cases can cover both.
std::string error_of(const Bytes& b) {
  auto r = parse_truetype(b);
  return r ? std::string("ok") : r.error().message;
}

TEST(TrueType, HeaderAndRequiredTables) {
  // Shorter than the 12-byte header, so the length check has to answer before the known OTTO tag
  // can matter.
  Bytes otto_short = test::to_bytes("OTTO\0\0\0\0\0\0");
  Bytes ttcf = test::to_bytes("ttcf");
  // Grown beyond the header size so that the tag is what gets rejected, not the length.
  ttcf.resize(20, 0);
  // A head table that runs past the end counts as missing.
  auto tables = base_tables();
  // The first record starts at byte 12, with its offset at 20 and its length at 24. Setting byte
  // 24 to 0x7F turns the length 54 into 0x7F000036, far more than the file holds.
  Bytes cut = make_sfnt(tables);
  cut[12 + 12] = 0x7F;  // head offset high byte
  auto no_maxp = base_tables();
  no_maxp.erase(no_maxp.begin() + 2);
  // 20 tables claimed in a 200-byte file: only the records that fit are read.
  Bytes claimed = make_sfnt(base_tables());
  // Twenty records would need 12 + 16 * 20 = 332 bytes. In 200 bytes eleven fit, and those after
  // the fourth are read from table data, which must not disturb the four real ones.
  claimed[5] = 20;
  claimed.resize(200, 0);

  const std::pair<Bytes, std::string> cases[] = {
      {Bytes{}, "Font data too short"},
      {otto_short, "Font data too short"},
      {ttcf, "Not a TrueType/OpenType font"},
      {cut, "Missing 'head' table"},
      {make_sfnt({{"head", head_table(1000)}}), "Missing 'hhea' table"},
      {make_sfnt(no_maxp), "Missing 'maxp' table"},
      {claimed, "ok"},
      {make_sfnt(base_tables(), "OTTO"), "ok"},
  };
  for (const auto& [bytes, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(error_of(bytes), want);
  }

  // The "true" version is accepted, and the stored data begins with 00 01 00 00 in its place.
  // Without a name table the font is called "Unknown".
  const auto font = parse_truetype(make_sfnt(base_tables(), "true"));
  ASSERT_TRUE(font);
  EXPECT_EQ(Bytes(font->data.begin(), font->data.begin() + 4), (Bytes{0, 1, 0, 0}));
  EXPECT_EQ(font->tables.size(), 4u);
  EXPECT_EQ(font->name, "Unknown");
}

TEST(TrueType, MetricsAndWidths) {
  auto font = parse_truetype(make_sfnt(base_tables(2048)));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->units_per_em, 2048);
  EXPECT_EQ(font->ascent, 800);
  EXPECT_EQ(font->descent, -200);
  EXPECT_EQ(font->num_glyphs, 5);
  // Two metrics for five glyphs: the last advance fills the remaining three places.
  EXPECT_EQ(font->widths, (std::vector<std::uint16_t>{500, 600, 600, 600, 600}));

  // Short head and hhea: defaults; no hmtx: zero widths.
  auto font2 =
      parse_truetype(make_sfnt({{"head", Bytes(18, 0)}, {"hhea", u16s({0, 0, 123})}, {"maxp", maxp_table(5)}}));
  ASSERT_TRUE(font2);
  // An 18-byte head ends just before the units per em, so the default of 1000 applies. The
  // six-byte hhea still holds the ascent, 123, but not the descent, which becomes 0.
  EXPECT_EQ(font2->units_per_em, 1000);
  EXPECT_EQ(font2->ascent, 123);
  EXPECT_EQ(font2->descent, 0);
  EXPECT_EQ(font2->widths, std::vector<std::uint16_t>(5, 0));
}

TEST(TrueType, WidthInThousandths) {
  struct Case {
    std::uint16_t units;
    std::uint16_t advance;
    std::optional<std::uint16_t> want;
  };
  // In order: 1229 * 1000 / 2048 is about 600; 70000 is capped at 65535; zero units count as 1,
  // giving 3000; a zero advance yields no width; a tiny advance yields a width of 0, which is not
  // the same as none.
  const Case cases[] = {{2048, 1229, 600}, {1, 70, 65535}, {0, 3, 3000}, {1000, 0, std::nullopt}, {2048, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.advance);
    auto tables = base_tables(c.units);
    // Both metrics get the same advance, so glyph 3, which lies past them and repeats the last
    // one, sees the value under test.
    tables[3].second = u16s({c.advance, 0, c.advance, 0});
    const Bytes bytes = make_sfnt(tables);
    EXPECT_EQ(truetype_glyph_width_1000(bytes, 3), c.want);
    const auto font = parse_truetype(bytes);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->glyph_width_1000(3), c.want);
  }
  // Five glyphs are numbered 0 to 4, so 5 has no width.
  EXPECT_EQ(truetype_glyph_width_1000(make_sfnt(base_tables()), 5), std::nullopt);
  // A short hmtx repeats the last advance that could be read.
  auto tables = base_tables();
  // hhea promises five metrics, while hmtx has six bytes: one full pair and a second advance
  // without its side bearing. That advance still counts, and glyphs 2 to 4 repeat it.
  tables[1].second = hhea_table(0, 0, 5);
  tables[3].second = u16s({500, 0, 600});
  const Bytes bytes = make_sfnt(tables);
  const auto font = parse_truetype(bytes);
  ASSERT_TRUE(font);
  // The width read straight from the bytes and the one from the parsed font must agree for every
  // glyph, also on damaged tables.
  for (std::uint16_t g = 0; g < 5; ++g) EXPECT_EQ(truetype_glyph_width_1000(bytes, g), font->glyph_width_1000(g)) << g;
  EXPECT_EQ(font->widths, (std::vector<std::uint16_t>{500, 600, 600, 600, 600}));
}

// Records are platform, name id and raw string bytes. String offsets count from the end of the
// records, at 6 + 12 * n. The encoding is fixed at 1 and the language at 0.
Bytes name_table(const std::vector<std::tuple<std::uint16_t, std::uint16_t, Bytes>>& records) {
  Bytes strings;
  Bytes b = u16s({0, static_cast<std::uint32_t>(records.size()), 6 + 12 * static_cast<std::uint32_t>(records.size())});
  for (const auto& [platform, name_id, text] : records) {
    b.insert(b.end(), {0, static_cast<std::uint8_t>(platform), 0, 1, 0, 0});
    put16(b, name_id);
    put16(b, static_cast<std::uint32_t>(text.size()));
    put16(b, static_cast<std::uint32_t>(strings.size()));
    strings.insert(strings.end(), text.begin(), text.end());
  }
  b.insert(b.end(), strings.begin(), strings.end());
  return b;
}

TEST(TrueType, FontName) {
  // In UTF-16: W, the surrogate pair D83D DE00 for U+1F600, a lone high surrogate D800, and x. The
  // lone one must become U+FFFD without swallowing the x behind it.
  const Bytes utf16 = {0, 'W', 0xD8, 0x3D, 0xDE, 0x00, 0xD8, 0x00, 0, 'x'};
  struct Case {
    std::vector<std::tuple<std::uint16_t, std::uint16_t, Bytes>> records;
    std::string want;
  };
  // The full name (id 4) on platform 1 is taken although a platform 3 record follows, and its byte
  // E9 reads as U+00E9. The family name (id 1) serves when there is no full name; the style (id 2)
  // does not.
  const Case cases[] = {
      {{{1, 4, test::to_bytes("Mac\xE9")}, {3, 4, Bytes{0, 'W'}}}, "Mac\xC3\xA9"},
      {{{1, 1, test::to_bytes("Family")}}, "Family"},
      {{{1, 2, test::to_bytes("Style")}}, "Unknown"},
      {{{3, 4, utf16}}, "W\xF0\x9F\x98\x80\xEF\xBF\xBDx"},
  };
  for (const auto& c : cases) {
    auto tables = base_tables();
    tables.emplace_back("name", name_table(c.records));
    const auto font = parse_truetype(make_sfnt(tables));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->name, c.want);
  }
}

TEST(TrueType, UnicodeCmapChoiceAndFormats) {
  // The delta is -0x3F modulo 65536, or 0xFFC1, so 0x41 + 0xFFC1 wraps to glyph 2, and 0x42 and
  // 0x43 give 3 and 4. The second segment is the customary 0xFFFF terminator.
  const Bytes abc = format4({{0x43, 0x41, static_cast<std::uint16_t>(-0x3F + 0x10000), 0}, {0xFFFF, 0xFFFF, 1, 0}});
  // Maps 0x41 to glyph 4 where abc maps it to 2, so the result shows which subtable was chosen.
  const Bytes other = format6(0x41, {4});
  using Sub = std::tuple<std::uint16_t, std::uint16_t, Bytes>;
  struct Case {
    std::vector<Sub> subtables;
    std::map<std::uint32_t, std::uint16_t> want;
  };
  // The first two cases prefer (3,1) and (0,4) to (0,3). In the third, neither (3,10) nor (1,0) is
  // used, which leaves the map empty. In the last, codes 0x20 to 0x22 fetch glyphs 3, 0 and 9, and
  // with five glyphs just the 3 remains.
  const Case cases[] = {
      {{Sub{0, 3, other}, Sub{3, 1, abc}}, {{0x41, 2}, {0x42, 3}, {0x43, 4}}},
      {{Sub{0, 3, abc}, Sub{0, 4, other}}, {{0x41, 4}}},
      {{Sub{3, 10, abc}, Sub{1, 0, abc}}, {}},
      // A 0xFFFF start ends the reading even when segments follow.
      {{Sub{3, 1, format4({{0xFFFF, 0xFFFF, 1, 0}, {0x43, 0x41, 0xFFC0, 0}})}}, {}},
      // Range offsets into the glyph array; glyph 0 and out-of-range ids are skipped.
      {{Sub{3, 1, format4({{0x22, 0x20, 0, 2}}, {3, 0, 9})}}, {{0x20, 3}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto tables = base_tables();
    tables.emplace_back("cmap", cmap_with(cases[i].subtables));
    const Bytes bytes = make_sfnt(tables);
    const auto font = parse_truetype(bytes);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->cmap, cases[i].want);
  }
}

TEST(TrueType, Format12GroupsAndAllSubtables) {
  auto tables = base_tables();
  // Replaces the five-glyph maxp, since ids from 100 to 179 would otherwise be out of range.
  tables[2].second = maxp_table(1000);
  tables.emplace_back("cmap", cmap_with({{0, 4, format12({{0x1F600, 0x1F64F, 100}, {0x100000, 0x100000 + 200'000, 0}})},
                                         {3, 0, format6(0x20, {0, 0})},
                                         {1, 0, [] {
                                            Bytes b = u16s({0, 262, 0});
                                            // A format 0 table is a six-byte header and 256
                                            // one-byte glyph ids, 262 bytes in all; code 65 is at
                                            // 6 + 65.
                                            b.resize(262, 0);
                                            b[6 + 65] = 7;
                                            return b;
                                          }()}}));
  const Bytes bytes = make_sfnt(tables);
  const auto font = parse_truetype(bytes);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->gid_for_char(0x1F600), 100);
  // The group starts at glyph 100, so its last code gives 100 + 0x4F = 179.
  EXPECT_EQ(font->gid_for_char(0x1F64F), 179);
  // Only the first 65,536 codes of the long group; ids past the count are dropped.
  EXPECT_EQ(font->gid_for_char(0x100000), 0);
  // The count shows that the entry for glyph 0 is stored here, unlike in the format 4 case above.
  EXPECT_EQ(font->cmap.count(0x100000), 1u);
  EXPECT_EQ(font->cmap.count(0x100000 + 65'536), 0u);
  // The first group adds 0x1F64F - 0x1F600 + 1 = 80 entries. The second starts at glyph 0 and
  // keeps the ids below the glyph count, 0 to 999.
  EXPECT_EQ(font->cmap.size(), 80u + 1000u);

  const auto subs = truetype_cmap_tables(bytes);
  ASSERT_EQ(subs.size(), 2u);  // the format 6 table maps only to glyph 0
  EXPECT_EQ(subs[0].platform_id, 0);
  EXPECT_EQ(subs[1].platform_id, 1);
  EXPECT_EQ(subs[1].map, (std::map<std::uint32_t, std::uint16_t>{{65, 7}}));
  EXPECT_EQ(truetype_glyph_count(bytes), 1000);
  // Eleven bytes cannot hold the header, so the count is zero.
  EXPECT_EQ(truetype_glyph_count(Bytes(11, 0)), 0);
}

TEST(TrueType, GlyphRangesAndSameGlyphs) {
  auto tables = base_tables();
  // Short loca entries are halved, so these mean byte offsets 0, 4, 4, 8, 10, 10. Five glyphs need
  // six entries: glyph 0 has four bytes, glyphs 1 and 4 are empty, and glyph 3 starts at offset 8.
  tables.emplace_back("loca", u16s({0, 2, 2, 4, 5, 5}));
  tables.emplace_back("glyf", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const auto font = parse_truetype(make_sfnt(tables));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->glyph_range(0)->size(), 4u);
  EXPECT_TRUE(font->glyph_range(1)->empty());
  EXPECT_EQ((*font->glyph_range(3))[0], 9);
  // The sixth entry is just the end of glyph 4 and starts no glyph.
  EXPECT_FALSE(font->glyph_range(5));
  // An entry past glyf is not a glyph.
  tables[4].second = u16s({0, 2, 2, 4, 5, 50});
  const auto bad = parse_truetype(make_sfnt(tables));
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->glyph_range(4));

  const std::uint16_t used[] = {0, 2};
  EXPECT_TRUE(font->same_glyphs(*font, used));
  const std::uint16_t empty_only[] = {1};
  // Empty glyphs alone prove nothing, so even a font compared with itself gives false here.
  EXPECT_FALSE(font->same_glyphs(*font, empty_only));
  const std::uint16_t broken[] = {4};
  EXPECT_FALSE(font->same_glyphs(*bad, broken));
}

TEST(TrueType, PostTableNames) {
  Bytes post(32, 0);
  // Makes the version 2.0, where each glyph has a name index after the 32-byte header.
  post[1] = 2;
  put16(post, 5);
  // Indexes below 258 pick a standard Macintosh name: 3 is space and 36 is A. From 258 on they
  // pick the length-prefixed strings that follow. Glyphs 3 and 4 share "foo", and the later glyph
  // is the one kept.
  for (std::uint32_t index : {0u, 3u, 36u, 258u, 258u}) put16(post, index);
  post.push_back(3);
  post.insert(post.end(), {'f', 'o', 'o'});
  post.push_back(9);  // runs past the end: not a string
  auto tables = base_tables();
  tables.emplace_back("post", post);
  const auto names = truetype_glyph_names(make_sfnt(tables));
  EXPECT_EQ(names, (std::map<std::string, std::uint16_t>{{".notdef", 0}, {"space", 1}, {"A", 2}, {"foo", 4}}));

  Bytes v1(32, 0);
  // Version 1.0 stands for the whole standard list, so all 258 names come back although the font
  // has five glyphs.
  v1[1] = 1;
  tables.back().second = v1;
  const auto mac = truetype_glyph_names(make_sfnt(tables));
  EXPECT_EQ(mac.size(), 258u);
  EXPECT_EQ(mac.at("dcroat"), 257);
}

TEST(TrueType, PlatformFallbackForUnchosenSubtables) {
  // With every cmap record relabelled (3,10), the reader's own map is empty
  // and the lookup goes through the platform parser.
  const fs::path path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!fs::exists(path)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  Bytes bytes = test::read_file(path);
  const auto original = parse_truetype(bytes);
  ASSERT_TRUE(original);
  const auto cmap = original->table("cmap");
  ASSERT_TRUE(cmap);
  // The table view points into the parsed font's data, so the pointer difference is the offset of
  // cmap, which holds for the raw bytes too.
  const std::size_t at = static_cast<std::size_t>(cmap->data() - original->data.data());
  const std::size_t count = (bytes[at + 2] << 8) | bytes[at + 3];
  // Records are eight bytes long from offset 4. Platform and encoding are overwritten, while the
  // subtable offset behind them stays valid.
  for (std::size_t i = 0; i < count; ++i) {
    bytes[at + 4 + 8 * i] = 0;
    bytes[at + 5 + 8 * i] = 3;
    bytes[at + 6 + 8 * i] = 0;
    bytes[at + 7 + 8 * i] = 10;
  }
  const auto relabelled = parse_truetype(bytes);
  ASSERT_TRUE(relabelled);
  EXPECT_TRUE(relabelled->cmap.empty());
  EXPECT_EQ(truetype_gid_for_unicode(bytes, 'A'), original->gid_for_char('A'));
  EXPECT_FALSE(truetype_gid_for_unicode(Bytes(40, 0), 'A'));
}

std::vector<fs::path> installed_truetype_fonts() {
  std::vector<fs::path> out;
  for (const char* dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation2"}) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".ttf") out.push_back(e.path());
    }
  }
  // Directory order is unspecified; sorting gives the same sequence on every run.
  std::sort(out.begin(), out.end());
  return out;
}

// Writes three lines per font, in the order of the arguments: F with path, glyph count and units
// per em; W with advances in glyph order; C with code:glyph pairs of the (3,1) subtable, or
// nothing after the C if there is none. The test below depends on this order.
constexpr std::string_view kFontToolsScript = R"(import sys
from fontTools.ttLib import TTFont
out = open(sys.argv[1], "w")
for path in sys.argv[2:]:
    f = TTFont(path, lazy=True)
    order = f.getGlyphOrder()
    gid = {n: i for i, n in enumerate(order)}
    out.write("F %s %d %d\n" % (path, f["maxp"].numGlyphs, f["head"].unitsPerEm))
    hm = f["hmtx"].metrics
    out.write("W " + " ".join(str(hm[n][0]) for n in order) + "\n")
    t = f["cmap"].getcmap(3, 1)
    m = t.cmap if t else {}
    out.write("C " + " ".join("%d:%d" % (c, gid[n]) for c, n in sorted(m.items())) + "\n")
)";

TEST(TrueType, InstalledFontsAgreeWithFontTools) {
  const auto fonts = installed_truetype_fonts();
  if (fonts.empty()) GTEST_SKIP() << "no fonts-dejavu-core or fonts-liberation2";
  if (test::run_command("/usr/bin/python3 -c 'import fontTools'").exit_code != 0)
    GTEST_SKIP() << "no python3-fonttools";
  test::TempDir tmp("truetype-fonttools");
  test::write_file(tmp.path() / "dump.py", kFontToolsScript);
  std::string cmd = "/usr/bin/python3 " + test::shell_quote((tmp.path() / "dump.py").string()) + " " +
                    test::shell_quote((tmp.path() / "out.txt").string());
  for (const auto& f : fonts) cmd += " " + test::shell_quote(f.string());
  const auto r = test::run_command(cmd);
  ASSERT_EQ(r.exit_code, 0) << r.output;

  std::ifstream in(tmp.path() / "out.txt");
  std::string line;
  std::size_t checked = 0;
  while (std::getline(in, line)) {
    std::istringstream head(line);
    std::string tag, path;
    unsigned glyphs = 0, units = 0;
    // Extraction stops at white space, so this format needs font paths without blanks.
    head >> tag >> path >> glyphs >> units;
    ASSERT_EQ(tag, "F");
    SCOPED_TRACE(path);
    std::string widths_line, cmap_line;
    ASSERT_TRUE(std::getline(in, widths_line) && std::getline(in, cmap_line));
    const Bytes bytes = test::read_file(path);
    const auto font = parse_truetype(bytes);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->num_glyphs, glyphs);
    EXPECT_EQ(truetype_glyph_count(bytes), glyphs);
    EXPECT_EQ(font->units_per_em, units);

    std::istringstream ws(widths_line.substr(2));
    std::vector<std::uint16_t> widths;
    for (unsigned w = 0; ws >> w;) widths.push_back(static_cast<std::uint16_t>(w));
    EXPECT_EQ(font->widths, widths);
    for (std::size_t g = 0; g < widths.size(); g += 97) {
      EXPECT_EQ(truetype_glyph_width_1000(bytes, static_cast<std::uint16_t>(g)),
                font->glyph_width_1000(static_cast<std::uint16_t>(g)));
    }

    std::map<std::uint32_t, std::uint16_t> want;
    // Drops just the letter, so a font with an empty map still gives a valid, empty stream.
    std::istringstream cs(cmap_line.substr(1));
    for (std::string pair; cs >> pair;) {
      const auto colon = pair.find(':');
      want[static_cast<std::uint32_t>(std::stoul(pair.substr(0, colon)))] =
          static_cast<std::uint16_t>(std::stoul(pair.substr(colon + 1)));
    }
    // fontTools keeps glyph 0 entries; the reader leaves them out by design.
    std::erase_if(want, [](const auto& e) { return e.second == 0; });
    EXPECT_EQ(font->cmap, want);
    for (const auto& sub : truetype_cmap_tables(bytes)) {
      if (sub.platform_id == 3 && sub.encoding_id == 1) {
        EXPECT_EQ(sub.map, want);
      }
    }
    ++checked;
  }
  // Without this, a dump that ended early would pass on the fonts it did contain.
  EXPECT_EQ(checked, fonts.size());
}

// Every input the fuzzer once failed on, and its seeds, still run cleanly.
TEST(TrueType, FuzzFixturesReplay) {
  // A count of zero means no fixture was found, and that fails the test.
  EXPECT_GT(test::replay_fuzz_fixtures("truetype", truetype_fuzz_one), 0u);
}

}  // namespace
}  // namespace parvela::engine
