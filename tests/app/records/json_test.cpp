/*
 * Tests the JSON writer, the reader and the mapping between JSON and described records. Two small
 * records defined here supply defaults, an optional field and nesting; the rest works on plain
 * texts. Wherever Python can serve as a second opinion, the test first makes its own checks, then
 * writes its inputs in hexadecimal with the program's results to a file, and a script compares
 * them. Without python3 only that last part is skipped. Error texts are compared in full, position
 * included, so a change in wording or in column counting shows up here.
 */
#include "app/records/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/records/json_record.h"
#include "tests/support/test_support.h"

namespace parvela::app::json {

// Records used only here, to exercise what the program's records do not all
// have: defaults, a one-field record, nesting.
struct Prefs {
  std::string engine = "tesseract";
  bool sync = false;
  std::int64_t limit = 30;
  // An optional field may be left out of an object even without a default in the description
  // below, but the array form still needs a place for it.
  std::optional<std::string> folder;
  double scale = 1.0;
  std::vector<std::string> recent;
};

template <>
struct Describe<Prefs> {
  // This name appears in error texts, as in "expected struct Prefs".
  static constexpr std::string_view kName = "Prefs";
  // The order of this list is both the order in which keys are written and the order in which
  // array elements are read. Fields marked kDefault keep the value from their initialiser when
  // absent. The engine and sync fields are not marked, so a text without them is refused although
  // the struct gives them initial values.
  static constexpr auto kFields =
      std::tuple{field("engine", &Prefs::engine), field("sync", &Prefs::sync),
                 field("limit", &Prefs::limit, Presence::kDefault), field("folder", &Prefs::folder),
                 field("scale", &Prefs::scale, Presence::kDefault), field("recent", &Prefs::recent, Presence::kDefault)};
};

struct Manifest {
  std::vector<Prefs> entries;
};

template <>
struct Describe<Manifest> {
  static constexpr std::string_view kName = "Manifest";
  // With a single field, Manifest also covers the singular "1 element" in the length error.
  static constexpr auto kFields = std::tuple{field("entries", &Manifest::entries)};
};

namespace {

std::string hex(std::string_view bytes) {
  std::string out;
  // The bytes are taken as unsigned char because a plain char may be signed, and 0xff would then
  // be formatted as a negative number instead of "ff".
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Gives balanced brackets, so nested(2) is "[[]]" and a refusal can only be due to the depth.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Reads any value the way a record whose every key is a field would: a
// repeated key anywhere is refused.
Expected<void> strict_walk(Source& s) {
  // Peeking tells the kind of value without consuming it, so the same source can then be handed to
  // the matching branch or to skip().
  auto t = s.peek();
  if (!t) return std::unexpected(t.error());
  if (*t == Token::Array) {
    if (auto r = s.enter_array(); !r) return r;
    while (true) {
      // There are three outcomes: an error, false once the array has ended, or true with the
      // source standing at the next value. That value has to be consumed before the next call,
      // which the recursion does.
      auto more = s.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if (auto r = strict_walk(s); !r) return r;
    }
  }
  if (*t == Token::Object) {
    if (auto r = s.enter_object(); !r) return r;
    // The set is local to one object, so [{"k":1},{"k":2}] is accepted while the same key twice in
    // one object is not.
    std::set<std::string> keys;
    while (true) {
      auto key = s.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) return {};
      // The check comes before the value is read, so a repeated key is refused whatever its value
      // is.
      if (!keys.insert(**key).second) return std::unexpected(duplicate_field(s, **key));
      if (auto r = strict_walk(s); !r) return r;
    }
  }
  // Arrays and objects have returned above, so this consumes a single scalar and still reports its
  // faults.
  return s.skip();
}

bool strict_accepts(std::string_view text) {
  TextSource s(text);
  // The walk ends with the first complete value. finish() is what refuses anything after it, such
  // as the x in "{} x".
  return strict_walk(s) && s.finish();
}

// Runs a python3 script over lines of hex-encoded inputs; its output lines.
std::vector<std::string> run_python(const std::string& tag, const std::string& script,
                                    const std::vector<std::string>& lines) {
  // The directory lives until this function returns, so the output has to be collected before
  // then.
  test::TempDir dir(tag);
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  test::write_file(dir.path() / "in.txt", input);
  test::write_file(dir.path() / "check.py", script);
  auto result = test::run_command("python3 " + test::shell_quote((dir.path() / "check.py").string()) + " " +
                                  test::shell_quote((dir.path() / "in.txt").string()));
  // An ASSERT cannot be used here because it returns without a value, and this function returns a
  // vector. After a failure the caller still gets whatever was printed.
  EXPECT_EQ(result.exit_code, 0) << result.output;
  std::vector<std::string> out;
  std::istringstream in(result.output);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(JsonWriter, FloatsUseShortestDigitsAndThePlainRange) {
  struct Case {
    double in;
    std::string_view want;
  };
  // Magnitudes from 1e-5 up to but not including 1e16 are written plainly, with ".0" added to
  // whole numbers, and all others with an exponent. Thus 0.00001 stays plain while 1e-6 does not,
  // and 9999999999999998.0 is plain while 1e16 becomes "1e+16". Negative zero keeps its sign.
  const Case kCases[] = {
      {2.0, "2.0"},          {3.0, "3.0"},
      {1234.5, "1234.5"},    {0.1, "0.1"},
      {0.0, "0.0"},          {-0.0, "-0.0"},
      {0.00001, "0.00001"},  {0.000015, "0.000015"},
      {1e-6, "1e-6"},        {0.00000015, "1.5e-7"},
      {1e16, "1e+16"},       {9999999999999998.0, "9999999999999998.0"},
      {-612.25, "-612.25"},  {1.2345678901234568e17, "1.2345678901234568e+17"},
      {5e-324, "5e-324"},    {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {1e15, "1000000000000000.0"}, {100.0, "100.0"},
  };
  for (const auto& [in, want] : kCases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(format_double(in), want);
  }
  Writer w(Style::Compact);
  EXPECT_TRUE(w.begin_array());
  // JSON has no notation for these three values, so each is written as null and the array stays
  // valid.
  w.number(std::numeric_limits<double>::quiet_NaN());
  w.number(std::numeric_limits<double>::infinity());
  w.number(-std::numeric_limits<double>::infinity());
  w.end_array();
  EXPECT_EQ(w.take(), "[null,null,null]");
}

TEST(JsonWriter, RandomDoublesReadBackBitForBit) {
  // The seed is fixed so that a failure can be repeated with the same library.
  std::mt19937_64 rng(20260101);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-7, 17);
  std::vector<double> values;
  values.reserve(100000);
  // Random bit patterns can be infinities or NaN, which are dropped below. The loop therefore
  // counts the values kept, not the attempts, and the kind of value alternates with that count.
  while (values.size() < 100000) {
    // Half random bit patterns (mostly far outside the plain range), half
    // values around its edges.
    double v = values.size() % 2 ? std::bit_cast<double>(rng()) : mantissa(rng) * std::pow(10.0, exponent(rng));
    if (rng() & 1) v = -v;
    if (std::isfinite(v)) values.push_back(v);
  }
  std::vector<std::string> lines;
  lines.reserve(values.size());
  std::size_t failures = 0;
  for (double v : values) {
    const std::string text = format_double(v);
    auto back = parse_text<double>(text);
    const double mag = std::fabs(v);
    // Zero is below 1e-5 as well, but it is written plainly, so it has to be excluded here.
    const bool want_exponent = mag != 0.0 && (mag < 1e-5 || mag >= 1e16);
    // Comparing the bits instead of the values also catches a lost sign, since -0.0 == 0.0 is
    // true. The other conditions check that an exponent appears only outside the plain range and
    // that a plain number has a decimal point.
    const bool ok = back && std::bit_cast<std::uint64_t>(*back) == std::bit_cast<std::uint64_t>(v) &&
                    (text.find('e') != std::string::npos) == want_exponent &&
                    (want_exponent || text.find('.') != std::string::npos);
    // The counter rises with each failure, but only the first nine are printed, which keeps a
    // broken formatter from flooding the log.
    if (!ok && ++failures < 10) ADD_FAILURE() << text;
    // The value is passed as 16 hexadecimal digits, most significant first, which is the byte
    // order the script unpacks with '>d'. That way Python gets the exact double without relying on
    // the text under test.
    lines.push_back(fmt::format("{:016x} {}", std::bit_cast<std::uint64_t>(v), text));
  }
  EXPECT_EQ(failures, 0u);

  if (!test::have_program("python3")) GTEST_SKIP() << "python3 not installed";
  // Python's float() is the judge of the value and its repr of the digit
  // count (ours may differ from repr only in layout).
  const std::string script = R"(import struct, sys
def digits(s):
    m = s.lstrip('-').split('e')[0].replace('.', '').lstrip('0').rstrip('0')
    return m or '0'
bad = 0
for line in open(sys.argv[1]):
    bits, text = line.split()
    want = struct.unpack('>d', bytes.fromhex(bits))[0]
    got = float(text)
    if struct.pack('>d', got) != struct.pack('>d', want) or len(digits(text)) != len(digits(repr(want))):
        bad += 1
        if bad < 10: print('mismatch', bits, text, repr(want))
print('bad', bad)
)";
  auto out = run_python("json-floats", script, lines);
  // back() on an empty vector is undefined, so a script that printed nothing has to stop the test
  // here.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "bad 0");
}

TEST(JsonWriter, EscapesExactlyTheRequiredCharacters) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case kCases[] = {
      {"a\tb\"c\\\xC3\xA9", "\"a\\tb\\\"c\\\\\xC3\xA9\""},
      {"\x1f", "\"\\u001f\""},
      {std::string_view("\0", 1), "\"\\u0000\""},
      {"\b\f\n\r\x0b", "\"\\b\\f\\n\\r\\u000b\""},
      {"/\x7f", "\"/\x7f\""},
      {"\xE2\x80\xA6\xF0\x9F\x98\x80", "\"\xE2\x80\xA6\xF0\x9F\x98\x80\""},
  };
  for (const auto& [in, want] : kCases) {
    std::string out;
    append_quoted(out, in);
    EXPECT_EQ(out, want);
  }
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharactersLikePython) {
  // Covers stray and truncated bytes, an overlong form, an encoded surrogate and a code point
  // above U+10FFFF, together with valid text that must not change.
  const std::vector<std::string> kInputs = {
      "\xff", "a\xc3", "\xc3\x28", "\xe2\x82", "\xe2\x82\x28", "\xc0\xaf", "\xed\xa0\x80",
      "\xf4\x90\x80\x80", "\xf0\x9f\x98", "ok \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\x80\x80", "/tmp/r\xe9sum\xe9.pdf"};
  std::vector<std::string> lines;
  for (const auto& in : kInputs) {
    const std::string fixed = to_valid_utf8(in);
    std::string quoted;
    append_quoted(quoted, in);
    // None of the inputs holds a character that needs an escape, so quoting must give exactly the
    // repaired text between quotes.
    EXPECT_EQ(quoted, "\"" + fixed + "\"");
    // Repairing a repaired text must change nothing, since the replacement character is itself
    // valid UTF-8.
    EXPECT_EQ(to_valid_utf8(fixed), fixed);
    // Python decides how many replacement characters each broken sequence yields, which is the
    // part that decoders can differ on.
    lines.push_back(hex(in) + " " + hex(fixed));
  }
  if (!test::have_program("python3")) GTEST_SKIP() << "python3 not installed";
  const std::string script = R"(import sys
for line in open(sys.argv[1]):
    raw, ours = line.split()
    want = bytes.fromhex(raw).decode('utf-8', 'replace').encode('utf-8').hex()
    print('ok' if want == ours else 'mismatch ' + raw + ' ' + want + ' ' + ours)
)";
  for (const auto& line : run_python("json-utf8", script, lines)) EXPECT_EQ(line, "ok");
}

