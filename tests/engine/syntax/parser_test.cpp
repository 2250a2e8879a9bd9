#include "engine/syntax/parser.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/syntax/filters.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

using namespace std::string_literals;

Result<Object> parse(std::string_view text, ParseOptions options = {}) {
  Parser parser(as_bytes(text), options);
  return parser.parse_object();
}

// What parsing left: the object and where the parser stopped.
struct Parsed {
  Object object;
  std::size_t position = 0;
};
Parsed parse_ok(std::string_view text, ParseOptions options = {}) {
  Parser parser(as_bytes(text), options);
  auto r = parser.parse_object();
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  return {r ? *r : Object(), parser.position()};
}

Object ref(std::uint64_t id, std::uint16_t gen) { return Object::reference(ObjectId{id, gen}); }
Object str(std::string s) { return Object::string(std::move(s)); }
Object name(std::string s) { return Object::name(std::move(s)); }
Object dict(std::vector<std::pair<std::string, Object>> entries) {
  Dictionary d;
  for (auto& [k, v] : entries) d.set(k, v);
  return Object::dictionary(std::move(d));
}

Bytes zlib_compress(const Bytes& data) {
  uLongf size = compressBound(data.size());
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), data.size(), 9), Z_OK);
  out.resize(size);
  return out;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Parser, ParsesEachKindOfValue) {
  struct Case {
    std::string in;
    Object want;
    std::size_t stop;  // where the parser is left
  };
  const Case cases[] = {
      {"null", Object::null(), 4},
      {"nullx", Object::null(), 4},  // no delimiter needed after a keyword
      {" %c\r\n true", Object::boolean(true), 10},
      {"false]", Object::boolean(false), 5},
      {"42", Object::integer(42), 2},
      {"+5", Object::integer(5), 2},
      {"-17 ", Object::integer(-17), 4},  // the look-ahead leaves the blanks skipped,
      {"9223372036854775807", Object::integer(INT64_MAX), 19},
      {"-9223372036854775808", Object::integer(INT64_MIN), 20},
      {"5.", Object::real(5), 2},
      {".5", Object::real(0.5), 2},
      {"-.5", Object::real(-0.5), 3},
      {"+3.25", Object::real(3.25), 5},
      {"1.2.3", Object::real(1.2), 3},  // a second dot ends the number
      {"1e5", Object::integer(1), 1},   // no exponent form
      // References and the look-ahead.
      {"1 0 R", ref(1, 0), 5},
      {"1 2R", ref(1, 2), 4},
      {"12\n0\r\nR/X", ref(12, 0), 7},
      {"-1 0 R", ref(UINT64_MAX, 0), 6},
      {"1 70000 R", ref(1, 70000 & 0xFFFF), 9},
      {"1 2", Object::integer(1), 1},
      {"1 2 x", Object::integer(1), 1},
      {"1 2.5 R", Object::integer(1), 1},
      {"1 99999999999999999999 R", Object::integer(1), 1},
      {"1 /A", Object::integer(1), 2},
      {"1 -2 R", Object::integer(1), 2},
      {"1 0 % c\nR", Object::integer(1), 1},  // no comments inside a reference
      // Literal strings.
      {"(a\\)b)", str("a)b"), 6},
      {"(a(b)c)x", str("a(b)c"), 7},
      {"(\\101\\0)", str("A\0"s), 8},
      {"(\\777)", str("\xFF"), 6},
      {"(\\0123)", str("\n3"), 7},
      {"(a\\q)", str("aq"), 5},
      {"(\\n\\r\\t\\b\\f\\(\\\\)", str("\n\r\t\b\f(\\"), 16},
      {"(a\\\nb\\\r\nc\\\rd)", str("abcd"), 13},
      {"(a\r\nb\rc)", str("a\r\nb\rc"), 8},
      {"(abc", str("abc"), 4},
      {"(ab\\", str("ab"), 4},
      // Hexadecimal strings.
      {"<41423>", str("AB0"), 7},
      {"<4 1\t4\n2>", str("AB"), 9},
      {"<6a6B>", str("jk"), 6},
      {"<>", str(""), 2},
      {"<414", str("A@"), 4},
      // Names.
      {"/A#42", name("AB"), 5},
      {"/A#4", name("A#4"), 4},
      {"/A#", name("A#"), 3},
      {"/A#20B", name("A B"), 6},
      {"/A#E9", name("A\xE9"), 5},
      {"/ ", name(""), 1},
      {"/Name/Other", name("Name"), 5},
      {"/a(b", name("a"), 2},
      // Arrays.
      {"[]", Object::array({}), 2},
      {"[1 2 R]", Object::array({ref(1, 2)}), 7},
      {"[1 2R]", Object::array({ref(1, 2)}), 6},
      {"[1 2 R 3]", Object::array({ref(1, 2), Object::integer(3)}), 9},
      {"[1 2]", Object::array({Object::integer(1), Object::integer(2)}), 5},
      {"[/A(b)<63>[true]%]\n]", Object::array({name("A"), str("b"), str("c"), Object::array({Object::boolean(true)})}),
       20},
      // Dictionaries.
      {"<< /A 1 /A 2 >>", dict({{"A", Object::integer(2)}}), 15},
      {"<</B[1]/A 3 0 R>>x", dict({{"A", ref(3, 0)}, {"B", Object::array({Object::integer(1)})}}), 17},
      {"<< /A 1", dict({{"A", Object::integer(1)}}), 7},
      {"<< /A 1 \n ", dict({{"A", Object::integer(1)}}), 10},
      {"<< /A 1 % open", dict({{"A", Object::integer(1)}}), 14},
      {"<< >> \n str", dict({}), 5},
      {"<< >>\f stream\nx\nendstream", dict({}), 5},  // FF is no blank before the keyword
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Parsed p = parse_ok(c.in);
    EXPECT_EQ(p.object, c.want);
    EXPECT_EQ(p.position, c.stop);
  }
}

