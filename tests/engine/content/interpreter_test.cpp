/*
 * Checks the content-stream reader at three levels: bytes to tokens, operators to drawing items,
 * and the resulting paths against those mutool reports for the same page. Expected results are
 * mostly written as compact text: describe and lex spell tokens, kinds reduces items to their
 * kinds, and TracedPath holds paths as strings. The executor tests mostly go through run, which
 * starts from a default state with no document and no resources, so one run leaves nothing behind
 * for the next. Tests that need resources, a shared budget or direct access to the state build
 * their own InterpreterContext. Further tests bound CPU time and the interpreter's limits on
 * hostile input.
 */
#include "engine/content/interpreter.h"

#include <gtest/gtest.h>

#include <ctime>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>

#include "engine/document/document.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

using Kind = ContentItem::Kind;
using SegKind = PathSegment::Kind;

// ---- Tokenizer ----

// A compact spelling of a token list: I12 R0.5 S(..) H(..) /Name [..] Oop B II.
std::string describe(const ContentToken& t) {
  // Bytes are written raw and unescaped, and reals in the stream's default six significant digits,
  // so expected strings have to be spelled the same way.
  std::ostringstream out;
  switch (t.kind) {
    case ContentToken::Kind::Integer: out << 'I' << t.integer; break;
    case ContentToken::Kind::Real: out << 'R' << t.real; break;
    case ContentToken::Kind::LiteralString: out << "S(" << t.bytes << ')'; break;
    case ContentToken::Kind::HexString: out << "H(" << t.bytes << ')'; break;
    case ContentToken::Kind::Name: out << '/' << t.bytes; break;
    case ContentToken::Kind::Operator: out << 'O' << t.word; break;
    case ContentToken::Kind::Boolean: out << 'B'; break;
    case ContentToken::Kind::InlineImage: out << "II"; break;
    case ContentToken::Kind::Dictionary: out << "D<" << t.bytes << '>'; break;
    case ContentToken::Kind::Array: {
      out << '[';
      // Elements are tokens themselves, so nested arrays recurse: [[1 2] 3] becomes [[I1 I2] I3].
      for (std::size_t i = 0; i < t.elements.size(); ++i) out << (i ? " " : "") << describe(t.elements[i]);
      out << ']';
      break;
    }
  }
  return out.str();
}

// Joins the spellings with single spaces. Content that yields no token gives an empty string,
// which is how the cases for ignored bytes are written.
std::string lex(std::string_view content) {
  std::string out;
  for (const ContentToken& t : tokenize_content(as_bytes(content))) out += (out.empty() ? "" : " ") + describe(t);
  return out;
}

TEST(ContentTokenizer, Tokens) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Numbers split where a second dot or sign begins a new one: 1.2.3 is 1.2 then .3, and 1-2 is 1
  // then -2. An integer too large to hold reads as 0. Octal \777 is 511 and keeps its low eight
  // bits, 0xFF. A hex string with an odd digit count is padded on the right, so <414> is 41 40,
  // "A@". Arrays and strings still open at the end of input are closed there, and a ">>" inside a
  // string does not end a property list.
  constexpr Case kCases[] = {
      {"0 0 m 10 10 l S", "I0 I0 Om I10 I10 Ol OS"},
      {"T* ' \" d0", "OT* O' O\" Od0"},
      {"1.2.3 1-2 -.5 5. +1.5 -. .", "R1.2 R0.3 I1 I-2 R-0.5 R5 R1.5 R0 O."},
      {"- + true false", "O- O+ B B"},
      {"12345678901234567890123", "I0"},
      {"% comment\n/Name#20x /A#2 /#41", "/Name x /A#2 /A"},
      {"(a(b)c) (x\\)y) (\\101\\60\\777) (a\\\nb) (\\q\\n)", "S(a(b)c) S(x)y) S(A0\xFF) S(ab) S(q\n)"},
      {"<48 65 6C6C6F> <414> <>", "H(Hello) H(A@) H()"},
      {"[(a) -200 (b)] TJ", "[S(a) I-200 S(b)] OTJ"},
      {"[[1 2] 3] [[[", "[[I1 I2] I3] [[[]]]"},
      {"/P <</A (x>>f) /B <</C <4>>> >> BDC", "/P D</A (x>>f) /B <</C <4>>> > OBDC"},
      {"<</A 1", "D</A 1>"},
      {") > ] { } \x80 <", ""},
      {"(unterminated", "S(unterminated)"},
      {"[1 (x", "[I1 S(x)]"},
  };
  for (const auto& [in, want] : kCases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(lex(in), want);
  }
}

TEST(ContentTokenizer, NulIsWhiteSpace) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length, since a plain C string would end at the first NUL. The literal
  // is split after \0 because "\012" would be one octal escape, a newline.
  EXPECT_EQ(lex("/F1\0" "12\0Tf"sv), "/F1 I12 OTf");
  // The same rule holds inside an inline image: a NUL separates BI from its first key and the key
  // from its value.
  const auto tokens = tokenize_content(as_bytes("BI\0/W\0" "1 ID x EI Q"sv));
  ASSERT_EQ(tokens.size(), 2u);
  ASSERT_EQ(tokens[0].kind, ContentToken::Kind::InlineImage);
  EXPECT_EQ(tokens[0].entries, (std::vector<std::pair<std::string, std::string>>{{"W", "1"}}));
  EXPECT_EQ(as_text(tokens[0].data), "x");
}