TEST(JsonWriter, PrettyFormLayout) {
  Prefs p;
  p.folder = "/x";
  // The first entry has a folder and the second has none, so the layout is checked with both a
  // string and a null in the same place.
  auto text = write(Manifest{{p, Prefs{}}}, Style::Pretty);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"engine\": \"tesseract\",\n"
            "      \"sync\": false,\n"
            "      \"limit\": 30,\n"
            "      \"folder\": \"/x\",\n"
            "      \"scale\": 1.0,\n"
            "      \"recent\": []\n"
            "    },\n"
            "    {\n"
            "      \"engine\": \"tesseract\",\n"
            "      \"sync\": false,\n"
            "      \"limit\": 30,\n"
            "      \"folder\": null,\n"
            "      \"scale\": 1.0,\n"
            "      \"recent\": []\n"
            "    }\n"
            "  ]\n"
            "}");
  auto empty = write(Manifest{}, Style::Pretty);
  ASSERT_TRUE(empty);
  // An empty array stays on one line as [] in the pretty form too.
  EXPECT_EQ(*empty, "{\n  \"entries\": []\n}");
  auto compact = write(Manifest{{Prefs{}}});
  ASSERT_TRUE(compact);
  EXPECT_EQ(*compact,
            R"({"entries":[{"engine":"tesseract","sync":false,"limit":30,"folder":null,"scale":1.0,"recent":[]}]})");
}