// Long arrays are gathered in pieces while they are parsed; the pieces must
// come back whole and in order, at every length around a piece's end.
TEST(Parser, LongArraysKeepEveryItemInOrder) {
  for (std::size_t n : {1023u, 1024u, 1025u, 2048u, 5000u}) {
    SCOPED_TRACE(n);
    std::string text = "[";
    Array want;
    for (std::size_t i = 0; i < n; ++i) {
      // Every third item a nested array, which is gathered on its own.
      if (i % 3 == 2) {
        text += fmt::format("[{} /N] ", i);
        want.push_back(Object::array({Object::integer(static_cast<std::int64_t>(i)), name("N")}));
      } else {
        text += fmt::format("{} 0 R ", i + 1);
        want.push_back(ref(i + 1, 0));
      }
    }
    text += "]";
    Parsed p = parse_ok(text);
    ASSERT_NE(p.object.as_array(), nullptr);
    EXPECT_EQ(*p.object.as_array(), want);
    EXPECT_EQ(p.position, text.size());
    EXPECT_FALSE(parse(text.substr(0, text.size() - 1)).has_value());  // unterminated
  }
}

TEST(Parser, ReportsErrorsWithTheirOffsets) {
  struct Case {
    std::string in;
    std::string message;
    std::uint64_t offset;
  };
  const Case cases[] = {
      {"", "Unexpected end of data", 0},
      {" \r\n", "Unexpected end of data", 3},
      {"% only a comment", "Unexpected end of data", 16},
      {")", "Unexpected byte: 0x29 ')'", 0},
      {"  >", "Unexpected byte: 0x3E '>'", 2},
      {"]", "Unexpected byte: 0x5D ']'", 0},
      {"{", "Unexpected byte: 0x7B '{'", 0},
      {"}", "Unexpected byte: 0x7D '}'", 0},
      {"fals", "Unexpected byte: 0x66 'f'", 0},
      {"nul", "Unexpected byte: 0x6E 'n'", 0},
      {"R", "Unexpected byte: 0x52 'R'", 0},
      {"\xE9", "Unexpected byte: 0xE9 '\xC3\xA9'", 0},  // the byte as U+00E9, in UTF-8
      {"\x01", "Unexpected byte: 0x01 '\x01'", 0},
      {"[1 -2 R]", "Unexpected byte: 0x52 'R'", 6},
      {"<4G>", "Invalid hex digit", 4},
      {"<4G", "Invalid hex digit", 3},
      {"<41\x00 42>"s, "Invalid hex digit", 8},  // NUL is no blank in a hex string
      {"99999999999999999999", "Invalid integer", 20},
      {"-99999999999999999999 ", "Invalid integer", 21},
      {"+", "Invalid integer", 1},
      {"-x", "Invalid integer", 1},
      {".", "Invalid real number", 1},
      {"-.]", "Invalid real number", 2},
      {"[1 2", "Unterminated array", 4},
      {"[(a) %x", "Unterminated array", 7},
      {"<< /A >>", "Unexpected byte: 0x3E '>'", 6},
      {"<< 1 2 >>", "Expected '/' for Name", 3},
      {"<< /A 1 >", "Expected '/' for Name", 8},
      {"<< /A", "Unexpected end of data", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = parse(c.in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, PdfErrorKind::Parse);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().offset, c.offset);
  }
}