// Rewriters copy and replace the bytes of tokens by these ranges.
TEST(ContentTokenizer, TokensCarryTheirByteRanges) {
  const std::string_view content = "q [(a) 5 [<42>]] TJ /P <</Alt (x) /B <</C <41>>> >> BDC BI /W 1 ID \x01 EI (open";
  const auto tokens = tokenize_content(as_bytes(content));
  // A token's end is one past its last byte, so end - start is its length.
  auto text = [&](const ContentToken& t) { return content.substr(t.start, t.end - t.start); };
  std::vector<std::string_view> texts;
  for (const ContentToken& t : tokens) texts.push_back(text(t));
  // A composite token covers its delimiters, and the inline image runs from BI through EI. The
  // unclosed string ends where the content does.
  EXPECT_EQ(texts, (std::vector<std::string_view>{"q", "[(a) 5 [<42>]]", "TJ", "/P",
                                                  "<</Alt (x) /B <</C <41>>> >>", "BDC",
                                                  "BI /W 1 ID \x01 EI", "(open"}));
  const auto& array = tokens[1].elements;
  ASSERT_EQ(array.size(), 3u);
  EXPECT_EQ(text(array[0]), "(a)");
  EXPECT_EQ(text(array[2]), "[<42>]");
  EXPECT_EQ(text(array[2].elements.at(0)), "<42>");
  // A property list's strings, at any depth.
  const auto& strings = tokens[4].elements;
  // The inner dictionary is not an element itself; its string <41> is listed flat beside (x).
  ASSERT_EQ(strings.size(), 2u);
  EXPECT_EQ(text(strings[0]), "(x)");
  EXPECT_EQ(text(strings[1]), "<41>");
  // The data range leaves out the white space after ID and the one before EI, so a rewriter can
  // replace the data alone.
  EXPECT_EQ(content.substr(tokens[6].data_start, tokens[6].data.size()), "\x01");
}

TEST(ContentTokenizer, OperationReaderKeepsTheLastOperands) {
  // One call to next gathers the operands up to an operator and stops on it. The next call starts
  // with an empty list, so Tj sees (a) and nothing left over from cs. An inline image counts as an
  // operation of its own.
  ContentOperationReader reader(as_bytes("1 2 /cs0 cs (a) Tj BI /W 1 ID x EI"));
  ASSERT_TRUE(reader.next());
  EXPECT_TRUE(reader.is("cs"));
  EXPECT_EQ(reader.operands().size(), 3u);
  EXPECT_EQ(reader.operands_start(), 0u);
  ASSERT_TRUE(reader.next());
  EXPECT_TRUE(reader.is("Tj"));
  EXPECT_EQ(reader.text(reader.operands().back()), "(a)");
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.op().kind, ContentToken::Kind::InlineImage);
  EXPECT_FALSE(reader.next());

  // A long run of operands keeps its start but only its last operands.
  std::string many = "/N ";
  // With the operand list capped, the newest numbers must survive, because operators take their
  // operands from the end. The start offset still points at /N, so a rewriter can cut out the
  // whole operation even though its first operands were dropped.
  for (int i = 0; i < 10'000; ++i) many += std::to_string(i) + " ";
  many += "m";
  ContentOperationReader run(as_bytes(many));
  ASSERT_TRUE(run.next());
  EXPECT_LE(run.operands().size(), ContentOperationReader::kMaxOperands);
  EXPECT_EQ(run.operands_start(), 0u);
  EXPECT_EQ(run.numbers().back(), 9999);
}

TEST(ContentTokenizer, InlineImages) {
  const std::string content = "q BI /W 2 /H 1 /CS /G /BPC 8 /F [/AHx] /DP <</K -1 /Columns 2>> ID \x01\x02 EI Q";
  const auto tokens = tokenize_content(as_bytes(content));
  ASSERT_EQ(tokens.size(), 3u);
  const ContentToken& image = tokens[1];
  ASSERT_EQ(image.kind, ContentToken::Kind::InlineImage);
  EXPECT_EQ(as_text(image.data), "\x01\x02");
  EXPECT_EQ(tokens[2].word, "Q");

  // Short keys are expanded but values are not: /CS becomes ColorSpace while its value stays G,
  // and /F becomes Filter while its entry stays AHx. Code that uses this dictionary has to know
  // the short value names.
  const Dictionary dict = inline_image_dictionary(image);
  EXPECT_EQ(dict.get("Width")->as_integer(), 2);
  EXPECT_EQ(dict.get("Height")->as_integer(), 1);
  EXPECT_EQ(*dict.get("ColorSpace")->as_name(), "G");
  EXPECT_EQ(dict.get("BitsPerComponent")->as_integer(), 8);
  ASSERT_NE(dict.get("Filter")->as_array(), nullptr);
  EXPECT_EQ(*dict.get("Filter")->as_array()->at(0).as_name(), "AHx");
  const Object* parms = dict.get("DecodeParms");
  ASSERT_NE(parms->as_dictionary(), nullptr);
  EXPECT_EQ(parms->dict_get("K")->as_integer(), -1);
  EXPECT_EQ(parms->dict_get("Columns")->as_integer(), 2);

  // EI right after the byte that follows ID: empty data.
  auto empty = tokenize_content(as_bytes("BI /W 1 ID EI Q"));
  // The space after ID is taken as its separator, so EI stands at the very first data byte. The
  // two tokens are the image and Q.
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_TRUE(empty[0].data.empty());
  // No ID: the image is dropped and lexing ends.
  EXPECT_TRUE(tokenize_content(as_bytes("BI /W 1 /H 1 q Q")).empty());
  // No EI: the data runs to the end.
  auto open = tokenize_content(as_bytes("BI /W 1 ID abc EIx"));
  // EIx does not end the data, because EI has to stand as a word of its own.
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(as_text(open[0].data), "abc EIx");
  // "BI" needs white space after it to start an image.
  EXPECT_EQ(lex("BIx"), "OBIx");
}

