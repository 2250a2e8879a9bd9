#include "engine/syntax/strings.h"

#include <gtest/gtest.h>

#include <string_view>

namespace parvela::engine {
namespace {

// Each byte class against the bytes where the sets differ: NUL and the
// vertical tab split the PDF set from the C one, line feed and form feed the
// JSON set from both, and bytes past ASCII belong to none.
TEST(Strings, ByteClassesTrimsAndCase) {
  struct Class {
    char c;
    bool ascii_space, pdf_white, pdf_white_no_nul, json_white, delimiter, digit, letter, hex;
    int hex_value;
  };
  constexpr Class kClasses[] = {
      {'\0', false, true, false, false, false, false, false, false, -1},
      {'\t', true, true, true, true, false, false, false, false, -1},
      {'\n', true, true, true, true, false, false, false, false, -1},
      {'\v', true, false, false, false, false, false, false, false, -1},
      {'\f', true, true, true, false, false, false, false, false, -1},
      {'\r', true, true, true, true, false, false, false, false, -1},
      {' ', true, true, true, true, false, false, false, false, -1},
      {'0', false, false, false, false, false, true, false, true, 0},
      {'9', false, false, false, false, false, true, false, true, 9},
      {'a', false, false, false, false, false, false, true, true, 10},
      {'F', false, false, false, false, false, false, true, true, 15},
      {'g', false, false, false, false, false, false, true, false, -1},
      {'Z', false, false, false, false, false, false, true, false, -1},
      {'/', false, false, false, false, true, false, false, false, -1},
      {'}', false, false, false, false, true, false, false, false, -1},
      {'\xA0', false, false, false, false, false, false, false, false, -1},
      {'\xE9', false, false, false, false, false, false, false, false, -1},
  };
  for (const Class& k : kClasses) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(k.c)));
    const auto b = static_cast<std::uint8_t>(k.c);
    EXPECT_EQ(is_ascii_space(k.c), k.ascii_space);
    EXPECT_EQ(is_pdf_whitespace(b), k.pdf_white);
    EXPECT_EQ(is_pdf_whitespace_except_nul(b), k.pdf_white_no_nul);
    EXPECT_EQ(is_json_whitespace(k.c), k.json_white);
    EXPECT_EQ(is_pdf_delimiter(b), k.delimiter);
    EXPECT_EQ(is_ascii_digit(k.c), k.digit);
    EXPECT_EQ(is_ascii_letter(k.c), k.letter);
    EXPECT_EQ(is_ascii_alnum(k.c), k.digit || k.letter);
    EXPECT_EQ(is_hex_digit(k.c), k.hex);
    EXPECT_EQ(hex_digit_value(k.c), k.hex_value);
  }

  struct Trim {
    std::string_view in, ascii, unicode;
  };
  constexpr Trim kTrims[] = {
      {"", "", ""},
      {" \t\v\f\r\n", "", ""},
      {" a b\n", "a b", "a b"},
      // NUL is no white space for either.
      {std::string_view("\0a\0", 3), std::string_view("\0a\0", 3), std::string_view("\0a\0", 3)},
      // No-break, em and ideographic spaces are Unicode white space only.
      {"\u00a0 x y\u3000\n", "\u00a0 x y\u3000", "x y"},
      {" \t\u2003\u00e9 \u00a0", "\u2003\u00e9 \u00a0", "\u00e9"},
      {"\u2003", "\u2003", ""},
      {"caf\u00e9", "caf\u00e9", "caf\u00e9"},
      // A malformed byte is kept, whatever it would stand for.
      {"\xff ", "\xff", "\xff"},
      {"\xa0 a", "\xa0 a", "\xa0 a"},
      // An overlong encoding of a space is no space.
      {"\xc0\xa0", "\xc0\xa0", "\xc0\xa0"},
  };
  for (const Trim& t : kTrims) {
    SCOPED_TRACE(t.in);
    EXPECT_EQ(trim_ascii_space(t.in), t.ascii);
    EXPECT_EQ(trim_unicode_white_space(t.in), t.unicode);
  }
  EXPECT_EQ(trim_if("[x]", [](char c) { return c == '[' || c == ']'; }), "x");

  EXPECT_EQ(ascii_lowercase("AbC-\u00c9z"), "abc-\u00c9z");
  EXPECT_EQ(ascii_uppercase("aBc-\u00e9Z"), "ABC-\u00e9Z");
  EXPECT_TRUE(starts_with_ascii_nocase("ZapfDingbats-Bold", "zapfdingbats"));
  EXPECT_FALSE(starts_with_ascii_nocase("Zapf", "zapfdingbats"));
  EXPECT_FALSE(starts_with_ascii_nocase("Symbol", "SYM"));  // the prefix is lower case
  EXPECT_TRUE(equals_ascii_nocase("LocalHost", "localhost"));
  EXPECT_FALSE(equals_ascii_nocase("localhost.", "localhost"));
  EXPECT_FALSE(equals_ascii_nocase("\u00c9", "\u00e9"));
}

TEST(Strings, ReadUtf8CharGivesReplacementAndStepsOneByteOnBadInput) {
  struct Case {
    std::string_view in;
    char32_t want;
    std::size_t step;
  };
  constexpr Case kCases[] = {
      {"A", U'A', 1},           {"\u00e9", 0xE9, 2},     {"\u20ac", 0x20AC, 3}, {"\U0001F600", 0x1F600, 4},
      {"\xc0\xa0", 0xFFFD, 1},  // overlong
      {"\xed\xa0\x80", 0xFFFD, 1},  // surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1},  // past U+10FFFF
      {"\xe2\x82", 0xFFFD, 1},  // cut short
      {"\x80", 0xFFFD, 1},      {"\xe2(\xac", 0xFFFD, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    std::size_t pos = 0;
    EXPECT_EQ(read_utf8_char(c.in, pos), c.want);
    EXPECT_EQ(pos, c.step);
  }
}

}  // namespace
}  // namespace parvela::engine