TEST(Parser, NamesKeepTheirRawBytes) {
  // Latin-1 names from old producers must not collapse into one key.
  Parsed p = parse_ok("<< /A#E9 1 /A#E8 2 /caf#C3#A9 3 >>");
  const Dictionary* d = p.object.as_dictionary();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->size(), 3u);
  EXPECT_EQ(d->get("A\xE9")->as_integer(), 1);
  EXPECT_EQ(d->get("A\xE8")->as_integer(), 2);
  EXPECT_EQ(d->get("caf\xC3\xA9")->as_integer(), 3);
  EXPECT_EQ(read_name_token(as_bytes("#41#4a#zz#")), "AJ#zz#");
}

std::string nested(std::size_t levels, std::string_view inner) {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(Parser, NestingStopsAtSixtyFourLevels) {
  EXPECT_TRUE(parse(nested(63, "1")).has_value());
  EXPECT_TRUE(parse(nested(64, "")).has_value());

  for (const std::string& deep : {nested(64, "1"), nested(65, ""), nested(200000, "")}) {
    auto r = parse(deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "object nesting is too deep");
  }
  EXPECT_EQ(parse(nested(64, "1")).error().offset, 64u);

  // Dictionary values count as a level too; the dictionary itself does not
  // add one beyond its enclosing array.
  std::string dicts;
  for (int i = 0; i < 64; ++i) dicts += "<</A ";
  dicts += "1";
  for (int i = 0; i < 64; ++i) dicts += ">>";
  EXPECT_EQ(parse(dicts).error().message, "object nesting is too deep");
  EXPECT_TRUE(parse(dicts.substr(5, dicts.size() - 7)).has_value());

  // Deeply nested literal-string parentheses are counted, not recursed.
  EXPECT_TRUE(parse(std::string(100000, '(') + std::string(100000, ')')).has_value());
}

TEST(Parser, KeywordsAndUnsignedNumbers) {
  Parser p(as_bytes("objx ob"));
  EXPECT_TRUE(p.expect_keyword("obj").has_value());
  EXPECT_EQ(p.position(), 3u);  // nothing after the keyword is checked
  p.set_position(5);
  auto missing = p.expect_keyword("obj");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Expected 'obj'");
  EXPECT_EQ(missing.error().offset, 5u);
  EXPECT_EQ(p.position(), 5u);
  p.set_position(1000);
  EXPECT_EQ(p.position(), 7u);
  EXPECT_TRUE(p.at_end());
  EXPECT_EQ(p.peek(), std::nullopt);

  Parser max(as_bytes("18446744073709551615 "));
  EXPECT_EQ(max.read_unsigned(), UINT64_MAX);
  Parser over(as_bytes("18446744073709551616 "));
  auto r = over.read_unsigned();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Number too large");
  EXPECT_EQ(r.error().offset, 20u);
  EXPECT_EQ(over.position(), 20u);
  Parser none(as_bytes("-1"));
  EXPECT_EQ(none.read_unsigned().error().message, "Expected digits");
}

TEST(Parser, IndirectObjects) {
  struct Case {
    std::string in;
    ObjectId id;
    Object want;
    std::size_t stop;
  };
  const Case cases[] = {
      {"12 0 obj\n<< /A 1 >>\nendobj\n", {12, 0}, dict({{"A", Object::integer(1)}}), 26},
      {"3 1 obj%c\n(x)endobj", {3, 1}, str("x"), 19},
      {"4 0 obj 5 6 obj", {4, 0}, Object::integer(5), 10},  // endobj missing
      {"5 0 obj 1 2 R endobj", {5, 0}, ref(1, 2), 20},
      {"6 65537 obj null", {6, 1}, Object::null(), 16},
      {"7 0 obj<</A 1>>endobj", {7, 0}, dict({{"A", Object::integer(1)}}), 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Parser p(as_bytes(c.in));
    auto r = p.parse_indirect_object();
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->id, c.id);
    EXPECT_EQ(r->object, c.want);
    EXPECT_EQ(p.position(), c.stop);
  }

  struct Bad {
    std::string in;
    std::string message;
    std::uint64_t offset;
  };
  const Bad bad[] = {
      {"12 0 ob", "Expected 'obj'", 5},
      {"12 obj", "Expected digits", 3},
      {"12 0 obj", "Unexpected end of data", 8},
      {"12 0 obj ]", "Unexpected byte: 0x5D ']'", 9},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.in);
    Parser p(as_bytes(c.in));
    auto r = p.parse_indirect_object();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().offset, c.offset);
  }
}