TEST(ContentTokenizer, ParseContentObject) {
  // Containers show their element count and strings their byte length. Reals go through
  // std::to_string and so carry six decimals, as in R1.500000.
  auto show = [](const Object& o) -> std::string {
    switch (o.kind()) {
      case ObjectKind::Boolean: return *o.as_bool() ? "true" : "false";
      case ObjectKind::Integer: return "I" + std::to_string(*o.as_integer());
      case ObjectKind::Real: return "R" + std::to_string(*o.as_number());
      case ObjectKind::Name: return "/" + *o.as_name();
      case ObjectKind::String: return "S" + std::to_string(o.as_string()->size());
      case ObjectKind::Array: return "A" + std::to_string(o.as_array()->size());
      case ObjectKind::Dictionary: return "D" + std::to_string(o.as_dictionary()->size());
      case ObjectKind::Null: return "null";
      default: return "?";
    }
  };
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Keys and values without << >> read as a dictionary, so /K -1 /C 9 has two entries, and empty
  // input is an empty name. An integer too large for its type becomes a real here, 1e20 for twenty
  // nines, whereas the tokenizer gives 0 for such a number.
  constexpr Case kCases[] = {
      {" true ", "true"},     {"-12", "I-12"},       {"+7", "I7"},          {"1.5", "R1.500000"},
      {"1e3", "R1000.000000"}, {"/DCT", "/DCT"},     {"//X", "/X"},         {"<ABC>", "S2"},
      {"[/A/B 1]", "A3"},     {"[[1 2] [3]]", "A2"}, {"/K -1 /C 9", "D2"},  {"", "/"},
      {"99999999999999999999", "R100000000000000000000.000000"},
  };
  for (const auto& [in, want] : kCases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(show(parse_content_object(in)), want);
  }
  const Object hex = parse_content_object("<ABC>");
  EXPECT_EQ(*hex.as_string(), std::string("\xAB\x0C"));
  // Nesting past the limit reads as null instead of recursing on.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  Object o = parse_content_object(deep);
  unsigned depth = 0;
  while (const Array* a = o.as_array()) {
    // A size of 1 at every level shows that the array past the limit is kept as a null element and
    // not dropped, so the loop ends on null after exactly kMaxContentObjectDepth arrays.
    ASSERT_EQ(a->size(), 1u);
    o = a->front();
    ++depth;
  }
  EXPECT_TRUE(o.is_null());
  EXPECT_EQ(depth, kMaxContentObjectDepth);
}

// ---- Executor ----

std::vector<ContentItem> run(std::string_view content, InterpretLimits limits = {}) {
  // Without a document or resources, names such as fonts and colour spaces have nothing to resolve
  // to, so content passed here should rely on device colours and built-in behaviour.
  InterpreterContext ctx(nullptr, nullptr, limits);
  return interpret_with_default_state(ctx, as_bytes(content));
}

std::vector<Kind> kinds(const std::vector<ContentItem>& items) {
  std::vector<Kind> out;
  for (const ContentItem& i : items) out.push_back(i.kind());
  return out;
}

TEST(Interpreter, SaveFillRestore) {
  const auto items = run("q 1 0 0 1 10 10 cm 0 0 100 50 re 0.5 g f Q");
  // cm, re and g change state or path and add no item, which is why the fill is at index 1.
  ASSERT_EQ(kinds(items), (std::vector<Kind>{Kind::Save, Kind::Fill, Kind::Restore}));
  const auto* fill = items[1].get_if<ContentItem::Fill>();
  EXPECT_EQ(fill->path.back().kind, SegKind::Close);
  // re adds a move, three lines and a close. The points stay in user space; the translation by 10
  // 10 is carried by the item's ctm alone.
  EXPECT_EQ(fill->path.size(), 5u);
  EXPECT_EQ(fill->color, (Rgba{0.5, 0.5, 0.5, 1}));
  EXPECT_EQ(fill->ctm, (Matrix{1, 0, 0, 1, 10, 10}));
  EXPECT_FALSE(fill->even_odd);
  // The ctm is restored: a later fill is back at the identity.
  const auto after = run("q 1 0 0 1 10 10 cm Q 0 0 1 1 re f");
  EXPECT_EQ(after[2].get_if<ContentItem::Fill>()->ctm, kIdentityMatrix);
}

TEST(Interpreter, ClipsComeBeforeTheirPaint) {
  const auto items = run("0 0 10 10 re W* f");
  // W* is held back until the painting operator and then comes out first. Its even-odd rule
  // belongs to the clip, and the f after it still fills by the nonzero rule.
  ASSERT_EQ(kinds(items), (std::vector<Kind>{Kind::Clip, Kind::Fill}));
  EXPECT_TRUE(items[0].get_if<ContentItem::Clip>()->even_odd);
  EXPECT_FALSE(items[1].get_if<ContentItem::Fill>()->even_odd);
  EXPECT_EQ(items[0].get_if<ContentItem::Clip>()->path.size(), 5u);

  const auto clip_only = run("2 0 0 2 0 0 cm 0 0 10 10 re W n");
  ASSERT_EQ(kinds(clip_only), std::vector<Kind>{Kind::Clip});
  EXPECT_EQ(clip_only[0].get_if<ContentItem::Clip>()->ctm, (Matrix{2, 0, 0, 2, 0, 0}));
  // An empty path still carries the clip; no paint item follows.
  EXPECT_EQ(kinds(run("W n")), std::vector<Kind>{Kind::Clip});
  EXPECT_EQ(kinds(run("W f")), std::vector<Kind>{Kind::Clip});
  // A clip with no painting operator after it has no effect.
  EXPECT_TRUE(run("0 0 1 1 re W").empty());
  // "s" takes the clip before its implicit close.
  const auto s = run("0 0 m 5 0 l W s");
  ASSERT_EQ(kinds(s), (std::vector<Kind>{Kind::Clip, Kind::Stroke}));
  // The clip has the move and the line; the stroke has those two plus the close that "s" adds.
  EXPECT_EQ(s[0].get_if<ContentItem::Clip>()->path.size(), 2u);
  EXPECT_EQ(s[1].get_if<ContentItem::Stroke>()->path.size(), 3u);
}

