/*
 * Builds small function dictionaries and streams in memory, runs them through parse_function and
 * evaluate_function, and compares the numbers that come out. Each builder fixes one FunctionType,
 * and run joins the two steps, so a check reads as a program or table, its inputs and the wanted
 * outputs. Rejection is checked on parse_function alone, which then returns an empty result. A
 * null document is enough until a reference has to be followed.
 */
#include "engine/content/function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Object numbers(std::initializer_list<double> values) {
  Array a;
  for (double v : values) a.push_back(Object::real(v));
  return Object::array(std::move(a));
}

Object calculator(std::string_view program, std::initializer_list<double> domain = {0, 1, 0, 1, 0, 1},
                  std::initializer_list<double> range = {}) {
  Dictionary d;
  d.set("FunctionType", Object::integer(4));
  d.set("Domain", numbers(domain));
  if (range.size() > 0) d.set("Range", numbers(range));
  return Object::stream(d, Bytes(program.begin(), program.end()));
}

std::vector<double> run(const Object& object, std::vector<double> inputs) {
  auto f = parse_function(nullptr, object);
  EXPECT_TRUE(f.has_value());
  if (!f) return {};
  return evaluate_function(*f, inputs);
}

// Depth counts the blocks inside the outer braces. Depth 1 gives `{ 1 { 1 pop } if }`: the first 1
// is the condition of the `if` that follows the inner block, and pop removes the innermost one.
std::string nested_blocks(int depth) {
  std::string text = "{ 1 ";
  for (int i = 0; i < depth; ++i) text += "{ 1 ";
  text += "pop ";
  for (int i = 0; i < depth; ++i) text += "} if ";
  return text + "}";
}

TEST(PostScriptFunction, OperatorsOnEdgeValues) {
  struct Case {
    std::string_view program;
    std::vector<double> want;
  };
  // Operations without a defined result yield 0 instead of stopping the program, and a missing
  // operand reads as 0: `exch` on an empty stack leaves two zeros, and `ifelse` without a
  // condition takes its second block. Ties round away from zero, and `atan` answers in degrees
  // from 0 up to 360, so `-1 0 atan` is 270 and not -90.
  const Case cases[] = {
      {"{ 1 0 div }", {0}},
      {"{ -4 sqrt }", {0}},
      {"{ 0 ln }", {0}},
      {"{ -2.5 round 2.5 round }", {-3, 3}},
      {"{ 1 -1 atan 0 1 atan -1 0 atan }", {135, 0, 270}},
      {"{ 1 2 3 3 1 roll }", {3, 1, 2}},
      {"{ 1 2 3 3 -1 roll }", {2, 3, 1}},
      {"{ 1 2 5 index }", {1, 2, 0}},
      {"{ pop }", {}},
      {"{ exch }", {0, 0}},
      {"{ 1 2 2 copy }", {1, 2, 1, 2}},
      {"{ 7 2 idiv -7 2 mod 7 0 idiv }", {3, -1, 0}},
      {"{ 1 3 bitshift 16 -2 bitshift 0 not 5 not }", {8, 4, 1, -6}},
      {"{ 2 10 exp 90 sin 0 cos }", {1024, 1, 1}},
      {"{ 1 2 lt 2 1 lt 3 3 eq 3 3 ne }", {1, 0, 1, 0}},
      {"{ 1 { 10 } { 20 } ifelse 0 { 30 } if }", {10}},
      {"{ { 10 } { 20 } ifelse }", {20}},
      {"{ 2.5 cvi 1.5e1 +2 .5 }", {2, 15, 2, 0.5}},
  };
  for (const auto& [program, want] : cases) {
    SCOPED_TRACE(program);
    EXPECT_EQ(run(calculator(program), {}), want);
  }
  // The smallest integer divided by -1 does not trap.
  const auto big = run(calculator("{ -9223372036854775808 -1 idiv -9223372036854775808 -1 mod }"), {});
  // Just the count is checked, which leaves both values open. The quotient 9223372036854775808
  // does not fit a signed 64-bit integer, so a plain C++ division would be undefined.
  EXPECT_EQ(big.size(), 2u);
}

TEST(PostScriptFunction, RangeClampsOnlyAWholeResult) {
  struct Case {
    std::initializer_list<double> range;
    std::vector<double> want;
  };
  const Case cases[] = {{{0, 1}, {0.75}}, {{0, 0.5}, {0.5}}, {{}, {0.75}}, {{0, 1, 0, 1}, {0.75}}};
  for (const auto& [range, want] : cases) {
    EXPECT_EQ(run(calculator("{ add }", {0, 1, 0, 1}, range), {0.25, 0.5}), want);
  }
  // Inputs are clamped to the domain before the program runs.
  EXPECT_EQ(run(calculator("{ }", {0, 1}), {5}), std::vector<double>{1});
}