TEST(Parser, StreamDataFollowsLengthOnlyWhenEndstreamIsThere) {
  const std::string inner = "ab endstream cd";  // 15 bytes
  struct Case {
    std::string in;
    std::string data;
    std::size_t stop;
  };
  const Case cases[] = {
      // A right /Length reads across an "endstream" inside the data.
      {"<< /Length 15 >>\nstream\n" + inner + "\nendstream", inner, 49},
      // A wrong one falls back to the first "endstream", CR and LF trimmed.
      {"<< /Length 14 >>\nstream\n" + inner + "\nendstream", "ab ", 36},
      {"<< /Length 99999999999 >>stream\r\nxy\r\n\r\nendstream", "xy", 48},
      {"<< /Length -3 >> stream\rxy endstream", "xy ", 36},
      {"<< /Length 3 0 R >>\nstream\nxyz\nendstream", "xyz", 40},
      {"<< /Length 0 >>\nstream\n\nendstream", "", 33},
      // After "stream": CR LF, LF or CR; LF CR leaves the CR in the data.
      {"<</Length 3>>stream\n\rxyendstream", "\rxy", 32},
      {"<</Length 2>>stream\r\nxy \f\r\nendstream", "xy", 36},
      // Comments are no blanks there: the /Length is not believed.
      {"<</Length 2>>stream\nxy\n%c\nendstream", "xy\n%c", 35},
      // No "endstream" at all: the data runs to the end of the input.
      {"<</Length 50>>stream\nxyz\n", "xyz\n", 25},
      {"<<>>stream\nendstrea", "endstrea", 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Parsed p = parse_ok(c.in);
    const Stream* s = p.object.as_stream();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(text_of(s->data.copy()), c.data);
    EXPECT_EQ(p.position, c.stop);
  }
  EXPECT_EQ(find_endstream(as_bytes("ab\r\n\r\nendstream"), 100).end, 102u);
  EXPECT_EQ(find_endstream(as_bytes("ab\r\n"), 100).end, 104u);
}

// A stream parsed with a source keeps a view of the source's bytes (holding
// their owner) and decodes within its budget; one lying outside them, or
// parsed without a source, keeps a copy.
TEST(Parser, StreamsKeepAViewOfTheSourceTheyLieIn) {
  const std::string text = "<< /Length 5 >>\nstream\nhello\nendstream";
  const auto file = std::make_shared<const Bytes>(text.begin(), text.end());
  const ByteSpan bytes = *file;
  const StreamSource source{file, bytes, std::make_shared<DecodeBudget>()};
  const auto stream_of = [](ByteSpan in, const StreamSource* streams) {
    Parser parser(in, ParseOptions{.streams = streams});
    auto parsed = parser.parse_object();
    EXPECT_TRUE(parsed && parsed->as_stream());
    return parsed && parsed->as_stream() ? parsed->as_stream()->data : StreamData();
  };
  const auto inside = [&](const StreamData& data) {
    return data.stored().data() >= bytes.data() && data.stored().data() < bytes.data() + bytes.size();
  };

  const StreamData viewed = stream_of(bytes, &source);
  EXPECT_TRUE(inside(viewed));
  EXPECT_EQ(viewed.budget(), source.budget);
  EXPECT_GT(file.use_count(), 2);  // the source and the stream hold the file
  EXPECT_EQ(text_of(viewed.copy()), "hello");

  const Bytes elsewhere(text.begin(), text.end());
  const StreamData copied = stream_of(elsewhere, &source);
  EXPECT_FALSE(inside(copied));
  EXPECT_EQ(copied.budget(), source.budget);

  const StreamData plain = stream_of(bytes, nullptr);
  EXPECT_FALSE(inside(plain));
  EXPECT_EQ(plain.budget(), nullptr);
  EXPECT_EQ(text_of(plain.copy()), "hello");
}

// Rows of five bytes, PNG "Up" filtered, then deflated.
struct PredictedSample {
  Bytes plain;
  Bytes encoded;
};
PredictedSample predicted_sample() {
  const Bytes plain = {1, 2, 3, 4, 5, 11, 12, 13, 14, 15, 30, 30, 30, 30, 30};
  Bytes rows;
  for (std::size_t r = 0; r < 3; ++r) {
    rows.push_back(2);
    for (std::size_t i = 0; i < 5; ++i) {
      const std::uint8_t above = r ? plain[(r - 1) * 5 + i] : 0;
      rows.push_back(static_cast<std::uint8_t>(plain[r * 5 + i] - above));
    }
  }
  return {plain, zlib_compress(rows)};
}

std::string stream_text(const std::string& dict_body, const Bytes& data) {
  return "<< " + dict_body + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + text_of(data) +
         "\nendstream";
}

TEST(Parser, StreamsAreDecodedWhenTheirWholeChainIs) {
  const PredictedSample sample = predicted_sample();
  const Bytes inflated = sample.plain;
  const Bytes deflated = zlib_compress(inflated);

  {  // FlateDecode with a PNG predictor: stored plain, filter keys dropped.
    Parsed p = parse_ok(stream_text("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 5 >>", sample.encoded));
    const Stream* s = p.object.as_stream();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data, sample.plain);
    EXPECT_FALSE(s->dict.contains("Filter"));
    EXPECT_FALSE(s->dict.contains("DecodeParms"));
    EXPECT_EQ(s->dict.get("Length")->as_integer(), static_cast<std::int64_t>(sample.encoded.size()));
  }
  {  // /DP stands in for /DecodeParms, and goes with the filters it described.
    Parsed p = parse_ok(stream_text("/Filter /Fl /DP << /Predictor 12 /Columns 5 >>", sample.encoded));
    EXPECT_EQ(p.object.as_stream()->data, sample.plain);
    EXPECT_FALSE(p.object.as_stream()->dict.contains("DP"));
  }
  {  // An array of parameters pairs element i with filter i.
    std::string hex;
    for (std::uint8_t b : sample.encoded) {
      hex += "0123456789ABCDEF"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    Parsed p = parse_ok(stream_text("/Filter [/AHx /FlateDecode] /DecodeParms [null << /Predictor 12 /Columns 5 >>]",
                                    Bytes(hex.begin(), hex.end())));
    EXPECT_EQ(p.object.as_stream()->data, sample.plain);
  }
  {  // Image XObjects keep their compressed data; decoding on request undoes
     // it unless the image has parameters (its decoder wants those as stored).
    Parsed p = parse_ok(stream_text("/Subtype /Image /Filter /FlateDecode /DecodeParms << /Columns 5 >>", deflated));
    EXPECT_EQ(p.object.as_stream()->data, deflated);
    EXPECT_TRUE(p.object.as_stream()->dict.contains("Filter"));
    Stream with_parms = *p.object.as_stream();
    EXPECT_FALSE(decode_stream_in_place(with_parms));
    EXPECT_EQ(with_parms, *p.object.as_stream());

    Parsed plain = parse_ok(stream_text("/Subtype /Image /Filter /FlateDecode", deflated));
    EXPECT_EQ(plain.object.as_stream()->data, deflated);
    EXPECT_TRUE(plain.object.as_stream()->dict.contains("Filter"));
    Stream decoded = *plain.object.as_stream();
    EXPECT_TRUE(decode_stream_in_place(decoded));
    EXPECT_EQ(decoded.data, inflated);
    EXPECT_FALSE(decoded.dict.contains("Filter"));
  }
  {  // An empty chain decodes to the data itself.
    Parsed p = parse_ok(stream_text("/Filter []", inflated));
    EXPECT_EQ(p.object.as_stream()->data, inflated);
    EXPECT_FALSE(p.object.as_stream()->dict.contains("Filter"));
  }

  // Chains that cannot be undone here, and data that does not decode, are
  // kept as stored with their /Filter.
  const Bytes garbage = {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'};
  const std::pair<std::string, Bytes> kept[] = {
      {"/Filter [/FlateDecode /DCTDecode]", deflated},
      {"/Filter /DCTDecode", deflated},
      {"/Filter [/FlateDecode 3]", deflated},
      {"/Filter 3", deflated},
      {"/Filter /JBIG2Decode", deflated},
  };
  for (const auto& [body, data] : kept) {
    SCOPED_TRACE(body);
    Parsed p = parse_ok(stream_text(body, data));
    const Stream* s = p.object.as_stream();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data, data);
    EXPECT_TRUE(s->dict.contains("Filter"));
  }
  // A chain that is decodable by name but whose data is not reads as no
  // data with the reason; its stored bytes and filter stay for saving.
  Parsed bad = parse_ok(stream_text("/Filter /FlateDecode", garbage));
  const Stream* s = bad.object.as_stream();
  EXPECT_TRUE(s->data.empty());
  EXPECT_NE(s->data.error(), nullptr);
  ASSERT_NE(s->data.stored_filters(), nullptr);
  EXPECT_TRUE(s->data.stored_filters()->contains("Filter"));
  EXPECT_EQ(Bytes(s->data.stored().begin(), s->data.stored().end()), garbage);
}

TEST(Parser, LongFilterChainsAreKeptAsStored) {
  const Bytes plain = test::to_bytes("deep");
  Bytes data = plain;
  std::string chain;
  for (std::size_t i = 0; i < kMaxFilterSteps; ++i) {
    data = zlib_compress(data);
    chain += "/Fl ";
  }
  Parsed ok = parse_ok(stream_text("/Filter [" + chain + "]", data));
  EXPECT_EQ(ok.object.as_stream()->data, plain);

  data = zlib_compress(data);
  Parsed kept = parse_ok(stream_text("/Filter [/Fl " + chain + "]", data));
  EXPECT_EQ(kept.object.as_stream()->data, data);
  EXPECT_TRUE(kept.object.as_stream()->dict.contains("Filter"));
}

// A damaged Flate stream must not lose its stored bytes: decoded only in
// part and stored without its /Filter, a save would write the truncated
// data. Needs a decode step that refuses partial output; the filter module
// keeps the bytes before a fault for display.
// A cut Flate stream keeps what decoded before the cut, as other readers
// show it.
TEST(Parser, DamagedFlateKeepsTheDecodedPrefixOrItsStoredData) {
  Bytes plain;
  for (int i = 0; i < 4000; ++i) plain.push_back(static_cast<std::uint8_t>((i * 7919) >> 3));
  Bytes cut = zlib_compress(plain);
  cut.resize(cut.size() / 2);
  Parsed p = parse_ok(stream_text("/Filter /FlateDecode", cut));
  const HeldBytes data = p.object.as_stream()->data.read();
  ASSERT_FALSE(data.empty());
  EXPECT_LT(data.size(), plain.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), plain.begin()));
  EXPECT_FALSE(p.object.as_stream()->dict.contains("Filter"));

  // Data that does not inflate at all reads as none; a save writes it as
  // stored, with its Filter.
  const Bytes garbage{'n', 'o', 't', ' ', 'f', 'l', 'a', 't', 'e'};
  Parsed g = parse_ok(stream_text("/Filter /FlateDecode", garbage));
  EXPECT_TRUE(g.object.as_stream()->data.empty());
  EXPECT_EQ(Bytes(g.object.as_stream()->data.stored().begin(), g.object.as_stream()->data.stored().end()), garbage);
  ASSERT_NE(g.object.as_stream()->data.stored_filters(), nullptr);
}