TEST(JsonReader, AcceptsAndRefusesLikePython) {
  // Includes the edges of what is allowed: nesting of exactly kMaxDepth, an integer too long for
  // 64 bits, and -1e-400, which is too small for a double but is not an error.
  std::vector<std::string> good = {
      "{}", "[]", " [1, 2.5, -3e2, true, false, null] ", R"({"a":{"b":[{}]}})", R"("\u00e9\n\/\b")",
      R"("\ud83d\ude00")", "0", "-0.0e+1", "1E5", "\"\xC3\xA9\"", R"({"a":1,"b":1})", "\n\r\t{}\n\r\t",
      "123456789012345678901234567890", R"(["\u0000"])", R"({"":0})", nested(kMaxDepth), "-1e-400",
      R"([{"k":1},{"k":2}])"};
  // Texts with repeated keys are refused by strict_walk and not by the grammar, so the Python
  // script needs its own check to agree on them.
  std::vector<std::string> bad = {
      "", " ", "\xEF\xBB\xBF{}", "{} x", "[] []", "[1,]", R"({"a":1,})", "[1 2]", R"({"a" 1})", "{a:1}",
      "{1:2}", "[tru]", "nul", "NaN", "Infinity", "-Infinity", "[NaN]", "01", "1.", ".5", "+1", "1e", "-",
      "\"abc", R"("\x")", R"("\u12")", "\"a\tb\"", "\"\x01\"", R"({"a":1,"a":2})", R"({"a":1,"a":1})",
      R"([{"x":{"k":1,"k":2}}])", "'a'", "[1,,2]", "{,}", "\"\xff\"", std::string("[]\0", 3), "\x0c[]", "1 2",
      "[1]]", "{\"a\":1}}", "\"\xed\xa0\x80\""};
  std::vector<std::string> lines;
  for (const auto& t : good) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(strict_accepts(t));
    lines.push_back(hex(t) + " ok");
  }
  for (const auto& t : bad) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(strict_accepts(t));
    lines.push_back(hex(t) + " err");
  }
  // Where we are stricter on purpose: lone surrogates, numbers that overflow
  // a double, nesting past our limit.
  const std::vector<std::string> kStricter = {R"("\ud800")", R"("\udc00x")", "1e400", "[-1e400]",
                                              nested(kMaxDepth + 1)};
  // These are not added to the lines for Python, because its parser accepts lone surrogates and
  // reads 1e400 as infinity.
  for (const auto& t : kStricter) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(strict_accepts(t));
  }

  if (!test::have_program("python3")) GTEST_SKIP() << "python3 not installed";
  // Two hooks make Python as strict as this reader: one refuses repeated keys, the other NaN and
  // the infinities, which json.loads would take. The line is split at single spaces because an
  // empty input has an empty first column, which a plain split() would drop.
  const std::string script = R"(import json, sys