TEST(PostScriptFunction, RejectsBadProgramsAndDeepNesting) {
  EXPECT_FALSE(parse_function(nullptr, calculator("{ if }")));
  EXPECT_FALSE(parse_function(nullptr, calculator("{ 1 foo }")));
  EXPECT_TRUE(parse_function(nullptr, calculator(nested_blocks(32))));
  EXPECT_FALSE(parse_function(nullptr, calculator(nested_blocks(33))));
  // A bare dictionary has no program.
  Dictionary d;
  d.set("FunctionType", Object::integer(4));
  EXPECT_FALSE(parse_function(nullptr, Object::dictionary(d)));
}

TEST(PostScriptFunction, StackGrowthStops) {
  // Each dup adds a value; running stops once the stack passes its cap.
  std::string program = "{ 1";
  for (int i = 0; i < 3000; ++i) program += " dup";
  program += " }";
  const auto out = run(calculator(program), {});
  // Run in full, the program would leave 3001 values. The window allows one or two values past the
  // cap before running stops, and the loop count has to stay above it for the test to mean
  // anything.
  EXPECT_LE(out.size(), kMaxPostScriptStack + 2);
  EXPECT_GT(out.size(), kMaxPostScriptStack);
}

Object exponential(double n, std::initializer_list<double> domain) {
  Dictionary d;
  d.set("FunctionType", Object::integer(2));
  d.set("Domain", numbers(domain));
  d.set("C0", numbers({0}));
  d.set("C1", numbers({1}));
  d.set("N", Object::real(n));
  return Object::dictionary(d);
}

TEST(ExponentialFunction, NegativeInputsKeepTheirSignForWholeExponents) {
  struct Case {
    double n, x, want;
  };
  // With C0 0 and C1 1 the output is plain x to the power n. A negative base with a fractional
  // exponent has no real power and gives 0. In the last row the Domain clamps 5 to 3 first, giving
  // 9.
  const Case cases[] = {
      {3, -2, -8}, {2, -0.5, 0.25}, {1, -0.5, -0.5}, {0.5, -1, 0}, {0.5, 2.25, 1.5}, {2, 5, 9},
  };
  for (const auto& [n, x, want] : cases) {
    SCOPED_TRACE(n);
    const auto out = run(exponential(n, {-3, 3}), {x});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0], want);
  }
  // Defaults: C0 0, C1 1; the longer of the two sets the output count.
  Dictionary d;
  d.set("FunctionType", Object::integer(2));
  d.set("C1", numbers({1, 2, 3}));
  EXPECT_EQ(run(Object::dictionary(d), {0.5}), (std::vector<double>{0.5, 1, 1.5}));
}

Object sampled(std::initializer_list<double> size, std::initializer_list<double> range, int bits, Bytes data) {
  Dictionary d;
  d.set("FunctionType", Object::integer(0));
  Array domain;
  for (std::size_t i = 0; i < size.size(); ++i) {
    domain.push_back(Object::integer(0));
    domain.push_back(Object::integer(1));
  }
  d.set("Domain", Object::array(domain));
  d.set("Size", numbers(size));
  if (range.size() > 0) d.set("Range", numbers(range));
  d.set("BitsPerSample", Object::integer(bits));
  return Object::stream(d, std::move(data));
}

TEST(SampledFunction, InterpolatesOneInputAndSnapsSeveral) {
  EXPECT_EQ(run(sampled({2}, {0, 1}, 8, {0, 255}), {0.5}), std::vector<double>{0.5});
  // Two inputs: the nearest grid point, halfway goes down.
  const Object grid = sampled({2, 2}, {0, 1}, 8, {0, 85, 170, 255});
  // The first input varies fastest, so grid point (x, y) is sample x + 2 * y: 0.51 rounds to
  // column 1 and reads 85, and y 0.9 rounds to row 1 and reads 170. The inputs 7, -3 are clamped
  // to (1, 0).
  const struct {
    double x, y, want;
  } cases[] = {{0.5, 0, 0}, {0.51, 0, 85.0 / 255}, {0, 0.9, 170.0 / 255}, {1, 1, 1}, {7, -3, 85.0 / 255}};
  for (const auto& c : cases) {
    const auto out = run(grid, {c.x, c.y});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0], c.want);
  }
  // Samples past the end of the data read as 0.
  EXPECT_EQ(run(sampled({4}, {0, 1}, 16, {0xFF, 0xFF}), {1}), std::vector<double>{0});
  EXPECT_FALSE(parse_function(nullptr, sampled({2}, {}, 8, {0, 255})));
}

