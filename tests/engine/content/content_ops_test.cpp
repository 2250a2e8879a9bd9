/*
 * Checks how a content stream is cut into operations, each with its operands, their values and
 * their byte ranges. The tests parse a literal through ops_of, and where ranges matter they cut
 * the same text with span_of, so expectations are source text rather than offsets. Cases run from
 * plain operators to nested values and inline images, including input that ends early.
 */
#include "engine/content/content_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::engine {
namespace {

using Kind = ContentValue::Kind;

std::vector<ContentOp> ops_of(std::string_view text) { return parse_all_content_ops(as_bytes(text)); }

// Ranges are half-open byte offsets, so end - start is the length. The text must be the one that
// was given to ops_of.
std::string_view span_of(std::string_view text, std::uint64_t start, std::uint64_t end) {
  return text.substr(start, end - start);
}

TEST(ContentOps, GivesEachOperationWithItsByteRange) {
  const std::string_view text = "q 1 0 0 1 10 20 cm /Im0 Do Q";
  const auto ops = ops_of(text);
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].op, "q");
  // The range runs from the first operand to the end of the operator; with no operands, as for Q,
  // it covers the operator alone.
  EXPECT_EQ(span_of(text, ops[1].start, ops[1].end), "1 0 0 1 10 20 cm");
  ASSERT_EQ(ops[1].operands.size(), 6u);
  EXPECT_EQ(ops[1].operands[5].value.number, 20);
  EXPECT_EQ(span_of(text, ops[1].operands[4].start, ops[1].operands[4].end), "10");
  ASSERT_EQ(ops[2].operands.size(), 1u);
  EXPECT_EQ(ops[2].operands[0].value.kind, Kind::Name);
  EXPECT_EQ(ops[2].operands[0].value.bytes, "Im0");
  EXPECT_EQ(span_of(text, ops[3].start, ops[3].end), "Q");

  // Operands after the last operator make no operation.
  EXPECT_EQ(ops_of("q 1 2 3").size(), 1u);
  EXPECT_TRUE(ops_of("% only a comment\n  ").empty());
}

TEST(ContentOps, SkipsDictionariesWholeAndKeepsNestedArrays) {
  const std::string_view text = "/Span << /ActualText (a>b) /Nested << /X 1 >> >> BDC [1 [2 3] (x)] TJ";
  const auto ops = ops_of(text);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].op, "BDC");
  ASSERT_EQ(ops[0].operands.size(), 2u);
  EXPECT_EQ(ops[0].operands[0].value.bytes, "Span");
  // A dictionary is one operand, and its contents show only through its range. Neither the ">" in
  // the string nor the inner ">>" may end it early.
  EXPECT_EQ(ops[0].operands[1].value.kind, Kind::Other);
  EXPECT_EQ(span_of(text, ops[0].operands[1].start, ops[0].operands[1].end),
            "<< /ActualText (a>b) /Nested << /X 1 >> >>");

  ASSERT_EQ(ops[1].operands.size(), 1u);
  const ContentValue& array = ops[1].operands[0].value;
  ASSERT_EQ(array.kind, Kind::Array);
  ASSERT_EQ(array.elements.size(), 3u);
  EXPECT_EQ(array.elements[0].kind, Kind::Number);
  EXPECT_EQ(array.elements[1].kind, Kind::Array);
  EXPECT_EQ(array.elements[1].elements.size(), 2u);
  EXPECT_EQ(array.elements[2].kind, Kind::String);

  // Arrays nested past the limit are read past whole; the stream goes on.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']') + " Tj Q";
  const auto deep_ops = ops_of(deep);
  ASSERT_EQ(deep_ops.size(), 2u);
  EXPECT_EQ(deep_ops[1].op, "Q");
}

TEST(ContentOps, ReadsOperandValues) {
  struct Case {
    std::string_view text;
    Kind kind;
    double number;
    std::string bytes;
  };
  // "\101" is octal for A, and a backslash before a newline joins the lines. An odd hex digit is
  // padded with 0, so the last 6 becomes 0x60, a backquote. The name with a NUL needs its explicit
  // length of 4: NUL is white space, so it ends the name and leaves x as the operator.
  const Case cases[] = {
      {"-.5 x", Kind::Number, -0.5, ""},
      {"+1.5 x", Kind::Number, 1.5, ""},
      {"5. x", Kind::Number, 5, ""},
      {"/A#20B x", Kind::Name, 0, "A B"},
      {std::string_view("/\xFF\0x", 4), Kind::Name, 0, "\xFF"},
      {"(a\\(b\\)\\101\\\nc) x", Kind::String, 0, "a(b)Ac"},
      {"<48656C6C6 > x", Kind::String, 0, "Hell`"},
      {"true x", Kind::Other, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto ops = ops_of(c.text);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].op, "x");
    ASSERT_EQ(ops[0].operands.size(), 1u);
    const ContentValue& v = ops[0].operands[0].value;
    EXPECT_EQ(v.kind, c.kind);
    if (c.kind == Kind::Number) {
      EXPECT_DOUBLE_EQ(v.number, c.number);
    }
    EXPECT_EQ(v.bytes, c.bytes);
  }
  // Numbers and words split as the interpreter splits them.
  const auto split = ops_of("1.2.3a 1e2 x");
  // A second dot starts a new number and there are no exponents: 1.2, .3, a, then 1, e2, then x
  // without operands.
  ASSERT_EQ(split.size(), 3u);
  EXPECT_EQ(split[0].op, "a");
  ASSERT_EQ(split[0].operands.size(), 2u);
  EXPECT_DOUBLE_EQ(split[0].operands[1].value.number, 0.3);
  EXPECT_EQ(split[1].op, "e2");
  EXPECT_EQ(split[2].op, "x");
}

TEST(ContentOps, ReadsInlineImagesToTheQualifyingEI) {
  const std::string_view text = "q BI /W 2 /H 1 /CS /G /F [/AHx] ID 0EI0\nEI Q";
  const auto ops = ops_of(text);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[1].op, "BI");
  EXPECT_EQ(span_of(text, ops[1].start, ops[1].end), "BI /W 2 /H 1 /CS /G /F [/AHx] ID 0EI0\nEI");
  ASSERT_EQ(ops[1].operands.size(), 1u);
  const ContentValue& image = ops[1].operands[0].value;
  ASSERT_EQ(image.kind, Kind::InlineImage);
  // Keys lose their slash, while values keep their written form, slash and brackets included, in
  // source order.
  const std::vector<std::pair<std::string, std::string>> params = {
      {"W", "2"}, {"H", "1"}, {"CS", "/G"}, {"F", "[/AHx]"}};
  EXPECT_EQ(image.parameters, params);
  // An "EI" without white space on both sides is data.
  EXPECT_EQ(span_of(text, image.data_start, image.data_end), "0EI0");
  EXPECT_EQ(ops[2].op, "Q");

  // Without an ending "EI" the data runs to the end of the stream, and a
  // nested "BI" is only a word.
  const std::string_view open = "BI /W BI ID abc";
  const auto unended = ops_of(open);
  ASSERT_EQ(unended.size(), 1u);
  // The data begins after the single space behind ID.
  EXPECT_EQ(span_of(open, unended[0].operands[0].value.data_start, unended[0].operands[0].value.data_end), "abc");
}

}  // namespace
}  // namespace parvela::engine
