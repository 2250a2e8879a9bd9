/*
 * Checks how a simple PDF font's character codes become glyph ids and Unicode values. The enc
 * helper describes the font dictionary side, each test pairs it with TrueType, Type 1, CFF or
 * absent program data, and build_simple_font_map combines the two into the maps under test. Most
 * glyph tables are tiny and made by hand, so that each expected id can come from only one source.
 * The last test repeats the mapping on real fonts and compares against their own parsed tables.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine/fonts/cff.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/glyphmap.h"
#include "engine/fonts/truetype.h"
#include "engine/fonts/type1.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

// The flags follow the PDF font descriptor: 4 is Symbolic and 32 is Nonsymbolic, so 36 sets both.
SimpleFontEncoding enc(std::string base_font, std::optional<std::string> base, std::uint32_t flags,
                       std::map<std::uint32_t, std::string> differences = {}) {
  SimpleFontEncoding e;
  e.base_font = std::move(base_font);
  e.base_encoding = std::move(base);
  e.flags = flags;
  e.differences = std::move(differences);
  return e;
}

TEST(SimpleFontMap, BaseEncodingTable) {
  struct Case {
    SimpleFontEncoding e;
    const EncodingTable* want;
  };
  // Only a font that is symbolic alone, with no base name and no differences, gets no table. A
  // single difference or the added Nonsymbolic bit brings back the standard table, as does a base
  // name that is not accepted, such as PDFDocEncoding. The Dingbats case shows that the subset
  // prefix "ABCDEF+" does not hide the font name.
  const Case cases[] = {
      {enc("Foo", std::nullopt, 4), nullptr},
      {enc("Foo", std::nullopt, 36), &standard_encoding()},
      {enc("Foo", std::nullopt, 0), &standard_encoding()},
      {enc("Foo", std::nullopt, 4, {{65, "B"}}), &standard_encoding()},
      {enc("ABCDEF+ZapfDingbats", std::nullopt, 4), &zapf_dingbats_encoding()},
      {enc("Foo", "Foo", 0), &standard_encoding()},
      {enc("Foo", "WinAnsiEncoding", 4), &win_ansi_encoding()},
      {enc("Foo", "PDFDocEncoding", 0), &standard_encoding()},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Compares addresses, so the function has to return the shared table itself and not an equal
    // copy.
    EXPECT_EQ(base_encoding_table(cases[i].e), cases[i].want);
  }
}

CmapSubtable sub(std::uint16_t p, std::uint16_t e, std::map<std::uint32_t, std::uint16_t> m) {
  return CmapSubtable{p, e, std::move(m)};
}

TEST(SimpleFontMap, TrueTypePrecedence) {
  FontProgramGlyphs::TrueType symbolic;
  symbolic.glyph_count = 10;
  // Code 65 first finds glyph 0, which counts as no match, so the lookup moves on to 0xF000 + 65 =
  // 0xF041 and gets 5.
  symbolic.cmap_subtables = {sub(3, 0, {{65, 0}, {0xF041, 5}, {66, 10}, {0xF042, 7}})};
  auto maps = build_simple_font_map(enc("Sym", std::nullopt, 4), FontProgramGlyphs{symbolic});
  EXPECT_EQ(maps.program_kind, FontProgramKind::TrueType);
  EXPECT_EQ(maps.code_to_glyph.at(65), 5);
  // Code 66 gives an id equal to the glyph count: rejected, 0xF042 is next.
  EXPECT_EQ(maps.code_to_glyph.at(66), 7);
  // A glyph count of 0 means there is no upper bound to check, so id 10 is now accepted for code
  // 66 without reaching 0xF042.
  symbolic.glyph_count = 0;
  EXPECT_EQ(build_simple_font_map(enc("Sym", std::nullopt, 4), FontProgramGlyphs{symbolic}).code_to_glyph.at(66), 10);

  FontProgramGlyphs::TrueType plain;
  plain.glyph_count = 40;
  // WinAnsi code 128 is the Euro sign, so it reaches glyph 12 through U+20AC. Code 40 has no cmap
  // entry to use: its name "g17" is read as glyph index 17, which is below the count of 40.
  plain.cmap_subtables = {sub(3, 1, {{0x20AC, 12}, {'A', 3}})};
  maps = build_simple_font_map(enc("Plain", "WinAnsiEncoding", 32, {{40, "g17"}}), FontProgramGlyphs{plain});
  EXPECT_EQ(maps.code_to_glyph.at(128), 12);
  EXPECT_EQ(maps.code_to_glyph.at(65), 3);
  EXPECT_EQ(maps.code_to_glyph.at(40), 17);
  EXPECT_EQ(maps.code_to_unicode.at(128), U'\u20AC');
  // A code without a glyph is left out of the map instead of being stored as 0.
  EXPECT_EQ(maps.code_to_glyph.count(66), 0u);

  plain.glyph_names = {{"g17", 21}};
  maps = build_simple_font_map(enc("Plain", "WinAnsiEncoding", 32, {{40, "g17"}}), FontProgramGlyphs{plain});
  EXPECT_EQ(maps.code_to_glyph.at(40), 21);  // the post name before the spelled index
}

TEST(SimpleFontMap, Type1ProgramEncodingBeforeNamedBase) {
  FontProgramGlyphs::Type1 t1;
  t1.glyph_names = {{"A", 1}, {"B", 2}, {"Aacute", 3}, {"uni00C4", 4}};
  t1.encoding = {{65, "A"}};
  // Code 65 is "A" in the program's encoding, but the difference "B" wins and gives glyph 2.
  auto maps = build_simple_font_map(enc("F", "WinAnsiEncoding", 32, {{65, "B"}}), FontProgramGlyphs{t1});
  EXPECT_EQ(maps.program_kind, FontProgramKind::Type1);
  EXPECT_EQ(maps.code_to_glyph.at(65), 2);
  maps = build_simple_font_map(enc("F", "WinAnsiEncoding", 32), FontProgramGlyphs{t1});
  EXPECT_EQ(maps.code_to_glyph.at(65), 1);
  // The program's encoding has no entry for 66, so the name "B" comes from WinAnsiEncoding.
  EXPECT_EQ(maps.code_to_glyph.at(66), 2);
  // No glyph named "Adieresis": one whose name stands for the same character.
  EXPECT_EQ(maps.code_to_glyph.at(0xC4), 4);
}

TEST(SimpleFontMap, CffAndNoProgram) {
  CffFont font;
  font.char_strings.count = 30;
  font.name_to_gid = {{"A", 4}};
  // Each table answers a different code: 65 by glyph name, 66 by Unicode value since no glyph is
  // named "B", and 200 by the font's own code table.
  font.unicode_to_gid = {{U'B', 6}};
  font.code_to_gid = {{200, 9}};
  auto maps = build_simple_font_map(enc("F", std::nullopt, 0, {{67, "g25"}, {68, "g40"}}),
                                    FontProgramGlyphs{FontProgramGlyphs::Cff{&font}});
  EXPECT_EQ(maps.program_kind, FontProgramKind::Cff);
  EXPECT_EQ(maps.code_to_glyph.at(65), 4);
  EXPECT_EQ(maps.code_to_glyph.at(66), 6);
  EXPECT_EQ(maps.code_to_glyph.at(67), 25);
  EXPECT_EQ(maps.code_to_glyph.count(68), 0u);  // past the glyph count
  EXPECT_EQ(maps.code_to_glyph.at(200), 9);

  // Without a font program the Unicode map is still filled. It holds one character per code, so
  // "f_f_i" yields only its first component, while "ffi" has a single ligature character.
  maps = build_simple_font_map(enc("F", "WinAnsiEncoding", 0, {{1, "f_f_i"}, {2, "ffi"}}), FontProgramGlyphs{});
  EXPECT_EQ(maps.program_kind, FontProgramKind::None);
  EXPECT_TRUE(maps.code_to_glyph.empty());
  EXPECT_EQ(maps.code_to_unicode.at(65), U'A');
  EXPECT_EQ(maps.code_to_unicode.at(1), U'f');
  EXPECT_EQ(maps.code_to_unicode.at(2), U'\uFB03');
}

TEST(SimpleFontMap, InstalledPrograms) {
  const std::filesystem::path ttf = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const std::filesystem::path t1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
  if (!std::filesystem::exists(ttf) || !std::filesystem::exists(t1)) GTEST_SKIP() << "font packages are not installed";

  const Bytes tt_bytes = test::read_file(ttf);
  const auto tt = parse_truetype(tt_bytes);
  ASSERT_TRUE(tt);
  auto maps = build_simple_font_map(enc("DejaVuSans", "WinAnsiEncoding", 32), truetype_code_map(tt_bytes));
  // Expected ids are read from the parsed font, so the test does not depend on the glyph order of
  // the installed file.
  EXPECT_EQ(maps.code_to_glyph.at(65), tt->gid_for_char('A'));
  EXPECT_EQ(maps.code_to_glyph.at(0x80), tt->gid_for_char(0x20AC));
  EXPECT_EQ(maps.code_to_glyph.at(0xE9), tt->gid_for_char(0xE9));

  // A symbolic Type 1 font without an /Encoding entry: the program's own
  // encoding names the glyphs.
  const auto font = load_type1_font(test::read_file(t1));
  ASSERT_TRUE(font);
  maps = build_simple_font_map(enc("NimbusSans-Regular", std::nullopt, 4),
                               FontProgramGlyphs{FontProgramGlyphs::Type1{font->name_to_index, font->encoding}});
  EXPECT_EQ(maps.code_to_glyph.at(65), font->name_to_index.at("A"));
  // 0xE1 is "AE" in Adobe's standard encoding but "aacute" in WinAnsi, so this tells the two
  // apart.
  EXPECT_EQ(maps.code_to_glyph.at(0xE1), font->name_to_index.at("AE"));
  // Symbolic with no base and no differences, as in the first BaseEncodingTable case: glyphs are
  // mapped, but no Unicode values are.
  EXPECT_TRUE(maps.code_to_unicode.empty());
}

}  // namespace
}  // namespace parvela::engine