TEST(SampledFunction, ReadsEveryPackedWidth) {
  const Bytes data = {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A};
  // The index counts samples of the given width, high bits first: 12-bit sample 1 is bits 12 to
  // 23, the digits DEF. Sample 5 starts at bit 60, finds the final digit A and gets zeros for the
  // rest. Width 7 reads 0, as does an index whose bit position does not fit 64 bits.
  const struct {
    std::uint64_t index;
    std::uint32_t bits;
    double want;
  } cases[] = {{0, 1, 1},     {1, 1, 0},      {3, 2, 3},          {1, 4, 0xB},       {2, 8, 0xEF},
               {1, 12, 0xDEF}, {1, 16, 0xEF12}, {1, 24, 0x123456}, {1, 32, 0x3456789A}, {2, 32, 0},
               {5, 12, 0xA00}, {0, 7, 0},      {~0ull, 24, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(read_sample(data, c.index, c.bits), c.want);
  }
}

Object stitching(Array functions, std::initializer_list<double> bounds) {
  Dictionary d;
  d.set("FunctionType", Object::integer(3));
  d.set("Domain", numbers({0, 1}));
  d.set("Functions", Object::array(std::move(functions)));
  d.set("Bounds", numbers(bounds));
  d.set("Encode", numbers({0, 1, 0, 1}));
  return Object::dictionary(d);
}

TEST(StitchingFunction, BoundBelongsToTheIntervalAbove) {
  const Object f = stitching({exponential(1, {0, 1}), calculator("{ 10 add }", {0, 1})}, {0.5});
  // At 0.5 the second interval, 0.5 to 1, is chosen and Encode maps its start to 0, so adding 10
  // gives 10. Below the bound, 0.25 is halfway through 0 to 0.5 and becomes 0.5.
  EXPECT_EQ(run(f, {0.5}), std::vector<double>{10});
  EXPECT_EQ(run(f, {0.25}), std::vector<double>{0.5});
  // No function for the chosen interval: empty.
  EXPECT_TRUE(run(stitching({exponential(1, {0, 1})}, {0.5}), {0.75}).empty());
  EXPECT_FALSE(parse_function(nullptr, stitching({exponential(1, {0, 1}), Object::integer(3)}, {0.5})));
}

TEST(StitchingFunction, SelfReferenceAndFanOutEnd) {
  Document doc;
  doc.objects[ObjectId{1, 0}] = stitching({Object::reference({1, 0})}, {});
  Array many;
  // Ten references back to the same object: a limit on depth alone would still allow ten times
  // more work with each level, so the total has to be bounded too.
  for (int i = 0; i < 10; ++i) many.push_back(Object::reference({2, 0}));
  doc.objects[ObjectId{2, 0}] = stitching(many, {});
  const double start = test::thread_cpu_seconds();
  EXPECT_FALSE(parse_function(&doc, Object::reference({1, 0})));
  EXPECT_FALSE(parse_function(&doc, Object::reference({2, 0})));
  EXPECT_LT(test::thread_cpu_seconds() - start, 2.0);
}

TEST(FunctionParsing, RejectsUnknownTypes) {
  for (std::int64_t type : {1, -1, 5}) {
    Dictionary d;
    d.set("FunctionType", Object::integer(type));
    EXPECT_FALSE(parse_function(nullptr, Object::dictionary(d)));
  }
  EXPECT_FALSE(parse_function(nullptr, Object::integer(2)));
}

TEST(ClampToPair, NaNBoundsGiveWay) {
  // A reversed pair such as 1, 0 still works as 0 to 1. With one NaN bound the other serves as
  // both ends, so 5 and -5 both become 2; with two, the value passes unchanged.
  const struct {
    double x, a, b, want;
  } cases[] = {{5, 1, 0, 1}, {-1, 0, 1, 0}, {5, kNaN, 2, 2}, {-5, kNaN, 2, 2}, {5, kNaN, kNaN, 5}};
  for (const auto& c : cases) EXPECT_EQ(clamp_to_pair(c.x, c.a, c.b), c.want);
  EXPECT_TRUE(std::isnan(clamp_to_pair(kNaN, 0, 1)));
}

}  // namespace
}  // namespace parvela::engine