// A string inside a property list that holds ">" and an operator word must
// not run that word.
TEST(Interpreter, PropertyListsDoNotLeakOperators) {
  // If the list ended at the ">" in the string, f would fill and empty the path, giving a Fill and
  // leaving S nothing to stroke.
  const auto items = run("0 0 m 5 5 l /Span <</ActualText (x>f) /MCID 0>> BDC S EMC");
  EXPECT_EQ(kinds(items), std::vector<Kind>{Kind::Stroke});
}

TEST(Interpreter, RestoreWithoutSaveAndUnbalancedState) {
  // An unmatched Q is still reported as an item, and a q left open at the end gets no Restore
  // added for it. Whoever draws the items has to cope with both.
  EXPECT_EQ(kinds(run("Q")), std::vector<Kind>{Kind::Restore});
  EXPECT_EQ(kinds(run("q q Q")), (std::vector<Kind>{Kind::Save, Kind::Save, Kind::Restore}));
  // Past the save limit "q" still pairs with "Q" and the outer state comes back.
  InterpretLimits small;
  // The two innermost q go past a limit of 2. Four saves, four restores and the fill make nine
  // items, so saves over the limit still produce items, and the last Q undoes the cm that followed
  // the first q.
  small.max_save_depth = 2;
  const auto items = run("q 1 0 0 1 5 5 cm q q q Q Q Q Q 0 0 1 1 re f", small);
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[8].get_if<ContentItem::Fill>()->ctm, kIdentityMatrix);
}

TEST(Interpreter, PaintOperators) {
  const auto fill = run("0 0 m 10 0 l 10 10 l f");
  // The three-segment path was left open, and filling closes it.
  EXPECT_EQ(fill[0].get_if<ContentItem::Fill>()->path.back().kind, SegKind::Close);
  const auto stroke = run("0 0 m 10 0 l 10 10 l 3 w 1 J 2 j 4 M [3 2] 1 d 0 0 1 RG S");
  const auto* s = stroke[0].get_if<ContentItem::Stroke>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->path.size(), 3u);  // left open
  EXPECT_EQ(s->stroke.line_width, 3);
  EXPECT_EQ(s->stroke.line_cap, 1);
  EXPECT_EQ(s->stroke.line_join, 2);
  EXPECT_EQ(s->stroke.miter_limit, 4);
  EXPECT_EQ(s->stroke.dash_array, (std::vector<double>{3, 2}));
  EXPECT_EQ(s->stroke.dash_phase, 1);
  EXPECT_EQ(s->color, (Rgba{0, 0, 1, 1}));

  // Lower-case rg sets the fill colour and upper-case RG the stroke colour. B* does not ask for a
  // close, but its fill part closes the path, and one item carries that path for both fill and
  // stroke.
  const auto both = run("1 0 0 rg 0 1 0 RG 0 0 m 10 0 l 10 10 l B*");
  const auto* fs = both[0].get_if<ContentItem::FillStroke>();
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->path.back().kind, SegKind::Close);
  EXPECT_TRUE(fs->even_odd);
  EXPECT_EQ(fs->fill_color, (Rgba{1, 0, 0, 1}));
  EXPECT_EQ(fs->stroke_color, (Rgba{0, 1, 0, 1}));
  EXPECT_EQ(kinds(run("0 0 m 1 1 l b 0 0 m 1 1 l b* 0 0 m 1 1 l F 0 0 m 1 1 l s")),
            (std::vector<Kind>{Kind::FillStroke, Kind::FillStroke, Kind::Fill, Kind::Stroke}));
  // Painting empties the path; "n" paints nothing.
  EXPECT_EQ(run("0 0 1 1 re f f n S").size(), 1u);
}

TEST(Interpreter, OperandRules) {
  // Operators take their operands from the end of the list: m needs two numbers, so of the seven
  // it uses 6 and 7.
  const auto moved = run("1 2 3 4 5 6 7 m 8 9 l S");
  EXPECT_EQ(moved[0].get_if<ContentItem::Stroke>()->path[0].v[0], 6);
  EXPECT_EQ(moved[0].get_if<ContentItem::Stroke>()->path[0].v[1], 7);
  // An m with one operand and the l after it leave one segment between them, where a complete pair
  // would leave two.
  EXPECT_TRUE(run("5 m 1 1 l S")[0].get_if<ContentItem::Stroke>()->path.size() == 1);

  struct CapCase {
    std::string_view op;
    std::uint8_t want;
  };
  // The value is cut to an integer first, so 1.9 gives 1. Values outside the valid caps, and a
  // name instead of a number, end up as 0.
  constexpr CapCase kCaps[] = {{"2 J", 2}, {"7 J", 0}, {"1.9 J", 1}, {"-1 J", 0}, {"/X J", 0}};
  for (const auto& [op, want] : kCaps) {
    SCOPED_TRACE(op);
    const auto items = run(std::string(op) + " 0 0 m 1 1 l S");
    EXPECT_EQ(items[0].get_if<ContentItem::Stroke>()->stroke.line_cap, want);
  }
  // "d" reads its first two operands: here 4 and the array, so the dash
  // stays and the phase becomes 0.
  const auto dash = run("[3 2] 1 d 4 [5] 1 d 0 0 m 1 1 l S");
  EXPECT_EQ(dash[0].get_if<ContentItem::Stroke>()->stroke.dash_array, (std::vector<double>{3, 2}));
  // The first d had set the phase to 1, so 0 shows that the second d did take effect.
  EXPECT_EQ(dash[0].get_if<ContentItem::Stroke>()->stroke.dash_phase, 0);
  // "cm" needs six numbers.
  EXPECT_EQ(run("1 0 0 1 /x 5 cm 0 0 1 1 re f")[0].get_if<ContentItem::Fill>()->ctm, kIdentityMatrix);
  // An unknown operator discards the operands before it.
  EXPECT_EQ(run("0 0 xyz 1 1 m 2 2 l S")[0].get_if<ContentItem::Stroke>()->path[0].v[0], 1);
  // The discarded zeros cannot serve as operands for m, so no path begins and S has nothing to
  // paint.
  EXPECT_TRUE(run("0 0 xyz m S").empty());
}