TEST(Parser, DecodingCanBeTurnedOffForEncryptedFiles) {
  const Bytes deflated = zlib_compress(test::to_bytes("some ciphertext"));
  const std::string text = stream_text("/Filter /FlateDecode /DecodeParms << /Predictor 12 >>", deflated);
  Parsed off = parse_ok(text, ParseOptions{.decode_streams = false});
  EXPECT_EQ(off.object.as_stream()->data, deflated);
  EXPECT_TRUE(off.object.as_stream()->dict.contains("Filter"));
  EXPECT_TRUE(off.object.as_stream()->dict.contains("DecodeParms"));

  Parsed on = parse_ok(stream_text("/Filter /RunLengthDecode", Bytes{2, 'a', 'b', 'c', 128}));
  EXPECT_EQ(text_of(on.object.as_stream()->data.copy()), "abc");
  Parsed held = parse_ok(stream_text("/Filter /RunLengthDecode", Bytes{2, 'a', 'b', 'c', 128}),
                         ParseOptions{.decode_streams = false});
  EXPECT_EQ(held.object.as_stream()->data, (Bytes{2, 'a', 'b', 'c', 128}));
}

TEST(Parser, DecodeParsedStreamRunsTheChain) {
  Dictionary d;
  EXPECT_EQ(decode_parsed_stream(d, as_bytes("abc")), test::to_bytes("abc"));
  d.set("Filter", Object::integer(1));
  EXPECT_EQ(decode_parsed_stream(d, as_bytes("abc")), test::to_bytes("abc"));
  // Non-name elements are passed over.
  d.set("Filter", Object::array({Object::integer(1), Object::name("AHx")}));
  EXPECT_EQ(decode_parsed_stream(d, as_bytes("4142>")), test::to_bytes("AB"));
  // The first failing step is the error.
  d.set("Filter", Object::array({Object::name("AHx"), Object::name("Nope")}));
  auto r = decode_parsed_stream(d, as_bytes("41>"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, PdfErrorKind::UnsupportedFilter);

  for (std::string_view yes : {"FlateDecode", "Fl", "LZWDecode", "LZW", "ASCIIHexDecode", "AHx", "ASCII85Decode",
                               "A85", "RunLengthDecode", "RL"}) {
    EXPECT_TRUE(is_decodable_filter(yes)) << yes;
  }
  for (std::string_view no : {"DCTDecode", "DCT", "CCITTFaxDecode", "CCF", "JPXDecode", "JBIG2Decode", "Crypt", "",
                              "flatedecode"}) {
    EXPECT_FALSE(is_decodable_filter(no)) << no;
  }
}

// Inputs the fuzzer found or was seeded with, read the way loading and
// repair walk a file.
TEST(Parser, FuzzInputsParseWithoutFaults) {
  namespace fs = std::filesystem;
  const fs::path dir = test::source_dir() / "tests" / "fixtures" / "fuzz" / "parser";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    SCOPED_TRACE(e.path().string());
    const Bytes bytes = test::read_file(e.path());
    for (bool decode : {true, false}) {
      Parser parser(bytes, ParseOptions{.decode_streams = decode});
      while (!parser.at_end()) {
        const std::size_t start = parser.position();
        if (!parser.parse_indirect_object()) {
          parser.set_position(start);
          if (!parser.parse_object()) parser.set_position(start);
        }
        if (parser.position() <= start) parser.set_position(start + 1);
      }
    }
    ++count;
  }
  EXPECT_GT(count, 0u);
}

