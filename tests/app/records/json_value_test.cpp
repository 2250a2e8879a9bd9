/*
 * Checks the JSON value type from text to tree and back: parsing in the default and strict modes,
 * dumping in compact and pretty styles, number layouts, repair of bad UTF-8, lookups, and building
 * by hand. Most tests are tables whose rows go through one loop, each row pairing an input with
 * the exact text or error expected. The last test carries a parsed value on into a record through
 * decode_arg, which ties the value tree to the record reader. The tests share no state, so they
 * can run in any order.
 */
#include "app/records/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "app/records/json_record.h"

namespace parvela::app::json {
namespace {

// A refused text comes back as "error: " plus the message instead of being dereferenced, so a row
// that should have parsed fails as a readable mismatch and the loop goes on to the next one.
std::string round_trip(std::string_view text, Style style = Style::Compact) {
  auto v = Value::parse(text);
  if (!v) return "error: " + v.error().display();
  return v->dump(style);
}

TEST(JsonValue, ParseAndDumpRoundTrip) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // How a number is spelled picks its kind. "-0" has no fraction or exponent, so it is an integer
  // and loses its sign, while "-0.0" stays a double and keeps it. "1e2" is a double too and
  // therefore comes out as 100.0, not 100.
  const Case kCases[] = {
      // Members keep their order; whitespace goes.
      {R"( { "b" : 1 , "a" : [ true , false , null ] , "c" : { } , "d" : [ ] } )",
       R"({"b":1,"a":[true,false,null],"c":{},"d":[]})"},
      // Integers stay exact across the whole 64-bit ranges; past them they
      // become doubles.
      {"[18446744073709551615,-9223372036854775808,18446744073709551616,-9223372036854775809]",
       "[18446744073709551615,-9223372036854775808,1.8446744073709552e+19,-9.223372036854776e+18]"},
      {"[-0,0.0,-0.0,1.0,1e2,0.1,1E-7,2.5e+3]", "[0,0.0,-0.0,1.0,100.0,0.1,1e-7,2500.0]"},
      // Escapes read to their characters; only what JSON needs is escaped
      // again, non-ASCII stays as it is.
      {R"(["\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t\u0001\u001f\u007f"])",
       "[\"\xC3\xA9\xF0\x9F\x98\x80/\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7F\"]"},
      {"\"\xE2\x82\xAC\"", "\"\xE2\x82\xAC\""},
      // A repeated key keeps its first place and its last value.
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      // A byte-order mark before the text is passed over.
      {"\xEF\xBB\xBF{\"a\":1}", R"({"a":1})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(round_trip(c.in), c.want);
  }
}

TEST(JsonValue, ParseRefusesWhatTheReaderRefuses) {
  struct Case {
    std::string_view in;
    std::string_view error;
  };
  // The message is compared whole, position included. Columns count from 1 and name the character
  // at which reading stopped: in "[1,]" the bracket after the comma is column 4. For the lone
  // surrogate it is column 9, the closing quote, because the second half of the pair was looked
  // for there. Empty text has read nothing and gives column 0.
  const Case kCases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {R"(["\ud800"])", "invalid unicode code point at line 1 column 9"},
      {"1e400", "number out of range at line 1 column 5"},
      {"{'a':1}", "key must be a string at line 1 column 2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    auto v = Value::parse(c.in);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().display(), c.error);
  }
  // Nesting is bounded as for the records.
  std::string deep(kMaxDepth + 1, '[');
  deep += std::string(kMaxDepth + 1, ']');
  EXPECT_FALSE(Value::parse(deep));
  // Dropping the first and the last character leaves kMaxDepth opening and kMaxDepth closing
  // brackets, still balanced. Together with the refusal above this pins the limit exactly:
  // kMaxDepth levels pass and one more does not.
  EXPECT_TRUE(Value::parse(std::string_view(deep).substr(1, 2 * kMaxDepth)));
}

TEST(JsonValue, StrictParseRefusesRepeatedKeysAndByteOrderMarks) {
  auto repeated = Value::parse("{\"a\":1,\n\"a\":2}", Parse::Strict);
  ASSERT_FALSE(repeated);
  // Column 3 of the second line is the closing quote of the repeated key, so the fault is reported
  // once the key has been read and before its value is.
  EXPECT_EQ(repeated.error().display(), "duplicate field `a` at line 2 column 3");
  EXPECT_FALSE(Value::parse("\xEF\xBB\xBF{}", Parse::Strict));
  // Repetition is judged within one object. Here "b" occurs at the top level and inside both inner
  // objects, and strict parsing still accepts it.
  EXPECT_EQ(Value::parse(R"({"a":{"b":1},"b":{"b":2}})", Parse::Strict)->dump(), R"({"a":{"b":1},"b":{"b":2}})");
}

TEST(JsonValue, PrettyFormIsTheWritersTwoSpaceForm) {
  // Empty containers stay closed up as {} and [] even in the pretty form; a line break goes in
  // only where there is something to indent.
  EXPECT_EQ(round_trip(R"({"a":[1,{"b":null}],"c":{},"d":[]})", Style::Pretty),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {},\n  \"d\": []\n}");
  EXPECT_EQ(round_trip("[]", Style::Pretty), "[]");
}

TEST(JsonValue, DoublesInBothLayouts) {
  struct Case {
    double value;
    std::string_view plain;
    std::string_view printf;
  };
  // The rows sit around the points where each layout changes to an exponent. The plain one still
  // writes 1e15 in full and changes at 1e16, where Printf has already changed at 1e15. At the
  // small end 0.00001 stays plain in one and becomes 1e-05 in the other, which also pads exponents
  // to two digits. JSON has no spelling for NaN or infinity, so both dump as null.
  const Case kCases[] = {
      {0.1, "0.1", "0.1"},
      {1.0, "1.0", "1.0"},
      {-0.0, "-0.0", "-0.0"},
      {123456789012345.6, "123456789012345.6", "123456789012345.6"},
      {1e15, "1000000000000000.0", "1e+15"},
      {1.25e15, "1250000000000000.0", "1.25e+15"},
      {1e16, "1e+16", "1e+16"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "0.00001", "1e-05"},
      {1.5e-7, "1.5e-7", "1.5e-07"},
      {1e300, "1e+300", "1e+300"},
      {5e-324, "5e-324", "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null", "null"},
      {std::numeric_limits<double>::infinity(), "null", "null"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(Value(c.value).dump(), c.plain);
    EXPECT_EQ(Value(c.value).dump(Style::Compact, DoubleForm::Printf), c.printf);
    // Rows that dump as null hold no number to read back, and NaN would not compare equal even to
    // itself, so they stop here.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(format_double(c.value, DoubleForm::Printf), c.printf);
      // Both read back as the same value.
      EXPECT_EQ(Value::parse(c.printf)->as_double(), c.value);
    }
  }
}

TEST(JsonValue, BadUtf8IsReplacedOncePerSequence) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // One replacement character stands for the longest run that could still have begun a valid
  // sequence. E2 82 is such a run, cut short, and gives one. C0 can never start a sequence and A0
  // cannot follow ED, so there each byte is replaced separately. The literals are split before "b"
  // and "A" because a hex escape would otherwise swallow those letters as further digits.
  const Case kCases[] = {
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xE2\x82"
       "A",
       "\"\xEF\xBF\xBD"
       "A\""},                                                       // cut short, then a character
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"end\xF0\x9F\x98", "\"end\xEF\xBF\xBD\""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Value(c.in).dump(), c.want);
    // Keys too.
    EXPECT_EQ(Value::object({{std::string(c.in), 1}}).dump(), std::string("{") + std::string(c.want) + ":1}");
  }
}