TEST(Interpreter, Colours) {
  struct Case {
    std::string_view content;
    Rgba want;
  };
  // g without an operand sets black, but rg with too few operands keeps the old colour. CMYK turns
  // into RGB by subtraction: black 0.5 alone gives 1 - 0.5 = 0.5 in each channel, and full cyan
  // removes red, giving 0 1 1.
  const Case cases[] = {
      {"0.5 g", {0.5, 0.5, 0.5, 1}},
      {"0.5 g g", {0, 0, 0, 1}},
      {"0 0.5 1 rg", {0, 0.5, 1, 1}},
      {"0.5 1 rg", {0, 0, 0, 1}},  // too few operands: unchanged
      {"0 0 0 0.5 k", {0.5, 0.5, 0.5, 1}},
      {"1 0 0 0 k", {0, 1, 1, 1}},
      {"/DeviceRGB cs 0.2 0.4 0.6 sc", {0.2, 0.4, 0.6, 1}},
      {"/DeviceCMYK cs 0 0 0 1 scn", {0, 0, 0, 1}},
      {"/DeviceGray cs 0.25 sc", {0.25, 0.25, 0.25, 1}},
      {"/Unknown cs 0.25 sc", {0.25, 0.25, 0.25, 1}},  // the space stays gray
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // State changes add no items of their own, so a small rectangle is filled to make the current
    // colour visible.
    const auto items = run(std::string(c.content) + " 0 0 1 1 re f");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].get_if<ContentItem::Fill>()->color, c.want);
  }
  // A pattern chosen by name paints nothing until it is replaced by a colour.
  EXPECT_TRUE(run("/Pattern cs /P1 scn 0 0 1 1 re f").empty());
  const auto cleared = run("/Pattern cs /P1 scn 0.5 g 0 0 1 1 re f");
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].get_if<ContentItem::Fill>()->color, (Rgba{0.5, 0.5, 0.5, 1}));
}

TEST(Interpreter, CurvesTakeTheCurrentPoint) {
  const auto items = run("0 0 m 10 0 l h 5 5 20 20 v 1 2 3 4 y S");
  const Path& p = items[0].get_if<ContentItem::Stroke>()->path;
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[3].v, (std::array<double, 6>{10, 0, 5, 5, 20, 20}));
  // y has no second control point of its own, so its end point 3 4 is stored twice.
  EXPECT_EQ(p[4].v, (std::array<double, 6>{1, 2, 3, 4, 3, 4}));
}

TEST(Interpreter, TextStateOperators) {
  InterpreterContext ctx(nullptr, nullptr);
  InterpreterState state(ctx.budget->limits);
  std::vector<ContentItem> items;
  // Runs content against a state that outlives the call, so later checks build on earlier ones.
  // The lexer writes into a free operand slot; an operand is then committed, while an operator is
  // executed from the slot and never counts among its own operands. Clearing has to wait until the
  // operator has read them.
  auto exec = [&](std::string_view content) {
    ContentLexer lexer(as_bytes(content));
    while (true) {
      ContentToken& slot = state.operands.next_slot();
      if (!lexer.next(slot)) break;
      if (slot.kind == ContentToken::Kind::Operator) {
        execute_operator(ctx, slot.word, state, items);
        state.operands.clear();
      } else {
        state.operands.commit();
      }
    }
  };
  // T* lowers the line from 700 by the leading, 14, to 686. At size 10 a glyph of 600 units is 6
  // wide, so a, the adjustment and b move the text from 50 by 6 + 5 + 6 to 67.
  exec("BT /F1 10 Tf 14 TL 1 0 0 1 50 700 Tm T* [(a) -500 (b)] TJ");
  EXPECT_EQ(state.text.font_name, "F1");
  EXPECT_EQ(state.text.font_size, 10);
  EXPECT_EQ(state.text.line_matrix, (Matrix{1, 0, 0, 1, 50, 686}));
  // -500 at size 10 and scaling 100 moves by 5; the missing font's glyphs
  // are 600 units wide.
  EXPECT_EQ(state.text.text_matrix, (Matrix{1, 0, 0, 1, 67, 686}));
  // At half scaling, -1000 moves the text by 10 * 0.5 = 5, but TD starts from the line matrix, not
  // from the advanced text position: 50 + 2 and 686 + 3. TD also sets the leading to minus its
  // second operand.
  exec("50 Tz [-1000] TJ 2 3 TD");
  EXPECT_EQ(state.text.leading, -3);
  EXPECT_EQ(state.text.line_matrix, (Matrix{1, 0, 0, 1, 52, 689}));
  // The quote operator takes word spacing first and character spacing second, and both stay set
  // after the string is shown.
  exec("1 2 (x) \" 7 Tr");
  EXPECT_EQ(state.text.word_spacing, 1);
  EXPECT_EQ(state.text.char_spacing, 2);
  EXPECT_EQ(state.text.render_mode, 7);
  // 4294967297 is 2^32 + 1 and keeps its low bits, 1. Tc without an operand sets 0, and BT resets
  // the text matrix.
  exec("4294967297 Tr Tc BT");
  EXPECT_EQ(state.text.render_mode, 1);
  EXPECT_EQ(state.text.char_spacing, 0);
  EXPECT_EQ(state.text.text_matrix, kIdentityMatrix);

  TextState ts;
  const double advances[] = {2, 3};
  // The advances are summed to 5 and move the text along x, or along y when the last argument is
  // true. The second call adds to the first, giving 5 5.
  advance_text_matrix(ts, advances, false);
  EXPECT_EQ(ts.text_matrix, (Matrix{1, 0, 0, 1, 5, 0}));
  advance_text_matrix(ts, advances, true);
  EXPECT_EQ(ts.text_matrix, (Matrix{1, 0, 0, 1, 5, 5}));
  // One Text item per shown string: a, b and x; mode 7 needs no ET here.
  EXPECT_EQ(items.size(), 3u);
}