// Every object that qpdf finds at a recorded offset in a sound corpus file
// parses there with its number, and every stream we store plain carries the
// bytes qpdf decodes for it.
TEST(Parser, AgreesWithQpdfOnCorpusObjects) {
  namespace fs = std::filesystem;
  if (!test::corpus_or_skip() || !test::programs_or_skip({"qpdf"})) return;
  constexpr std::size_t kFiles = 30;
  constexpr std::uintmax_t kMaxFileSize = 500'000;

  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(test::corpus_dir())) {
    if (e.is_regular_file() && e.path().extension() == ".pdf" && e.file_size() <= kMaxFileSize) {
      files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());

  test::TempDir tmp("parser-qpdf");
  const std::regex entry(R"(^(\d+)/0: uncompressed; offset = (\d+)$)");
  std::size_t checked_files = 0, objects = 0, streams = 0;
  for (const fs::path& file : files) {
    if (checked_files == kFiles) break;
    const std::string q = test::shell_quote(file.string());
    if (test::run_command("qpdf --is-encrypted " + q).exit_code == 0) continue;
    if (test::run_command("qpdf --check " + q).exit_code != 0) continue;
    const fs::path out = tmp.path() / std::to_string(checked_files);
    fs::create_directories(out);
    const std::string prefix = (out / "s").string();
    if (test::run_command("qpdf --json --json-key=qpdf --json-stream-data=file --decode-level=generalized "
                          "--json-stream-prefix=" + test::shell_quote(prefix) + " " + q + " " +
                          test::shell_quote((out / "o.json").string()))
            .exit_code != 0) {
      continue;
    }
    ++checked_files;
    SCOPED_TRACE(file.string());
    const Bytes bytes = test::read_file(file);
    std::istringstream xref(test::run_command("qpdf --show-xref " + q).output);
    for (std::string line; std::getline(xref, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, entry)) continue;
      const std::uint64_t number = std::stoull(m[1]);
      Parser parser(bytes);
      parser.set_position(std::stoull(m[2]));
      auto parsed = parser.parse_indirect_object();
      ASSERT_TRUE(parsed.has_value()) << line << ": " << parsed.error().display();
      EXPECT_EQ(parsed->id, (ObjectId{number, 0})) << line;
      ++objects;
      const Stream* stream = parsed->object.as_stream();
      const fs::path data_file = prefix + "-" + std::to_string(number);
      if (!stream || stream->dict.contains("Filter") || !fs::exists(data_file)) continue;
      EXPECT_EQ(stream->data, test::read_file(data_file)) << line;
      ++streams;
    }
  }
  std::printf("checked %zu files, %zu objects, %zu streams against qpdf\n", checked_files, objects, streams);
  EXPECT_GT(streams, 0u);
}

}  // namespace
}  // namespace parvela::engine

namespace parvela::engine {
namespace {

// Names with unescaped spaces ("/Arial,Unicode MS") leave a stray word where
// a key belongs. Strict parsing refuses the object; the loader's lenient mode
// passes the word over and keeps the rest.
TEST(Parser, LenientDictionariesPassOverStrayTokens) {
  const std::string text = "<< /BaseFont /Arial,Unicode MS /Kids [1 0 R] (x) 12 ] /Type /Font >>";
  Parser strict(as_bytes(text));
  auto refused = strict.parse_object();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Expected '/' for Name");

  Parsed p = parse_ok(text, ParseOptions{.lenient_dictionaries = true});
  const Dictionary* d = p.object.as_dictionary();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(p.object.dict_get_name("BaseFont"), "Arial,Unicode");
  EXPECT_EQ(p.object.dict_get_name("Type"), "Font");
  EXPECT_EQ(d->size(), 3u);
  EXPECT_EQ(p.position, text.size());
}

}  // namespace
}  // namespace parvela::engine
