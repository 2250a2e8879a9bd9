/*
 * Checks the text a ContentWriter produces for PDF content streams: number spellings, escaped
 * strings and names, and the separators after operators. Calls are chained on one writer, which
 * gathers the output until a take call hands it over and leaves the writer empty. One test feeds
 * the result to ContentLexer, so that writing and reading are held to the same rules. The number
 * format and the operator end are set per writer and can be overridden for a single call.
 */
#include "engine/syntax/content_writer.h"

#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/content/content_tokenizer.h"

namespace parvela::engine {
namespace {

TEST(ContentWriter, NumbersInEachFormat) {
  struct Case {
    double value;
    NumberFormat format;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The formats differ most near zero and at large sizes. For -0.00001 rounded gives -0 where
  // trimmed gives 0. Snapped turns -0.00006 into 0, though four decimals would give -0.0001, yet
  // keeps 0.0001. For 1e300 rounded stops at the largest signed 64-bit integer, while snapped
  // writes 1e19 in full. NaN and infinity become 0, since PDF has no spelling for them.
  const Case cases[] = {
      {0.1, NumberFormat::shortest(), "0.1"},
      {1e-7, NumberFormat::shortest(), "0.0000001"},
      {-3, NumberFormat::shortest(), "-3"},
      {-0.0, NumberFormat::shortest(), "0"},
      {nan, NumberFormat::shortest(), "0"},
      {1.23456, NumberFormat::rounded(4), "1.2346"},
      {2.0000004, NumberFormat::rounded(4), "2"},
      {1.5, NumberFormat::rounded(4), "1.5"},
      {-0.00001, NumberFormat::rounded(3), "-0"},
      {-0.00001, NumberFormat::trimmed(3), "0"},
      {2.0000004, NumberFormat::trimmed(3), "2"},
      {0.12345, NumberFormat::trimmed(3), "0.123"},
      {1e300, NumberFormat::rounded(2), "9223372036854775807"},
      {1.0, NumberFormat::fixed(2), "1.00"},
      {-0.001, NumberFormat::fixed(2), "-0.00"},
      {-0.0, NumberFormat::fixed(4), "0.0000"},
      {std::numeric_limits<double>::infinity(), NumberFormat::fixed(2), "0"},
      {612.00005, NumberFormat::snapped(4), "612"},
      {-0.00006, NumberFormat::snapped(4), "0"},
      {0.0001, NumberFormat::snapped(4), "0.0001"},
      {-0.00016, NumberFormat::snapped(4), "-0.0002"},
      {1e19, NumberFormat::snapped(4), "10000000000000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_content_number(c.value, c.format), c.text) << c.value;
  }
}

TEST(ContentWriter, OperatorsAndOperandsAsTheLexerReadsThem) {
  ContentWriter w;
  const std::array<double, 2> dashes{3, 1.5};
  const std::array<TextArrayPiece, 3> pieces{std::string("A("), -120.0, std::string("\xE9\n")};
  w.save().concat(1, 0, 0, 1, 10.5, -2).fill_rgb(1, 0, 0.25).dash(dashes, 0).rect(0, 0, 20, 10).fill();
  w.begin_text().font("F 1", 12).text_move(72, 700).show("a)b\\").show_array(pieces).end_text();
  w.begin_marked("OC", "MC0").draw_object("Im1").end_marked().restore();
  // The space in the font name becomes #20, the parentheses and the backslash inside strings get a
  // backslash, and byte 0xE9 becomes octal 351.
  EXPECT_EQ(w.str(),
            "q\n1 0 0 1 10.5 -2 cm\n1 0 0.25 rg\n[3 1.5] 0 d\n0 0 20 10 re\nf\n"
            "BT\n/F#201 12 Tf\n72 700 Td\n(a\\)b\\\\) Tj\n[(A\\() -120 (\\351\\n)] TJ\nET\n"
            "/OC /MC0 BDC\n/Im1 Do\nEMC\nQ\n");

  // What the content lexer reads back is what was written.
  const Bytes bytes = w.take_bytes();
  EXPECT_TRUE(w.empty());
  ContentLexer lexer(bytes);
  ContentToken token;
  std::vector<std::string> words;
  std::vector<std::string> strings;
  std::string font;
  while (lexer.next(token)) {
    if (token.kind == ContentToken::Kind::Operator) words.emplace_back(token.word);
    if (token.is_string()) strings.push_back(token.bytes);
    // Only the first name is kept. It is the font's, because Tf comes before the names given to
    // BDC and Do.
    if (token.is_name() && font.empty()) font = token.bytes;
    if (token.kind != ContentToken::Kind::Array) continue;
    // The strings of the TJ array are nested in its token, so they are gathered here. The dash
    // array passes through too but holds only numbers.
    for (const ContentToken& e : token.elements) {
      if (e.is_string()) strings.push_back(e.bytes);
    }
  }
  EXPECT_EQ(words, (std::vector<std::string>{"q", "cm", "rg", "d", "re", "f", "BT", "Tf", "Td", "Tj", "TJ", "ET",
                                             "BDC", "Do", "EMC", "Q"}));
  EXPECT_EQ(font, "F 1");
  // A slash or a number sign would end or alter the name, so both are written in hex; the plus
  // sign stays.
  EXPECT_EQ(ContentWriter().name("F2+0").name("a/b#").str(), "/F2+0 /a#2Fb#23");
  EXPECT_EQ(strings, (std::vector<std::string>{"a)b\\", "A(", "\xE9\n"}));
}

TEST(ContentWriter, OperatorEndHexAndRawBytes) {
  ContentWriter w(NumberFormat::fixed(2), ' ');
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  w.begin_text().show_hex(std::string("\x00\xAB", 2)).end_text();
  // Raw bytes get no separator added. Their own newline ends the PDF comment; without it the
  // operators after it would be part of that comment.
  w.raw("% kept\n").line_width(0.5).stroke();
  w.operand("<< /MCID 3 >>").name("Span").op("BDC");
  EXPECT_EQ(w.take_string(), "BT <00AB> Tj ET % kept\n0.50 w S << /MCID 3 >> /Span BDC ");
  EXPECT_TRUE(w.empty());
}

TEST(ContentWriter, NumberInItsOwnSpellingAndOperatorsOnOneLine) {
  ContentWriter w(NumberFormat::fixed(2));
  // The format given with the first number applies to it alone: 0.5 is followed by 0.50 in the
  // writer's own format.
  w.number(0.5, NumberFormat::rounded(3)).number(0.5).op("w");
  // operator_end holds for the operators after it until it is set again, so m and l share a line
  // with S, which ends it.
  w.operator_end(' ').move_to(1, 2).line_to(3, -0.001).operator_end('\n').stroke();
  EXPECT_EQ(w.str(), "0.5 0.50 w\n1.00 2.00 m 3.00 -0.00 l S\n");
}

TEST(ContentWriter, MixedSpellingsAndOperatorsPutInPlaceOfOthers) {
  ContentWriter w(NumberFormat::snapped(4));
  w.number(0.123456, NumberFormat::shortest()).number(0.123456).op("g");
  const std::array<double, 4> box{0, -0.5, 10.00001, 5};
  // The space replaces the newline after re only; f ends with the writer's newline again.
  w.numbers(box).op("re", ' ').fill();
  EXPECT_EQ(w.take_string(), "0.123456 0.1235 g\n0 -0.5 10 5 re f\n");

  // A replacement spliced into kept bytes loses its last operator end, and
  // only that: raw bytes and bare operands are kept as written.
  ContentWriter s;
  s.render_mode(0).show("x").render_mode(3);
  EXPECT_EQ(s.take_spliced(), "0 Tr\n(x) Tj\n3 Tr");
  // The last thing written is now the raw newline, so nothing is cut and the operator's own
  // newline stays in front of it.
  s.show("").raw("\n");
  EXPECT_EQ(s.take_spliced(), "() Tj\n\n");
  // Operands with no operator after them have no end to lose and come back whole.
  s.literal("a").integer(-20);
  EXPECT_EQ(s.take_spliced(), "(a) -20");
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace parvela::engine