TEST(Interpreter, ExtGStateFromResources) {
  Dictionary gs;
  gs.set("LW", Object::real(2.5));
  gs.set("ca", Object::real(0.5));
  // D holds a pair, the dash array and its phase, so the dash array is nested one level down.
  gs.set("D", Object::array({Object::array({Object::integer(4)}), Object::integer(1)}));
  Dictionary ext;
  ext.set("G0", Object::dictionary(gs));
  Dictionary cs;
  cs.set("CS0", Object::array({Object::name("ICCBased"), Object::reference({7, 0})}));
  Dictionary res;
  res.set("ExtGState", Object::dictionary(ext));
  res.set("ColorSpace", Object::dictionary(cs));
  const Object resources = Object::dictionary(res);
  Document doc;
  Dictionary icc;
  // With N of 4 the ICC space is treated as CMYK, so 0 0 0 1 is full black.
  icc.set("N", Object::integer(4));
  doc.objects[ObjectId{7, 0}] = Object::stream(icc, {});

  InterpreterContext ctx(&doc, &resources);
  const auto items = interpret_with_default_state(
      ctx, as_bytes("/G0 gs /CS0 cs 0 0 0 1 sc 0 0 m 1 1 l B"));
  const auto* fs = items.at(0).get_if<ContentItem::FillStroke>();
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->stroke.line_width, 2.5);
  EXPECT_EQ(fs->stroke.dash_array, std::vector<double>{4});
  // ca sets the opacity for filling alone; the stroke colour keeps an alpha of 1.
  EXPECT_EQ(fs->fill_color, (Rgba{0, 0, 0, 0.5}));
  EXPECT_EQ(fs->stroke_color, (Rgba{0, 0, 0, 1}));
}

// CPU time of this thread: a busy machine must not fail a bound meant to
// catch runaway work.

TEST(Interpreter, HostileInputEndsQuickly) {
  // A fixed seed gives the same megabyte of bytes on every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  std::string random(1 << 20, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  // Besides random bytes, these cover a string and an inline image that never end, numbers of
  // hundreds of digits, deeply nested arrays, thousands of saves without a restore, and curves
  // whose coordinates exceed the range of a double. A scan that restarts at each byte or recursion
  // without a limit would show up here.
  const std::string cases[] = {
      random,
      "(abc" + std::string(100000, 'x'),
      "q BI /W 10 /H 10 " + std::string(100000, 'A'),
      std::string(400, '9') + " " + std::string(400, '9') + " m 1e400 1." + std::string(400, '9') + " l S",
      std::string(200000, '[') + "1 2 m",
      [] {
        std::string s;
        for (int i = 0; i < 30000; ++i) s += "q 1 0 0 1 1 1 cm ";
        return s;
      }(),
      "0 0 m " + [] {
        const std::string huge = std::string(310, '9') + ".5";
        std::string s;
        for (int i = 0; i < 20000; ++i) s += huge + " -" + huge + " 1 2 3 4 c ";
        return s;
      }() + "S",
  };
  for (const std::string& content : cases) {
    const double start = test::thread_cpu_seconds();
    const auto items = run(content);
    // Just the first 40 bytes go into the message, because a case can be a megabyte long.
    EXPECT_LT(test::thread_cpu_seconds() - start, 1.0) << content.substr(0, 40);
  }
  const auto big = run(std::string(400, '9') + " " + std::string(400, '9') + " m 1 1 l S");
  EXPECT_EQ(big[0].get_if<ContentItem::Stroke>()->path[0].v[0], 0);  // an overflowing integer is 0
}