TEST(JsonValue, LookupsAndTypedViews) {
  const Value v =
      Value::parse(
          R"({"s":"text","n":-3,"u":7,"z":-0,"f":2.5,"big":9223372036854775808,"b":true,"a":[1,{"k":"deep"}]})")
          .value();
  EXPECT_EQ(v.member("a").element(1).member("k").string_or(), "deep");
  // Missing members, elements past the end and lookups into the wrong kind
  // all come out as null.
  EXPECT_TRUE(v.member("a").element(2).member("k").is_null());
  EXPECT_TRUE(v.member("s").member("x").is_null());
  EXPECT_TRUE(v.member("missing").element(0).is_null());
  // find reports absence with a null pointer, so its result must be checked before use; member
  // gives a null value instead, on which lookups can be chained.
  EXPECT_EQ(v.find("missing"), nullptr);
  EXPECT_TRUE(v.contains("b"));
  EXPECT_EQ(v.member("missing").string_or("fallback"), "fallback");

  EXPECT_EQ(v.member("b").as_bool(), true);
  EXPECT_EQ(v.member("s").as_bool(), std::nullopt);
  EXPECT_EQ(v.member("n").as_int(), -3);
  EXPECT_EQ(v.member("n").as_unsigned(), std::nullopt);
  EXPECT_EQ(v.member("u").as_unsigned(), 7u);
  EXPECT_EQ(v.member("z").as_unsigned(), std::nullopt);  // "-0" was written signed
  EXPECT_EQ(v.member("z").as_int(), 0);
  EXPECT_EQ(v.member("f").as_int(), std::nullopt);
  EXPECT_EQ(v.member("f").as_double(), 2.5);
  EXPECT_EQ(v.member("u").as_double(), 7.0);
  // The value is one above the largest signed 64-bit integer, so as_int gives nothing rather than
  // wrapping to a negative number, while as_unsigned still holds it exactly.
  EXPECT_EQ(v.member("big").as_int(), std::nullopt);
  EXPECT_EQ(v.member("big").as_unsigned(), 9223372036854775808u);
  EXPECT_EQ(v.member("s").as_double(), std::nullopt);
  EXPECT_EQ(v.member("a").size(), 2u);
  EXPECT_EQ(v.size(), 8u);
  // size counts members or elements, not characters: the string "text" has size 0.
  EXPECT_EQ(v.member("s").size(), 0u);
  EXPECT_EQ(v.member("s").kind(), Value::Kind::String);
}

