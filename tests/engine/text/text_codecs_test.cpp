/*
 * Checks the text codecs by calling each on small inputs and comparing the exact result: numbers
 * and strings written as PDF operands, strings read back, glyph widths summed, and text put in
 * UTF-16 hex, visual order or collapsed spacing. The tests share no state beyond a helper that
 * turns text into bytes, so they can run in any order.
 */
#include "engine/text/text_codecs.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace parvela::engine {
namespace {

// A literal passed here ends at its first zero byte, so input holding zeros has to come as a
// std::string built with its length.
Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(TextCodecs, FormatPdfNumber) {
  struct Case {
    double in;
    std::string_view want;
  };
  const Case cases[] = {
      {12.0, "12"},       {12.00004, "12"},   {0.5, "0.5"},        {1.23456, "1.2346"},
      {-0.25, "-0.25"},   {0.0001, "0.0001"}, {-0.00004, "0"},     {612.00005, "612"},
      {0.33333, "0.3333"}, {-1.5, "-1.5"},    {-0.00006, "0"}, {-0.00016, "-0.0002"}, {1e300, ""},
      {std::nan(""), "0"}, {std::numeric_limits<double>::infinity(), "0"},
      {-std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    const std::string out = format_pdf_number(in);
    // An empty `want` marks the case checked by its properties instead of by its exact digits.
    if (want.empty()) {
      // Too large for an integer: still plain digits that read back.
      EXPECT_EQ(out.find_first_not_of("0123456789"), std::string::npos) << out;
      EXPECT_EQ(std::stod(out), in);
    } else {
      EXPECT_EQ(out, want);
    }
  }
}

TEST(TextCodecs, StringOperandsBothWays) {
  // Octal escapes take three digits: 0xE9 is 233 = 3*64 + 5*8 + 1, hence \351.
  const Bytes escaped_in = {0x28, 0x41, 0x5C, 0x0A, 0xE9, 0x01, 0x29};
  EXPECT_EQ(escape_literal_bytes(escaped_in), "\\(A\\\\\\n\\351\\001\\)");
  EXPECT_EQ(write_string_operand({}, false), "()");
  EXPECT_EQ(write_string_operand({}, true), "<>");
  EXPECT_EQ(write_string_operand(b("\x01\xAB"), true), "<01AB>");
  // What we escape reads back as the same bytes.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(unescape_literal_string(b(escape_literal_bytes(all))), all);

  struct Case {
    std::string_view body;
    Bytes want;
  };
  // An unknown escape loses its backslash, a lone one at the end stays, and \777 (511, more than a
  // byte holds) gives 0xFF.
  const Case cases[] = {
      {"\\101\\x", {0x41, 0x78}}, {"\\53", {0x2B}}, {"\\777", {0xFF}},  {"a\\", {'a', '\\'}},
      {"\\(\\)\\\\", {'(', ')', '\\'}}, {"\\b\\f\\t", {8, 12, 9}},
  };
  for (const auto& [body, want] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(unescape_literal_string(b(body)), want);
  }
  // A lone digit is the high half of its byte, and digits that are not hex count as zero.
  EXPECT_EQ(decode_hex_string(b("4")), Bytes{0x40});
  EXPECT_EQ(decode_hex_string(b("zz")), Bytes{0x00});
  EXPECT_EQ(decode_hex_string(b("48aB")), (Bytes{0x48, 0xAB}));
}

TEST(TextCodecs, EncodedTextWidth) {
  FontInfo simple;
  simple.default_width = 500;
  simple.widths = {{'A', 722}, {'B', 666.6}};
  // '?' has no entry and takes the default; 722 + 666.6 + 500 = 1888.6 comes out as 1889.
  EXPECT_EQ(encoded_text_width(b("AB?"), simple), 722u + 667u + 500u);

  FontInfo composite;
  composite.is_composite = true;
  composite.default_width = 1000;
  composite.widths = {{0x0041, 300}};
  EXPECT_EQ(encoded_text_width(b(std::string("\x00\x41\x00", 3)), composite), 300u);  // odd byte ignored
  EXPECT_EQ(encoded_text_width(b("x"), composite), 0u);
  // Two-byte codes 0x0102 and 0x0304 both lack an entry: 2 * 1000.
  EXPECT_EQ(encoded_text_width(b("\x01\x02\x03\x04"), composite), 2000u);
}

TEST(TextCodecs, ActualTextAndVisualOrder) {
  EXPECT_EQ(utf16be_hex("A"), "FEFF0041");
  EXPECT_EQ(utf16be_hex(""), "FEFF");
  EXPECT_EQ(utf16be_hex("\xF0\x9F\x98\x80"), "FEFFD83DDE00");  // U+1F600 as a surrogate pair

  EXPECT_EQ(visual_order_text("a (b) [c]"), "a (b) [c]");
  // abc, space, alef: the groups swap.
  EXPECT_EQ(visual_order_text("abc \xD7\x90"), "\xD7\x90 abc");
  // Hebrew in brackets: reversed, each bracket mirrored.
  EXPECT_EQ(visual_order_text("(\xD7\x90\xD7\x91)"), "(\xD7\x91\xD7\x90)");
  // A combining mark stays after its base letter.
  EXPECT_EQ(visual_order_text("\xD7\x90\xD6\xB8\xD7\x91"), "\xD7\x91\xD7\x90\xD6\xB8");
}

TEST(TextCodecs, CollapseWhiteSpace) {
  // The no-break space (C2 A0) counts as white space too, so it is trimmed at the end.
  EXPECT_EQ(collapse_white_space("\t  a\nb\xC2\xA0"), "a b");
  EXPECT_EQ(collapse_white_space("a \xE2\x80\x83 b  "), "a b");
}

}  // namespace
}  // namespace parvela::engine