TEST(Interpreter, BudgetsStopTheRun) {
  InterpretLimits limits;
  // The content holds 200 operators with one item each, so ten items mean that the run stopped
  // after the tenth operator.
  limits.max_operators = 10;
  std::string content;
  for (int i = 0; i < 100; ++i) content += "q Q ";
  const auto items = run(content, limits);
  EXPECT_EQ(items.size(), 10u);

  limits = {};
  limits.max_items = 5;
  EXPECT_EQ(run(content, limits).size(), 6u);  // the operator that crosses the limit finishes

  // The budget is shared with nested runs, so a nested context cannot start
  // afresh.
  limits = {};
  limits.max_operators = 4;
  InterpreterContext ctx(nullptr, nullptr, limits);
  // This uses three of the four operators. The nested context is left with one, so it yields a
  // single item although its content has four operators.
  EXPECT_EQ(interpret_with_default_state(ctx, as_bytes("q Q q")).size(), 3u);
  InterpreterContext child = ctx.nested(nullptr);
  EXPECT_EQ(interpret_with_default_state(child, as_bytes("q Q q Q")).size(), 1u);
  // The flag was raised during the nested run and shows here because both contexts point to one
  // budget.
  EXPECT_TRUE(ctx.budget->exhausted);

  limits = {};
  limits.max_path_segments = 12;
  // Two rectangles use ten segments, and the third gets its move and one line before the limit of
  // twelve. Its subpath is therefore still open when f runs.
  const auto capped = run("0 0 1 1 re 0 0 1 1 re 0 0 1 1 re 0 0 m 5 5 l f", limits);
  // Twelve segments kept; the fill closes the open last subpath.
  EXPECT_EQ(capped[0].get_if<ContentItem::Fill>()->path.size(), 13u);

  limits = {};
  limits.max_operands = 8;
  // Although the list holds at most eight operands, the newest are the ones kept, so m still gets
  // 19 and 20.
  EXPECT_EQ(run("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 m 1 1 l S", limits)[0]
                .get_if<ContentItem::Stroke>()->path[0].v[1],
            20);
}

TEST(Interpreter, JsonLines) {
  const auto items = run("q 1 0 0 1 10 10 cm 0 0 100 50 re 0.5 g f Q");
  EXPECT_EQ(item_to_json_line(items[0]), R"({"kind":"save"})");
  EXPECT_EQ(item_to_json_line(items[1]),
            R"({"kind":"fill","path":"M 0 0 L 100 0 L 100 50 L 0 50 Z","color":[0.5,0.5,0.5,1],)"
            R"("ctm":[1,0,0,1,10,10],"even_odd":false})");
  ContentItem::Text text;
  text.text = "a\"b\n";
  EXPECT_NE(item_to_json_line(ContentItem{text}).find(R"("text":"a\"b\u000a")"), std::string::npos);
  // The ".0" makes this a real, which overflows to infinity; an integer of that length would read
  // as 0. JSON has no way to write infinity, so the line holds null.
  const std::string inf = "1" + std::string(400, '0') + ".0";
  const auto nan = run("0 0 m 1 1 " + inf + " 1 1 1 c 0 0 " + inf + " RG S");
  EXPECT_NE(item_to_json_line(nan[0]).find("null"), std::string::npos);
}

// Inputs that once broke the interpreter, kept by the fuzzer.
TEST(Interpreter, FuzzRegressions) {
  const auto dir = test::source_dir() / "tests/fixtures/fuzz/content";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no kept inputs";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    const Bytes bytes = test::read_file(entry.path());
    // The clock starts after the file is read, so the bound covers interpreting and writing JSON.
    const double start = test::thread_cpu_seconds();
    InterpreterContext ctx(nullptr, nullptr);
    const auto items = interpret_with_default_state(ctx, bytes);
    for (const ContentItem& item : items) (void)item_to_json_line(item);
    EXPECT_LT(test::thread_cpu_seconds() - start, 2.0);
  }
}

// ---- Against an outside reader ----