def pairs(p):
    keys = [k for k, _ in p]
    if len(keys) != len(set(keys)): raise ValueError('duplicate')
    return dict(p)
def constant(c): raise ValueError('constant')
for line in open(sys.argv[1]):
    raw, ours = (line.rstrip('\n').split(' ') + [''])[:2]
    try:
        json.loads(bytes.fromhex(raw).decode('utf-8'), object_pairs_hook=pairs, parse_constant=constant)
        got = 'ok'
    except Exception:
        got = 'err'
    print('agree' if got == ours else 'disagree ' + raw + ' python=' + got)
)";
  for (const auto& line : run_python("json-accept", script, lines)) EXPECT_EQ(line, "agree");
}

TEST(JsonReader, ErrorTextsCarryLineAndColumn) {
  struct Case {
    std::string text;
    std::string_view want;
  };
  const Case kCases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  ", ""},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[tru]", "expected ident at line 1 column 5"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {R"("\ud800")", "invalid unicode code point at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {nested(kMaxDepth + 1), "recursion limit exceeded at line 1 column 128"},
      {nested(kMaxDepth), ""},
  };
  for (const auto& [text, want] : kCases) {
    SCOPED_TRACE(text);
    auto r = validate(text);
    // An empty expected text means that the input is valid, so both outcomes fit into one
    // comparison.
    EXPECT_EQ(r ? std::string() : r.error().display(), want);
  }
  // A deep text is refused, not a stack overflow.
  EXPECT_FALSE(validate(std::string(1'000'000, '[')));
}

