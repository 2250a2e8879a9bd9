/*
 * Checks how page content is read, extended and generated on small in-memory documents, from
 * stream decoding to font resources and text block operators. Tests that need a document build it
 * from PDF text through doc_with and parse, add streams with stream_of, run one operation and
 * compare the resulting objects with parsed text. New objects take their numbers from
 * next_object_number, so the expected references depend on the highest number in the document or
 * on a value the test sets first. The text block tests need no document: operators turns a spec
 * into operator text, and shown_lines picks the string operands out of it.
 */
#include "engine/document/content.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/document/document.h"
#include "engine/syntax/filters.h"
#include "engine/syntax/parser.h"
#include "engine/document/writer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

// Lets PDF text stand for objects both when a document is built and when a result is compared with
// what is wanted.
const auto parse = &test::parse_object_text;

// A document holding `objects` (number, PDF text), with the catalog as
// object 1 unless the caller's objects say otherwise.
Document doc_with(const std::vector<std::pair<std::uint64_t, std::string>>& objects) {
  // The fields are filled in directly instead of through Document::from_structure, so no catalog
  // is looked for and object 1 may be an empty dictionary.
  Document doc;
  doc.version = "1.7";
  for (const auto& [id, body] : objects) doc.replace_object({id, 0}, parse(body));
  doc.root = {1, 0};
  doc.trailer.set("Root", Object::reference({1, 0}));
  // The last key of the map has the highest object number, so objects 1, 2 and 10 give 11 as the
  // next one. `objects` must hold at least one entry, or rbegin() would have nothing to point at.
  doc.next_object_number = doc.objects.rbegin()->first.id + 1;
  return doc;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// Objects print as PDF text in failure messages.
void PrintTo(const Object& object, std::ostream* os) {
  // GoogleTest finds PrintTo by argument-dependent lookup, which does not see into the unnamed
  // namespace. That is why the unnamed namespace is closed before this function and opened again
  // after it.
  Bytes out;
  serialize_object(object, out, false);
  *os << std::string(out.begin(), out.end());
}

namespace {

// `dict` has to be the text of a dictionary, because the result of as_dictionary is dereferenced
// without a check. A /Length is not added here; a test that wants one writes it into `dict`.
Object stream_of(const std::string& dict, std::string_view data) {
  Bytes bytes(data.begin(), data.end());
  return Object::stream(*parse(dict).as_dictionary(), bytes);
}

TEST(DecodeStreamData, ParametersBelongToTheirFilterPosition) {
  // Two rows of four bytes under the PNG "Up" predictor, Flate-compressed,
  // then hex-encoded.
  const Bytes rows = {2, 1, 2, 3, 4, 2, 1, 1, 1, 1};
  // The 2 at the start of each five-byte row is its predictor tag, and Up adds the byte above. The
  // first row has nothing above it and stays 1 2 3 4; the second adds 1 to each byte and becomes 2
  // 3 4 5.
  const Bytes flated = *flate_encode(rows);
  const std::string hex = hex_upper(flated) + ">";
  const Document doc = doc_with({{1, "<< >>"}, {5, "/FlateDecode"}});
  struct Case {
    const char* dict;
    Bytes want;
  };
  // The result when Flate runs but no predictor does: all ten bytes, the two row tags included. It
  // is what must come out when the parameters go to the hex filter, which has no use for them.
  const Bytes unpredicted = *flate_decode(flated);
  const Case cases[] = {
      {"<< /Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms [null << /Predictor 12 /Columns 4 >>] >>",
       {1, 2, 3, 4, 2, 3, 4, 5}},
      // A filter name given by reference.
      {"<< /Filter [/AHx 5 0 R] /DecodeParms [null << /Predictor 12 /Columns 4 >>] >>", {1, 2, 3, 4, 2, 3, 4, 5}},
      // A single dictionary belongs to the first filter, here ASCIIHex.
      {"<< /Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms << /Predictor 12 /Columns 4 >> >>", unpredicted},
      {"<< /F [/AHx /Fl] /DP [null << /Predictor 12 /Columns 4 >>] >>", {1, 2, 3, 4, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    // The stream belongs to a temporary Object. That object lives until the end of the full
    // expression, so the pointer stays valid for the whole call.
    EXPECT_EQ(content::decode_stream_data(doc, *stream_of(c.dict, hex).as_stream()), c.want);
  }
  // /F naming an outside file is no filter; corrupt data decodes to nothing.
  EXPECT_EQ(text_of(content::decode_stream_data(doc, *stream_of("<< /F (data.bin) >>", "raw").as_stream())), "raw");
  EXPECT_TRUE(content::decode_stream_data(doc, *stream_of("<< /Filter /FlateDecode >>", "not zlib").as_stream()).empty());
}

// A newline follows each stream's data, so the last token of one stream cannot merge with the
// first token of the next. A reference to an array and the array itself must read alike.
TEST(PageContentBytes, JoinsArraysAndReadsNothingFromOtherValues) {
  Document doc = doc_with({{1, "<< >>"}, {2, "[3 0 R 4 0 R]"}, {5, "6 0 R"}});
  doc.replace_object({3, 0}, stream_of("<< >>", "A"));
  doc.replace_object({4, 0}, stream_of("<< >>", "B"));
  doc.replace_object({6, 0}, stream_of("<< >>", "C"));
  EXPECT_EQ(text_of(content::page_content_bytes(doc, parse("2 0 R"))), "A\nB\n");
  EXPECT_EQ(text_of(content::page_content_bytes(doc, parse("[3 0 R 4 0 R]"))), "A\nB\n");
  // 99 0 R names no object. 5 0 R leads to another reference, 6 0 R, and reading stops there,
  // although object 6 is a stream that would give C.
  for (const char* value : {"null", "7", "99 0 R", "5 0 R"}) {
    SCOPED_TRACE(value);
    EXPECT_TRUE(content::page_content_bytes(doc, parse(value)).empty());
  }
}

TEST(StreamData, ReadsAndReplacesStreamsOnly) {
  Document doc = doc_with({{1, "<< >>"}, {7, "42"}});
  // In hex, 41 is A; the single 4 before the end mark is completed with a zero to 40, which is @.
  // The entries use the short key names, so reading has to honour those too.
  doc.replace_object({8, 0}, stream_of("<< /F /AHx /DP << /Predictor 1 >> /DL 9 /Length 5 >>", "414>"));
  EXPECT_EQ(text_of(*doc.stream_data(8, 0)), "A@");
  // An object that exists but is no stream gives a structure error, while an absent one is
  // reported as not found. The generation is part of the identity: 8 1 is absent although 8 0
  // exists.
  EXPECT_EQ(doc.stream_data(7, 0).error().display(), "Invalid or corrupted PDF structure: Object 7 is not a stream");
  EXPECT_EQ(doc.set_stream_data(9, 0, {}).error(), PdfError::object_not_found({9, 0}));
  EXPECT_EQ(doc.stream_data(8, 1).error(), PdfError::object_not_found({8, 1}));

  // The abbreviated filter entries go too: left behind they would decode
  // the new plain data a second time.
  ASSERT_TRUE(doc.set_stream_data(8, 0, test::to_bytes("0123456789")));
  EXPECT_EQ(text_of(*doc.stream_data(8, 0)), "0123456789");
  // Comparing the whole dictionary proves that /F, /DP and /DL are gone, and that /Length was set
  // from the ten new bytes instead of keeping the old 5.
  const Dictionary& dict = doc.object({8, 0}).as_stream()->dict;
  EXPECT_EQ(dict, *parse("<< /Length 10 >>").as_dictionary());
}

// References are listed as they are written, without being followed. Page 3 therefore gives 9 0 R,
// not the 4 0 R inside that array, and objects 4 and 6 need not exist. The null entry is left out.
TEST(PageContentIds, ListsTheReferencesOfTheOwnContents) {
  const Document doc = doc_with({{1, "<< >>"},
                                 {2, "<< /Type /Page /Contents [4 0 R null 6 0 R] >>"},
                                 {3, "<< /Type /Page /Contents 9 0 R >>"},
                                 {9, "[4 0 R]"},
                                 {10, "<< /Type /Page >>"}});
  EXPECT_EQ(doc.page_content_ids(2, 0), (std::vector<ObjectId>{{4, 0}, {6, 0}}));
  EXPECT_EQ(doc.page_content_ids(3, 0), (std::vector<ObjectId>{{9, 0}}));
  // A page without /Contents and a page that does not exist both give an empty list, not an error.
  EXPECT_TRUE(doc.page_content_ids(10, 0).empty());
  EXPECT_TRUE(doc.page_content_ids(11, 0).empty());
}

// The old content may change the graphics state, here the fill colour with 0 g. Enclosing it in q
// and Q keeps such changes away from what is appended.
TEST(AppendPageContent, WrapsTheExistingContentInSaveAndRestore) {
  Document doc = doc_with({{1, "<< >>"}, {2, "<< /Type /Page /Contents 5 0 R >>"}, {3, "<< /Type /Page >>"}});
  doc.replace_object({5, 0}, stream_of("<< >>", "0 g"));
  doc.next_object_number = 20;
  // With 20 as the next number, the stream holding q becomes object 20, and the one holding Q and
  // the new operators becomes 21. The existing stream 5 is referred to, not rewritten.
  ASSERT_TRUE(doc.append_page_content(2, 0, as_bytes("1 g")));
  EXPECT_EQ(*doc.object({2, 0}).dict_get("Contents"), parse("[20 0 R 5 0 R 21 0 R]"));
  EXPECT_EQ(text_of(doc.object({20, 0}).as_stream()->data.copy()), "q\n");
  EXPECT_EQ(text_of(doc.object({21, 0}).as_stream()->data.copy()), "Q\n1 g");
  // The empty line after q comes from two newlines: one is part of stream 20, the other is added
  // after each stream when the contents are joined.
  EXPECT_EQ(text_of(content::page_content_bytes(doc, *doc.object({2, 0}).dict_get("Contents"))), "q\n\n0 g\nQ\n1 g\n");

  // A page without content has nothing to enclose, so the new stream goes in without q and Q, and
  // /Contents is one reference instead of an array.
  ASSERT_TRUE(doc.append_page_content(3, 0, as_bytes("BT ET")));
  EXPECT_EQ(*doc.object({3, 0}).dict_get("Contents"), parse("22 0 R"));
  EXPECT_EQ(text_of(doc.object({22, 0}).as_stream()->data.copy()), "BT ET");

  EXPECT_EQ(doc.append_page_content(4, 0, {}).error(), PdfError::object_not_found({4, 0}));
}

TEST(AppendPageContent, MovesStreamsWrittenInThePageIntoObjects) {
  Document doc = doc_with({{1, "<< >>"}});
  Dictionary page = *parse("<< /Type /Page >>").as_dictionary();
  // parse has no way to write a stream inside an array, so this page is put together by hand. PDF
  // requires streams to be indirect objects, hence the move the test asks for.
  page.set("Contents", Object::array({parse("4 0 R"), stream_of("<< >>", "inline")}));
  doc.replace_object({2, 0}, Object::dictionary(page));
  doc.next_object_number = 10;
  ASSERT_TRUE(doc.append_page_content(2, 0, as_bytes("x")));
  // The numbers follow the order of creation and the array the order of drawing: 10 saves the
  // state, 4 and the moved stream 12 are the old content in its old order, and 11 restores the
  // state and draws the new part.
  EXPECT_EQ(*doc.object({2, 0}).dict_get("Contents"), parse("[10 0 R 4 0 R 12 0 R 11 0 R]"));
  EXPECT_EQ(text_of(doc.object({12, 0}).as_stream()->data.copy()), "inline");
}

// ---- Font resources ------------------------------------------------------

TEST(AddFontResource, AddsReusesAndAvoidsTakenNames) {
  Document doc = doc_with({{1, "<< >>"}, {2, "<< /Type /Page >>"}});
  // A standard font has a preferred resource name, F1 for Helvetica. The font object gets number
  // 3, the first one free after the page.
  ASSERT_EQ(*content::add_font_resource(doc, 2, 0, StandardFont::Helvetica), "F1");
  EXPECT_EQ(*doc.object({2, 0}).dict_get("Resources"), parse("<< /Font << /F1 3 0 R >> >>"));
  EXPECT_EQ(doc.object({3, 0}),
            parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  EXPECT_EQ(*content::add_font_resource(doc, 2, 0, StandardFont::Helvetica), "F1");
  // Reuse must not create a second font object; the counter is still where the first call left it.
  EXPECT_EQ(doc.next_object_number, 4u);

  EXPECT_EQ(*content::add_font_resource(doc, 2, 0, StandardFont::CourierBold), "F10");
  EXPECT_EQ(*content::add_font_resource(doc, 2, 0, StandardFont::ZapfDingbats), "F14");
  // The symbolic fonts keep their own encodings.
  EXPECT_EQ(doc.object({5, 0}), parse("<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"));

  // Here F1 is taken by another font, so Helvetica gets a name from the PF series. Reuse is looked
  // for under the preferred name, so the second request makes PF2 and does not return PF1.
  Document taken = doc_with({{1, "<< >>"},
                             {2, "<< /Type /Page /Resources << /Font << /F1 3 0 R >> >> >>"},
                             {3, "<< /Type /Font /BaseFont /Times-Roman >>"}});
  EXPECT_EQ(*content::add_font_resource(taken, 2, 0, StandardFont::Helvetica), "PF1");
  EXPECT_EQ(*content::add_font_resource(taken, 2, 0, StandardFont::Helvetica), "PF2");
}

TEST(AddFontResource, WritesIntoIndirectResourceAndFontDictionaries) {
  Document doc = doc_with({{1, "<< >>"},
                           {2, "<< /Type /Page /Resources 8 0 R >>"},
                           {8, "<< /Font 9 0 R /ProcSet [/PDF] >>"},
                           {9, "<< /F9 10 0 R >>"},
                           {10, "<< /Type /Font /BaseFont /Courier >>"}});
  // The page and its resources point to the font dictionary by reference, so the new entry belongs
  // in object 9. These copies prove that neither of the two referring objects was rewritten on the
  // way.
  const Object page_before = doc.object({2, 0});
  const Object resources_before = doc.object({8, 0});
  ASSERT_EQ(*content::add_font_resource(doc, 2, 0, StandardFont::TimesRoman), "F5");
  EXPECT_EQ(doc.object({9, 0}), parse("<< /F5 11 0 R /F9 10 0 R >>"));
  EXPECT_EQ(doc.object({2, 0}), page_before);
  EXPECT_EQ(doc.object({8, 0}), resources_before);
  // Courier already sits under its preferred name.
  EXPECT_EQ(*content::add_font_resource(doc, 2, 0, StandardFont::Courier), "F9");
  // Just one object, 11, was created by the two calls; finding Courier under F9 used no number.
  EXPECT_EQ(doc.next_object_number, 12u);
}

// A page's own /Resources hides the inherited one completely. The inherited entries must therefore
// be copied along with the new font, or Im0 and F1 would vanish from the page.
TEST(AddFontResource, KeepsInheritedResourcesVisible) {
  Document doc = doc_with({{1, "<< >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R] /Resources 4 0 R >>"},
                           {3, "<< /Type /Page /Parent 2 0 R >>"},
                           {4, "<< /Font 5 0 R /XObject << /Im0 7 0 R >> >>"},
                           {5, "<< /F1 6 0 R >>"},
                           {6, "<< /Type /Font /BaseFont /Times-Roman >>"},
                           {7, "<< /Subtype /Image >>"}});
  const Object shared_fonts = doc.object({5, 0});
  // The inherited F1 is Times-Roman, so Helvetica becomes PF1 as object 8. The shared font
  // dictionary 5 is copied into the page as a direct dictionary, because writing into it would
  // change the other pages that use it.
  ASSERT_EQ(*content::add_font_resource(doc, 3, 0, StandardFont::Helvetica), "PF1");
  EXPECT_EQ(*doc.object({3, 0}).dict_get("Resources"),
            parse("<< /Font << /F1 6 0 R /PF1 8 0 R >> /XObject << /Im0 7 0 R >> >>"));
  EXPECT_EQ(doc.object({5, 0}), shared_fonts);
  // A font the page inherits under its preferred name is reused as it is.
  EXPECT_EQ(*content::add_font_resource(doc, 3, 0, StandardFont::TimesRoman), "F5");
  Document inherits_times = doc_with({{1, "<< >>"},
                                      {2, "<< /Type /Pages /Resources << /Font << /F5 4 0 R >> >> >>"},
                                      {3, "<< /Type /Page /Parent 2 0 R >>"},
                                      {4, "<< /Type /Font /BaseFont /Times-Roman >>"}});
  // With F5 inherited, the call has nothing to write. Comparing the whole map shows that the page
  // did not even get a /Resources of its own.
  const ObjectMap before = inherits_times.objects;
  EXPECT_EQ(*content::add_font_resource(inherits_times, 3, 0, StandardFont::TimesRoman), "F5");
  EXPECT_EQ(inherits_times.objects, before);
}

TEST(AddFontResource, FailuresChangeNothing) {
  // F1 and PF1 to PF100 are all in use and refer to object 1, an empty dictionary. Reuse is thus
  // ruled out as well, and the search for a free name has to give up.
  std::string all_taken = "<< /Type /Page /Resources << /Font << /F1 1 0 R";
  for (int n = 1; n <= 100; ++n) all_taken += fmt::format(" /PF{} 1 0 R", n);
  all_taken += " >> >> >>";
  struct Case {
    std::string page;
    PdfError want;
  };
  const Case cases[] = {
      {"<< /Type /Page /Resources 20 0 R >>", PdfError::object_not_found({20, 0})},
      {"<< /Type /Page /Resources 3 0 R >>",
       PdfError::invalid_structure("Resources indirect object is not a dictionary")},
      {"[/Page]", PdfError::invalid_structure("Page is not a dictionary")},
      {"<< /Type /Page /Resources 7 >>", PdfError::invalid_structure("Resources not a dict")},
      {"<< /Type /Page /Resources << /Font 3 0 R >> >>",
       PdfError::invalid_structure("Font sub-dictionary is not a dictionary")},
      {"<< /Type /Page /Resources << /Font 21 0 R >> >>", PdfError::object_not_found({21, 0})},
      {"<< /Type /Page /Resources << /Font [1] >> >>", PdfError::invalid_structure("Font not a dict")},
      {all_taken, PdfError::invalid_structure("Could not find unused font resource name")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // Object 3 is a number, which serves the cases where a reference leads to the wrong kind of
    // object; 20 and 21 do not exist. The next number is 4, and a failed call must not use it up.
    Document doc = doc_with({{1, "<< >>"}, {2, c.page}, {3, "42"}});
    const ObjectMap before = doc.objects;
    EXPECT_EQ(content::add_font_resource(doc, 2, 0, StandardFont::Helvetica).error(), c.want);
    EXPECT_EQ(doc.objects, before);
    EXPECT_EQ(doc.next_object_number, 4u);
  }
  Document doc = doc_with({{1, "<< >>"}});
  EXPECT_EQ(content::add_font_resource(doc, 2, 0, StandardFont::Helvetica).error(), PdfError::object_not_found({2, 0}));
}

// ---- Text blocks ---------------------------------------------------------

std::string operators(const TextBlockSpec& spec, std::string_view name = "F1") {
  return text_of(content::text_block_operators(spec, name));
}

// The string operands of the block, one per line.
std::vector<std::string> shown_lines(const TextBlockSpec& spec) {
  // An operand starts with a parenthesis at the beginning of a line and ends at the next closing
  // one followed by a space, which fits both `(x) Tj` and `(x) '`. Text with a closing parenthesis
  // before a space would be cut short there, so the cases avoid it.
  std::vector<std::string> out;
  const std::string ops = operators(spec);
  for (std::size_t at = ops.find("\n("); at != std::string::npos; at = ops.find("\n(", at + 1)) {
    const std::size_t end = ops.find(") ", at + 2);
    out.push_back(ops.substr(at + 2, end - at - 2));
  }
  return out;
}

TEST(TextBlockOperators, WritesTheBlockLineByLine) {
  TextBlockSpec spec;
  spec.text = "Hello\nWorld";
  spec.x = 72;
  spec.y = 720;
  // The line distance is 1.2 times the font size; for 12 the double product is 14.399999999999999,
  // for 10 it is 12. The first line is shown with Tj, later ones with the quote operator, which
  // moves down a line before showing.
  EXPECT_EQ(operators(spec),
            "q\n0 0 0 rg\nBT\n/F1 12 Tf\n14.399999999999999 TL\n72 720 Td\n(Hello) Tj\n(World) '\nET\nQ\n");
  spec.font_size = 10;
  // Colour components go out as they are given; the negative one is not limited to the range 0 to
  // 1.
  spec.color = {1, 0.5, -0.25};
  EXPECT_EQ(operators(spec, "PF3"),
            "q\n1 0.5 -0.25 rg\nBT\n/PF3 10 Tf\n12 TL\n72 720 Td\n(Hello) Tj\n(World) '\nET\nQ\n");

  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // A line break at the end adds no empty line, while one in the middle is kept as an empty
  // operand. Empty text shows nothing, and a tab turns into a space.
  const Case cases[] = {
      {"x\r\n", {"x"}},
      {"x\n\ny", {"x", "", "y"}},
      {"", {}},
      {"a(b)\\", {"a\\(b\\)\\\\"}},
      {"tab\there", {"tab here"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextBlockSpec s;
    s.text = c.text;
    EXPECT_EQ(shown_lines(s), c.want);
  }
}

// The wanted strings hold the escapes as they stand in the content stream: U+00FC has code 252,
// octal 374, and the euro sign has code 128, octal 200. One character takes one byte there,
// however long its UTF-8 form is.
TEST(TextBlockOperators, EncodesTextForTheFont) {
  struct Case {
    StandardFont font;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      // WinAnsi codes, in octal.
      {StandardFont::Helvetica, "Z\xC3\xBCrich \xC3\xA9\xE2\x82\xAC", "Z\\374rich \\351\\200"},
      {StandardFont::TimesBold, "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x94", "\\223q\\224 \\227"},
      // Characters outside the encoding become question marks.
      {StandardFont::Courier, "\xE6\x9D\xB1\xE4\xBA\xAC!", "?" "?!"},
      // Greek in Symbol's own codes; ASCII keeps naming the glyph codes.
      {StandardFont::Symbol, "\xCE\xB1\xCE\xB2 \xE2\x88\x91 \xCE\xA9 a", "ab \\345 W a"},
      {StandardFont::ZapfDingbats, "\xE2\x9C\x94 \xE2\x98\x8E \xE2\x9D\xB6 4", "4 % \\266 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextBlockSpec spec;
    spec.font = c.font;
    spec.text = c.text;
    EXPECT_EQ(shown_lines(spec), std::vector<std::string>{c.want});
  }
}

TEST(TextBlockOperators, WrapsByTheFontsWidths) {
  struct Case {
    StandardFont font;
    double font_size;
    double max_width;
    std::string text;
    std::vector<std::string> want;
  };
  // A line that fits is kept as it is, inner spaces included. One that does not is split at white
  // space and joined again with single spaces: eleven characters need 66 points and become `x yy`.
  // A word too long for the width, such as the eight c, gets a line of its own and is not broken.
  const Case cases[] = {
      // Courier: 6 points a character at size 10, so 36 points hold six.
      {StandardFont::Courier, 10, 36, "aaa bb cccccccc d", {"aaa bb", "cccccccc", "d"}},
      {StandardFont::Courier, 10, 36, "a    b", {"a    b"}},
      {StandardFont::Courier, 10, 36, "  x \t  yy  ", {"x yy"}},
      {StandardFont::Courier, 10, 36, "        ", {"()"}},
      // Helvetica's narrow i and wide W: eleven characters fit in 30 points,
      // four W do not.
      {StandardFont::Helvetica, 10, 30, "iiiiiiii ii", {"iiiiiiii ii"}},
      {StandardFont::Helvetica, 10, 30, "WW WW", {"WW", "WW"}},
      // Accented letters measure by their own glyphs: iacute is wider than
      // i, so the ten that fit as i do not.
      {StandardFont::Helvetica, 10, 30, "\xC3\xAD\xC3\xAD\xC3\xAD\xC3\xAD\xC3\xAD\xC3\xAD\xC3\xAD\xC3\xAD \xC3\xAD\xC3\xAD",
       {"\\355\\355\\355\\355\\355\\355\\355\\355", "\\355\\355"}},
      {StandardFont::Helvetica, 0, 100, "no wrap at size zero at all", {"no wrap at size zero at all"}},
      {StandardFont::Helvetica, 12, 1, "one two", {"one", "two"}},
      {StandardFont::Helvetica, 12, 50, "", {"()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextBlockSpec spec;
    spec.font = c.font;
    spec.font_size = c.font_size;
    spec.max_width = c.max_width;
    spec.text = c.text;
    std::vector<std::string> want = c.want;
    // `()` in the table is a marker, not wanted text: it asks for a block that shows one empty
    // string. It is looked for in the raw operators.
    if (want == std::vector<std::string>{"()"}) {
      EXPECT_NE(operators(spec).find("\n() Tj\n"), std::string::npos);
      continue;
    }
    EXPECT_EQ(shown_lines(spec), want);
  }
}

// PDF numbers have no exponent form, so very large and very small values are written out in full.
// Negative zero and a value that is not a number both become 0.
TEST(FormatNumber, ShortestPlainDecimal) {
  const std::pair<double, const char*> cases[] = {
      {12, "12"}, {0.5, "0.5"}, {1.2 * 12, "14.399999999999999"}, {0.0000001, "0.0000001"},
      {-3.25, "-3.25"}, {1e20, "100000000000000000000"}, {-0.0, "0"}, {std::nan(""), "0"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(content::format_number(value), want);
}

// The newline and the two bytes of the accented letter pass through unchanged, so the octal
// escapes seen in text blocks do not come from this function.
TEST(EscapeLiteralString, EscapesOnlyParenthesesAndBackslashes) {
  EXPECT_EQ(escape_literal_string("a(b)\\c\n\xC3\xA9"), "a\\(b\\)\\\\c\n\xC3\xA9");
}

}  // namespace
}  // namespace parvela::engine