// A one-page file around `content`, offsets computed.
std::string one_page_pdf(std::string_view content) {
  // Entry i becomes object i + 1, so the references 2 0 R, 3 0 R and 4 0 R depend on this order.
  // Length counts the content alone, without the newline before endstream.
  const std::string objects[] = {
      "<</Type/Catalog/Pages 2 0 R>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R>>",
      "<</Length " + std::to_string(content.size()) + ">>stream\n" + std::string(content) + "\nendstream",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    // The offset has to be taken before the object is appended, since it must point at the
    // object's number.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // Five entries: the free entry for object 0 and the four objects. An object added above needs
  // this count and Size changed too.
  out += "xref\n0 5\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    char line[32];
    // A cross-reference entry is exactly 20 bytes, which is why a space stands before the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<</Size 5/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Everything is kept as text so that both sides compare as strings once their number formats
// agree.
struct TracedPath {
  std::string kind;       // fill_path, stroke_path, clip_path
  std::string transform;  // as mutool prints it
  std::string color;
  std::string segments;   // "M L C" letters, closes left out
};

std::string attribute(const std::string& line, const std::string& name) {
  // The leading space keeps a name from matching the end of a longer attribute name. The value
  // starts after that space, the name and the two characters =", hence name.size() + 3.
  const std::size_t at = line.find(" " + name + "=\"");
  if (at == std::string::npos) return {};
  const std::size_t start = at + name.size() + 3;
  return line.substr(start, line.find('"', start) - start);
}

std::vector<TracedPath> mutool_paths(const std::string& trace) {
  std::vector<TracedPath> out;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t lt = line.find('<');
    if (lt == std::string::npos) continue;
    // A closing tag such as </fill_path> has its slash right after the bracket, so its name comes
    // out empty and it does not count as a second path.
    const std::string tag = line.substr(lt + 1, line.find_first_of(" />", lt + 1) - lt - 1);
    if (tag == "fill_path" || tag == "stroke_path" || tag == "clip_path") {
      out.push_back({tag, attribute(line, "transform"), attribute(line, "color"), ""});
    } else if (!out.empty() && (tag == "moveto" || tag == "lineto" || tag == "curveto")) {
      // Segment lines follow the line of the path they belong to, so they are added to the newest
      // one.
      out.back().segments += tag == "moveto" ? 'M' : tag == "lineto" ? 'L' : 'C';
    }
  }
  return out;
}

std::string fmt_number(double v) {
  // The stream's six significant digits are the precision of the whole comparison.
  std::ostringstream s;
  s << v + 0.0;  // no "-0"
  return s.str();
}

// Our items in mutool's terms: its transform is our ctm followed by the
// flip into a 200-unit-high device space, and fill-and-stroke is two paths.
std::vector<TracedPath> our_paths(const std::vector<ContentItem>& items) {
  std::vector<TracedPath> out;
  auto transform = [](const Matrix& ctm) {
    // The flip maps y to 200 - y, matching the MediaBox height in one_page_pdf. A ctm that moves
    // by 10 10 becomes 1 0 0 -1 10 190.
    const Matrix m = matrix_concat(ctm, Matrix{1, 0, 0, -1, 0, 200});
    std::string s;
    for (double v : m) s += (s.empty() ? "" : " ") + fmt_number(v);
    return s;
  };
  auto letters = [](const Path& p) {
    std::string s;
    for (const PathSegment& seg : p) {
      if (seg.kind != SegKind::Close) s += seg.kind == SegKind::MoveTo ? 'M' : seg.kind == SegKind::LineTo ? 'L' : 'C';
    }
    return s;
  };
  auto color = [](const Rgba& c) {
    // mutool prints a gray as one number. An rg or RG with three equal values would also shrink to
    // one here, so the test content sets its grays with g.
    if (c.r == c.g && c.g == c.b) return fmt_number(c.r);
    return fmt_number(c.r) + " " + fmt_number(c.g) + " " + fmt_number(c.b);
  };
  for (const ContentItem& item : items) {
    if (const auto* f = item.get_if<ContentItem::Fill>()) {
      out.push_back({"fill_path", transform(f->ctm), color(f->color), letters(f->path)});
    } else if (const auto* s = item.get_if<ContentItem::Stroke>()) {
      out.push_back({"stroke_path", transform(s->ctm), color(s->color), letters(s->path)});
    } else if (const auto* b = item.get_if<ContentItem::FillStroke>()) {
      // The fill goes first because it is painted under the stroke and traced in that order.
      out.push_back({"fill_path", transform(b->ctm), color(b->fill_color), letters(b->path)});
      out.push_back({"stroke_path", transform(b->ctm), color(b->stroke_color), letters(b->path)});
    } else if (const auto* c = item.get_if<ContentItem::Clip>()) {
      out.push_back({"clip_path", transform(c->ctm), "", letters(c->path)});
    }
  }
  return out;
}

// mutool prints numbers without a leading zero (".5").
std::string normalise_number_list(const std::string& c) {
  std::string out;
  for (std::size_t i = 0; i < c.size(); ++i) {
    // A dot starts a number at the beginning, after a space or after a minus: ".5 -.25" becomes
    // "0.5 -0.25", while the dot in "10.5" is left alone.
    if (c[i] == '.' && (i == 0 || c[i - 1] == ' ' || c[i - 1] == '-')) out += '0';
    out += c[i];
  }
  return out;
}

TEST(Interpreter, PathsMatchMutoolTrace) {
  if (!test::have_program("mutool")) GTEST_SKIP() << "mutool not installed";
  const std::string content =
      "q 1 0 0 1 10 10 cm 0 0 100 50 re 0.5 g f Q\n"
      "q 0 0 10 10 re W* n 1 0 0 RG 2 w 0 0 m 50 50 l 30 10 20 20 40 0 c S\n"
      "0 0 1 rg 5 5 20 20 re B* Q\n"
      "q 0.5 0 0 0.5 20 30 cm 0 1 0 rg 0 0 m 10 0 l 10 10 l b\n"
      "1 1 0 RG 0 0 m 20 20 40 40 v 60 60 70 70 y s Q\n"
      "q 2 0 0 2 0 0 cm 0 0 50 50 re W n 0.2 g 1 1 m 30 1 l 30 30 l f* Q\n";
  test::TempDir dir("interp-mutool");
  const auto file = dir.path() / "page.pdf";
  test::write_file(file, one_page_pdf(content));

  const Bytes bytes = test::read_file(file);
  auto doc = Document::open(bytes);
  ASSERT_TRUE(doc) << doc.error().display();
  const auto pages = doc->page_ids();
  ASSERT_EQ(pages.size(), 1u);
  const Object* contents = doc->object(pages[0]).dict_get("Contents");
  ASSERT_NE(contents, nullptr);
  const auto data = resolved_stream_data(&*doc, *contents);
  // The result can be absent or hold a null pointer, and both are ruled out before the double
  // dereference below.
  ASSERT_TRUE(data && *data);
  // No resources are needed, since the content names no fonts, colour spaces or graphics states.
  InterpreterContext ctx(&*doc, nullptr);
  const auto ours = our_paths(interpret_with_default_state(ctx, **data));

  const auto traced = test::run_command("mutool trace " + test::shell_quote(file.string()) + " 1");
  ASSERT_EQ(traced.exit_code, 0) << traced.output;
  const auto theirs = mutool_paths(traced.output);
  // This has to stop the test on a mismatch, because the loop indexes both lists by the length of
  // ours.
  ASSERT_EQ(ours.size(), theirs.size()) << traced.output;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ours[i].kind, theirs[i].kind);
    EXPECT_EQ(ours[i].transform, normalise_number_list(theirs[i].transform));
    EXPECT_EQ(ours[i].segments, theirs[i].segments);
    // A clip has no paint, and our_paths leaves its colour empty.
    if (theirs[i].kind != "clip_path") {
      EXPECT_EQ(ours[i].color, normalise_number_list(theirs[i].color));
    }
  }
}

}  // namespace
}  // namespace parvela::engine