TEST(JsonRecord, ObjectFormRules) {
  struct Case {
    std::string text;
    std::string_view error;  // empty: accepted
  };
  // Numbers are judged by their spelling: 1e2 is a floating point number and is refused for an
  // integer field although its value is 100. 9223372036854775808 is one more than the largest i64,
  // so it counts as an invalid value, not as an invalid type. Key names must match in case, so
  // "Engine" is just an unknown key.
  const Case kCases[] = {
      {R"({"engine":"a","sync":true})", ""},
      // Unknown keys are skipped, repeated or not; their values must be
      // well formed.
      {R"({"engine":"a","x":[1,{"y":2}],"x":0,"sync":true})", ""},
      {R"({"engine":"a","x":[1,},"sync":true})", "expected value at line 1 column 22"},
      {R"({"engine":"a","sync":true,"engine":"a"})", "duplicate field `engine` at line 1 column 34"},
      {R"({"Engine":"a","sync":true})", "missing field `engine` at line 1 column 26"},
      {R"({"folder":"x"})", "missing field `engine` at line 1 column 14"},
      {R"({"engine":"a","sync":1})", "invalid type: integer `1`, expected a boolean at line 1 column 22"},
      {R"({"engine":null,"sync":true})", "invalid type: null, expected a string at line 1 column 14"},
      {R"({"engine":"a","sync":true,"limit":3.0})", "invalid type: floating point `3.0`, expected i64 at line 1 column 37"},
      {R"({"engine":"a","sync":true,"limit":1e2})", "invalid type: floating point `100.0`, expected i64 at line 1 column 37"},
      {R"({"engine":"a","sync":true,"limit":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 53"},
      {R"({"engine":"a","sync":true,"recent":null})", "invalid type: null, expected a sequence at line 1 column 39"},
      {R"({"engine":"a","sync":true,"recent":["a",2]})", "invalid type: integer `2`, expected a string at line 1 column 41"},
      // A refused value wins over a missing field: presence comes last.
      {R"({"sync":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 13"},
      {R"("prefs")", "invalid type: string \"prefs\", expected struct Prefs at line 1 column 7"},
      {"null", "invalid type: null, expected struct Prefs at line 1 column 4"},
      {R"({"engine":"a","sync":true} {})", "trailing characters at line 1 column 28"},
  };
  for (const auto& [text, error] : kCases) {
    SCOPED_TRACE(text);
    auto r = parse_text<Prefs>(text);
    EXPECT_EQ(r ? std::string() : r.error().display(), error);
  }
  // An integer is accepted for a double field, though not the other way round. The limit is absent
  // and keeps its default of 30.
  auto p = parse_text<Prefs>(R"({"scale":3,"engine":"e","sync":true,"folder":null})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scale, 3.0);
  EXPECT_EQ(p->limit, 30);
  // Minus zero without a point or exponent is still an integer and reads as 0.
  auto zero = parse_text<Prefs>(R"({"engine":"e","sync":true,"limit":-0})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->limit, 0);
  EXPECT_FALSE(p->folder);
  // Non-finite values are written as null and must read back.
  Prefs nan;
  nan.scale = std::numeric_limits<double>::infinity();
  auto text = write(nan);
  ASSERT_TRUE(text);
  auto back = parse_text<Prefs>(*text);
  ASSERT_TRUE(back) << back.error().display();
  // The null comes back as NaN, so the text can be read again but the original infinity is lost.
  EXPECT_TRUE(std::isnan(back->scale));
}

TEST(JsonRecord, ArrayFormRules) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  // A short array is accepted only if every field left over has a default. Four elements reach
  // past the folder, so the scale and the recent list may be missing; three end before the folder
  // and are refused. The length in the error is the number of elements present, as the 7 in the
  // fourth row shows.
  const Case kCases[] = {
      // Stops after the last field without a default: the rest default.
      {R"(["a",true,5,null])", ""},
      {R"(["a",true,5,"/f",2.5,["r"]])", ""},
      // Ends before the optional field, which has no default.
      {R"(["a",true,5])", "invalid length 3, expected struct Prefs with 6 elements at line 1 column 12"},
      {R"(["a",true,5,null,1,[],0])", "invalid length 7, expected struct Prefs with 6 elements at line 1 column 24"},
      {R"([])", "invalid length 0, expected struct Prefs with 6 elements at line 1 column 2"},
  };
  for (const auto& [text, error] : kCases) {
    SCOPED_TRACE(text);
    auto r = parse_text<Prefs>(text);
    EXPECT_EQ(r ? std::string() : r.error().display(), error);
  }
  auto one = parse_text<Manifest>("[]");
  ASSERT_FALSE(one);
  // The message member holds the text without the position that display() adds.
  EXPECT_EQ(one.error().message, "invalid length 0, expected struct Manifest with 1 element");
  // The brackets are, from outside in, the manifest, its list of entries and one Prefs. The entry
  // stops after the folder, so its scale must be the default 1.0.
  auto nested_form = parse_text<Manifest>(R"([[["a",false,1,null]]])");
  ASSERT_TRUE(nested_form) << nested_form.error().display();
  ASSERT_EQ(nested_form->entries.size(), 1u);
  EXPECT_EQ(nested_form->entries[0].engine, "a");
  EXPECT_EQ(nested_form->entries[0].scale, 1.0);
}

// Damaged texts are refused or read, never a crash or a hang (run it under
// the sanitizers to see the difference).
TEST(JsonRecord, MutatedTextsAreHandled) {
  // The seeds are valid manifests in object form, in array form and with an unknown key, so
  // mutations reach the field readers, the positional reader and the skipping of values.
  const std::string kSeeds[] = {
      R"({"entries":[{"engine":"a\u00e9\n","sync":true,"limit":-5,"folder":null,"scale":1.5e-7,"recent":["x"]}]})",
      R"([[["a",false,1,null,2,[]]]])",
      R"({"entries":[],"x":{"y":[1,2,{"z":"\ud83d\ude00"}]}})",
  };
  // Made of characters that matter to the grammar plus three bytes that break UTF-8 when they
  // stand alone. The literal's closing NUL is left out by the "sizeof - 1" below.
  constexpr char kAlphabet[] = "{}[]\",:\\u0123456789eE.-+ntfalsr \n\xff\xc3\xed";
  std::mt19937 rng(7);
  std::size_t accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = kSeeds[i % 3];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Erasing can leave the text empty, and the remainder by its size in the next line would then
    // divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = kAlphabet[rng() % (sizeof(kAlphabet) - 1)]; break;
        // Up to three characters go at once. A count that runs past the end is harmless, as erase
        // stops at the end of the string.
        case 1: text.erase(at, 1 + rng() % 3); break;
        default: text.insert(at, 1, kAlphabet[rng() % (sizeof(kAlphabet) - 1)]);
      }
    }
    // Either outcome is fine for a single text, since an edit can leave it valid.
    if (parse_text<Manifest>(text)) ++accepted;
    (void)validate(text);
  }
  // Only rules out a reader that accepts everything. The main check is that the loop gets through
  // all 20000 texts.
  EXPECT_LT(accepted, 20000u);
}

}  // namespace
}  // namespace parvela::app::json