TEST(JsonValue, BuildingKeepsTheOrderGiven) {
  // A default value is null and turns into an object at the first string subscript, just as list
  // below turns into an array at its first push_back.
  Value v;
  v["z"] = 1;
  v["a"] = Value::array({"x", nullptr, false, 2.5, -4});
  v["z"] = "again";  // replaces in place
  // set returns the value it was called on, so calls chain. "a" already exists and is replaced
  // where it stands, so it stays ahead of "m" although it is set after it.
  v.set("m", Value::object({{"k", std::string("v")}})).set("a", Value::array_of(std::vector<std::string>{"p", "q"}));
  v["m"]["n"] = std::uint64_t{18446744073709551615u};
  EXPECT_EQ(v.dump(), R"({"z":"again","a":["p","q"],"m":{"k":"v","n":18446744073709551615}})");

  Value list;
  list.push_back(1);
  list.push_back(Value::object());
  EXPECT_EQ(list.dump(), "[1,{}]");
  // Building into a value of another kind starts it afresh.
  Value text("t");
  text["k"] = true;
  EXPECT_EQ(text.dump(), R"({"k":true})");

  EXPECT_EQ(Value::parse(v.dump()).value(), v);
  // Equality tells integers from doubles but not signed from unsigned: 1 differs from 1.0, yet a
  // signed 5 equals an unsigned 5.
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(std::int64_t{5}), Value(5u));
}

}  // namespace

struct TwoNumbers {
  std::int64_t b = 0;
  std::int64_t a = 0;
};
// The fields are registered as b, then a, against key order, so reading them in registration order
// would make the test below fail.
PV_RECORD(TwoNumbers, field("b", &TwoNumbers::b), field("a", &TwoNumbers::a));

namespace {

// A parsed argument is read as a record with its members in ascending key
// order, whatever order the text or the record gives, so the fault reported
// first does not depend on the caller's order.
TEST(JsonValue, RecordsReadMembersInKeyOrder) {
  // Both members are wrong, and b comes first in the text as well as in the record. The message
  // must still quote "y", the value of a.
  const Value args = Value::parse(R"({"p":{"b":"x","a":"y"}})").value();
  auto read = decode_arg<TwoNumbers>("cmd", "p", args);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, R"(invalid args `p` for command `cmd`: invalid type: string "y", expected i64)");
  auto good = decode_arg<TwoNumbers>("cmd", "p", Value::parse(R"({"p":{"b":-0,"a":2}})").value());
  ASSERT_TRUE(good);
  EXPECT_EQ(good->a, 2);
  EXPECT_EQ(good->b, 0);
}

}  // namespace
}  // namespace parvela::app::json
