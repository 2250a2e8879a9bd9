/*
 * Tests how glyph names become text, characters or glyph indices, and how byte codes map to glyph
 * names in the font encoding tables. Most tests run a list of cases through one function, with
 * std::nullopt standing for a name or code that must give no answer. The name tests feed the table
 * tests: a code first has a glyph name, and that name may or may not have a Unicode value. The
 * last test compares the two symbolic tables with metric files installed on the system and is
 * skipped where they are absent.
 */
#include "engine/fonts/encodings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace parvela::engine {
namespace {

using namespace std::string_literals;

// append_utf8 adds to an existing string, so this wrapper starts from an empty one to give the
// encoding of a single code point.
std::string utf8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

TEST(GlyphNames, ToUnicode) {
  struct Case {
    std::string_view name;
    std::optional<std::string> want;
  };
  // A suffix after a dot is dropped, so "a.sc" reads as "a". After "uni" come groups of four hex
  // digits: "uni00410042" gives "AB", while three digits, or one surrogate among valid groups,
  // void the whole name. Underscores join components, and an empty component voids the name too.
  // Delta and Omega expect the Greek letters, not the increment and ohm signs.
  const Case cases[] = {
      {"A", "A"},
      {"a.sc", "a"},
      {"uni0041.alt", "A"},
      {".notdef", std::nullopt},
      {".null", std::nullopt},
      {".foo", std::nullopt},
      {"", std::nullopt},
      {"uni00410042", "AB"},
      {"uni004a", "J"},
      {"uniD800", std::nullopt},
      {"uni0041D800", std::nullopt},
      {"uni004", std::nullopt},
      {"u1F600", utf8(U'\U0001F600')},
      {"u10FFFF", utf8(U'\U0010FFFF')},
      {"u110000", std::nullopt},
      {"uD800", std::nullopt},
      {"u0041", "A"},
      {"u004G", std::nullopt},
      {"f_f_i", "ffi"},
      {"uni0041_uni0042", "AB"},
      {"f__i", std::nullopt},
      {"f_", std::nullopt},
      {"g12", std::nullopt},
      {"cid7", std::nullopt},
      {"Delta", utf8(U'\u0394')},
      {"Omega", utf8(U'\u03A9')},
      {"nbspace", " "},
      {"sfthyphen", "-"},
      {"a1", std::nullopt},
      {"ff", utf8(U'\uFB00')},
      {"apple", utf8(U'\uF8FF')},
      {"Euro", utf8(U'\u20AC')},
      {"quotesingle", "'"},
      {"5", "5"},
      {"%", std::nullopt},
      {"zeta", utf8(U'\u03B6')},
      {"zetaa", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(glyph_name_to_unicode(c.name), c.want);
  }
}

TEST(GlyphNames, TextCharAndIndex) {
  // Here a ligature name is spelled out in letters, whereas glyph_name_to_unicode turns "ff" into
  // the single code point U+FB00.
  EXPECT_EQ(glyph_name_text("ffi"), "ffi");
  EXPECT_EQ(glyph_name_text("fl"), "fl");
  EXPECT_EQ(glyph_name_text("f_f_i"), glyph_name_to_unicode("f_f_i"));
  EXPECT_EQ(glyph_name_text("Delta"), utf8(U'\u0394'));
  EXPECT_EQ(glyph_name_text(".notdef"), std::nullopt);

  // A name that stands for several characters yields just the first one.
  EXPECT_EQ(glyph_name_to_char("uni00410042"), U'A');
  EXPECT_EQ(glyph_name_to_char("u1F600"), U'\U0001F600');
  EXPECT_EQ(glyph_name_to_char("a1"), std::nullopt);

  struct Case {
    std::string_view name;
    std::optional<std::uint16_t> want;
  };
  // The number must fit 16 bits: 65536 is refused rather than wrapped to 0, and so is a value too
  // long for 64 bits. A prefix without digits or a letter after the digits also fails.
  const Case cases[] = {{"g65535", 65535},
                        {"g65536", std::nullopt},
                        {"gid", std::nullopt},
                        {"glyph", std::nullopt},
                        {"G7", 7},
                        {"G12", 12},
                        {"gid12", 12},
                        {"Glyph12", 12},
                        {"cid0", 0},
                        {"index3", 3},
                        {"g1a", std::nullopt},
                        {"g99999999999999999999", std::nullopt},
                        {"x12", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(glyph_index_from_name(c.name), c.want) << c.name;
}

TEST(Encodings, TableLookups) {
  // Addresses are compared, so a lookup has to return the shared table itself and not an equal
  // copy.
  EXPECT_EQ(encoding_table("StandardEncoding"), &standard_encoding());
  EXPECT_EQ(encoding_table("WinAnsiEncoding"), &win_ansi_encoding());
  EXPECT_EQ(encoding_table("MacRomanEncoding"), &mac_roman_encoding());
  EXPECT_EQ(encoding_table("MacExpertEncoding"), &mac_expert_encoding());
  EXPECT_EQ(encoding_table("PDFDocEncoding"), &standard_encoding());
  EXPECT_EQ(encoding_table("Identity-H"), nullptr);
  EXPECT_EQ(encoding_table("winansiencoding"), nullptr);

  // A subset prefix ending in "+" does not count towards the match, which is why "Symbol+Arial"
  // finds nothing. Case is ignored and trailing text such as "MT" is allowed.
  EXPECT_EQ(builtin_encoding_for_font("ABCDEF+SymbolMT"), &symbol_encoding());
  EXPECT_EQ(builtin_encoding_for_font("Symbol"), &symbol_encoding());
  EXPECT_EQ(builtin_encoding_for_font("ZapfDingbats"), &zapf_dingbats_encoding());
  EXPECT_EQ(builtin_encoding_for_font("Dingbats"), &zapf_dingbats_encoding());
  EXPECT_EQ(builtin_encoding_for_font("A+B+zapfdingbatsITC"), &zapf_dingbats_encoding());
  EXPECT_EQ(builtin_encoding_for_font("Wingdings"), nullptr);
  EXPECT_EQ(builtin_encoding_for_font(""), nullptr);
  EXPECT_EQ(builtin_encoding_for_font("Symbol+Arial"), nullptr);
}

TEST(Encodings, TableContents) {
  struct Count {
    const EncodingTable& table;
    int names;
  };
  const Count counts[] = {{standard_encoding(), 149},  {win_ansi_encoding(), 218}, {mac_roman_encoding(), 223},
                          {mac_expert_encoding(), 80}, {symbol_encoding(), 188},   {zapf_dingbats_encoding(), 188}};
  for (const Count& c : counts) {
    int n = 0;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the
    // loop.
    for (int code = 0; code < 256; ++code) {
      if (c.table.glyph_name(static_cast<std::uint8_t>(code))) {
        ++n;
        EXPECT_GE(code, 32);
      }
    }
    // The total exposes an entry lost or added at a code that the spot checks below don't cover.
    EXPECT_EQ(n, c.names);
  }
  struct Entry {
    const EncodingTable& table;
    std::uint8_t code;
    std::optional<std::string_view> name;
  };
  const Entry entries[] = {
      {win_ansi_encoding(), 149, "bullet"},       {win_ansi_encoding(), 127, std::nullopt},
      {win_ansi_encoding(), 129, std::nullopt},   {win_ansi_encoding(), 160, "space"},
      {win_ansi_encoding(), 173, "hyphen"},       {win_ansi_encoding(), 39, "quotesingle"},
      {mac_roman_encoding(), 219, "currency"},    {mac_roman_encoding(), 240, "apple"},
      {mac_roman_encoding(), 202, "space"},       {mac_roman_encoding(), 173, "notequal"},
      {mac_roman_encoding(), 127, std::nullopt},  {standard_encoding(), 39, "quoteright"},
      {standard_encoding(), 96, "quoteleft"},     {mac_expert_encoding(), 35, "centoldstyle"},
      {mac_expert_encoding(), 200, std::nullopt}, {symbol_encoding(), 160, std::nullopt},
      {symbol_encoding(), 240, std::nullopt},     {symbol_encoding(), 34, "universal"},
      {zapf_dingbats_encoding(), 33, "a1"},       {zapf_dingbats_encoding(), 128, std::nullopt},
      {zapf_dingbats_encoding(), 254, "a191"},
  };
  // The cast prints the code as a number; a std::uint8_t would be streamed as a character.
  for (const Entry& e : entries) EXPECT_EQ(e.table.glyph_name(e.code), e.name) << int(e.code);

  EXPECT_EQ(mac_roman_char(128), U'\u00C4');
  EXPECT_EQ(mac_roman_char(240), U'\uF8FF');
  EXPECT_EQ(mac_roman_char(0x100 + 65), U'A');  // low 8 bits
  EXPECT_EQ(encoding_char(win_ansi_encoding(), 128), U'\u20AC');
  EXPECT_EQ(encoding_char(win_ansi_encoding(), 127), std::nullopt);
  // Unlike code 127 above, this code does have a name, "a1", but that name has no Unicode value.
  EXPECT_EQ(encoding_char(zapf_dingbats_encoding(), 33), std::nullopt);
}

// The symbolic fonts' built-in encodings against their metric files, read
// here on their own.
TEST(Encodings, BuiltinEncodingsMatchAfmFiles) {
  const std::filesystem::path dir = "/usr/share/fonts/type1/urw-base35";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "fonts-urw-base35 not installed";
  const std::pair<const EncodingTable*, std::string> fonts[] = {{&symbol_encoding(), "StandardSymbolsPS"},
                                                                {&zapf_dingbats_encoding(), "D050000L"}};
  for (const auto& [table, stem] : fonts) {
    std::ifstream in(dir / (stem + ".afm"));
    ASSERT_TRUE(in) << stem;
    std::map<int, std::string> by_code;
    std::string line;
    while (std::getline(in, line)) {
      // Only character metric lines begin with "C " followed by the code; the space keeps out
      // lines such as "Comment".
      if (!line.starts_with("C ")) continue;
      std::istringstream fields(line);
      std::string word, name;
      int code = -1;
      // Reading word by word passes over semicolons and other fields: "C 65 ; WX 722 ; N Alpha ;"
      // leaves code 65 and name "Alpha".
      while (fields >> word) {
        if (word == "C")
          fields >> code;
        else if (word == "N")
          fields >> name;
      }
      // Unencoded glyphs carry code -1 and overwrite each other under that key, which the loop
      // from 32 never reads.
      by_code[code] = name;
    }
    for (int code = 32; code < 256; ++code) {
      // Codes 127 to 160, 240 and 255 must be empty in the tables even if the metric file names a
      // glyph there.
      const bool encoded = (code <= 126 || code >= 161) && code != 240 && code != 255;
      auto got = table->glyph_name(static_cast<std::uint8_t>(code));
      // Testing contains first keeps by_code[code] from inserting an empty name for a missing
      // code.
      if (encoded && by_code.contains(code)) {
        EXPECT_EQ(got, by_code[code]) << stem << " " << code;
      } else {
        EXPECT_EQ(got, std::nullopt) << stem << " " << code;
      }
    }
  }
}

}  // namespace
}  // namespace parvela::engine
