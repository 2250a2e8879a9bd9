#include "engine/text/plain_text.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "engine/content/interpreter.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "tests/engine/fonts/tiny_truetype.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

ByteSpan bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// One page (object 3, content object 4) with the font resources and more
// objects given.
Document page_with(const std::string& content, const std::string& page_entries,
                   const std::vector<std::pair<std::uint64_t, std::string>>& objects,
                   const std::string& pages_entries = "") {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + pages_entries + " >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + page_entries + " >>");
  b.add_stream(4, "", content);
  for (const auto& [id, body] : objects) {
    if (body.starts_with("stream:")) {
      const std::size_t split = body.find('|');
      b.add_stream(id, body.substr(7, split - 7), body.substr(split + 1));
    } else {
      b.add(id, body);
    }
  }
  b.finish_table("/Root 1 0 R");
  return test::open_document(b.text());
}

const char* kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string text_of(const std::string& content) {
  Document doc = page_with(content, "/Resources << /Font << /F1 5 0 R >> >>", {{5, kHelvetica}});
  return page_text(doc, 0).value();
}

// One reading reused over the pages of a document holds each page as a
// reading of its own would, whatever the page before it left: a long page,
// then a short one, a page with no content, and past the last page.
TEST(PlainText, ReadingReusedOverPagesHoldsEachPageAlone) {
  std::string long_page;
  for (int i = 0; i < 30; ++i) {
    long_page +=
        "BT /F1 11 Tf 72 " + std::to_string(720 - 14 * i) + " Td (line " + std::to_string(i) + " of many) Tj ET\n";
  }
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 /MediaBox [0 0 612 792] "
           "/Resources << /Font << /F1 8 0 R >> >> >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  b.add_stream(4, "", long_page);
  b.add(5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
  b.add_stream(6, "", "BT /F1 30 Tf 300 100 Td (short) Tj ET");
  b.add(7, "<< /Type /Page /Parent 2 0 R >>");
  b.add(8, kHelvetica);
  b.finish_table("/Root 1 0 R");
  const Document doc = test::open_document(b.text());
  const auto fonts = std::make_shared<FontObjectCache>(doc);
  PageReading reused;
  for (std::size_t page : {0, 1, 2, 0, 2}) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(read_page_into(doc, page, PageReach::MediaBox, reused, fonts));
    const PageReading alone = read_page(doc, page, PageReach::MediaBox).value();
    EXPECT_EQ(reused.text.text, alone.text.text);
    EXPECT_EQ(reused.text.glyph, alone.text.glyph);
    ASSERT_EQ(reused.glyphs.size(), alone.glyphs.size());
    for (std::size_t g = 0; g < alone.glyphs.size(); ++g) {
      EXPECT_EQ(reused.glyphs[g].text, alone.glyphs[g].text);
      EXPECT_EQ(reused.glyphs[g].x, alone.glyphs[g].x);
    }
    EXPECT_EQ(reused.boxes, alone.boxes);
  }
  EXPECT_EQ(reused.text.text, "");
  auto past = read_page_into(doc, 3, PageReach::MediaBox, reused, fonts);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, PdfErrorKind::PageIndex);
  EXPECT_TRUE(reused.glyphs.empty());
  EXPECT_TRUE(reused.text.text.empty());
}

// Words from the gaps the glyphs' advances leave, lines from baselines,
// whatever operators placed the glyphs.
TEST(PlainText, WordsAndLinesFromGlyphPositions) {
  struct Case {
    std::string_view content, want;
  };
  const Case cases[] = {
      {"BT /F1 12 Tf 14 TL 72 700 Td (one) Tj (two) ' ET", "one\ntwo"},
      {"BT /F1 12 Tf 14 TL 72 700 Td (one) Tj 1 2 (two) \" ET", "one\ntwo"},
      {"BT /F1 12 Tf 72 700 Td [(a) -250 (b)] TJ ET", "a b"},
      {"BT /F1 12 Tf 72 700 Td [(a) -50 (b)] TJ [(c) 50 (d)] TJ ET", "abcd"},
      {"BT /F1 12 Tf 72 700 Td (a) Tj 0 -14 Td (b) Tj ET", "a\nb"},
      // One glyph per positioning operator still reads as one word.
      {"BT /F1 12 Tf 72 700 Td (H) Tj 8.664 0 Td (i) Tj 2.664 0 Td (!) Tj ET", "Hi!"},
      {"BT /F1 12 Tf 1 0 0 1 81.7 700 Tm (b) Tj 1 0 0 1 72 700 Tm (a) Tj ET", "a b"},
      // Character spacing: up to 0.4 em spaces the letters of one word,
      // wider parts them.
      {"BT /F1 12 Tf 72 700 Td 4 Tc (wide) Tj ET", "wide"},
      {"BT /F1 12 Tf 72 700 Td 5 Tc (wide) Tj ET", "w i d e"},
      {"BT /F1 12 Tf 72 700 Td (ab) Tj 11 Tc (ij) Tj ET", "abi j"},
      // A blank parts the words it lies between; one drawn further along,
      // after a word drawn later, does not part that word from the one
      // before (a formula's strings drawn out of order).
      {"BT /F1 12 Tf 72 700 Td (-) Tj ( ) Tj (1) Tj ET", "- 1"},
      {"BT /F1 12 Tf 72 700 Td (-) Tj 20 0 Td ( ) Tj ET BT /F1 12 Tf 75.996 700 Td (1) Tj ET", "-1"},
      // Text drawn twice at one place (fake bold) reads once.
      {"BT /F1 12 Tf 72 700 Td (bold) Tj 0.2 0 Td (bold) Tj ET", "bold"},
      // Turned 90 degrees: still one line in drawing direction.
      {"BT /F1 12 Tf 0 1 -1 0 100 100 Tm (up) Tj ( we go) Tj ET", "up we go"},
      {"  \n BT /F1 12 Tf 72 700 Td (padded) Tj T* ET ", "padded"},
      // Marked content with an /ActualText reads as that text.
      {"BT /F1 12 Tf 72 700 Td /Span << /ActualText (fi) >> BDC <01> Tj EMC (x) Tj ET", "fix"},
      {"BT /F1 12 Tf 72 700 Td /Span <</ActualText <FEFF00E9>>> BDC (e) Tj EMC ET", "\xC3\xA9"},
      {"BT /F1 12 Tf 72 700 Td /P <</MCID 0>> BDC (in) Tj EMC ET", "in"},
      // A word broken by a hyphen at a line's end goes on on the next.
      {"BT /F1 12 Tf 14 TL 72 700 Td (a hyphen-) Tj T* (ated word) Tj ET", "a hyphenated word"},
      {"BT /F1 12 Tf 72 700 Td (shown) Tj (unterminated", "shown"},
      // An index raised more than half an em in smaller glyphs stays on
      // its line.
      {"BT /F1 12 Tf 72 700 Td (f) Tj ET BT /F1 7 Tf 75.6 707 Td (-1) Tj ET BT /F1 12 Tf 84 700 Td (\\(U\\)) Tj ET",
       "f-1 (U)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(text_of(std::string(c.content)), c.want);
  }
}

// Two columns whose lines share baselines, 12 points apart (one em): the
// left column reads whole before the right one; a heading across both
// comes first.
TEST(PlainText, ColumnsReadOneAfterTheOther) {
  std::string content = "BT /F1 12 Tf 150 760 Td (Heading across) Tj ET\n";
  const char* left[] = {"left one", "left two", "left three", "left four"};
  const char* right[] = {"right one", "right two", "right three", "right four"};
  for (int i = 0; i < 4; ++i) {
    const int y = 700 - 14 * i;
    content += "BT /F1 12 Tf 72 " + std::to_string(y) + " Td (" + left[i] + ") Tj ET\n";
    content += "BT /F1 12 Tf 150 " + std::to_string(y) + " Td (" + right[i] + ") Tj ET\n";
  }
  EXPECT_EQ(text_of(content),
            "Heading across\n\nleft one\nleft two\nleft three\nleft four\n\n"
            "right one\nright two\nright three\nright four");
  // Cells of one line each, well apart: a table, read row by row.
  std::string table;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      table += "BT /F1 12 Tf " + std::to_string(72 + 100 * col) + " " + std::to_string(700 - 30 * row) + " Td (r" +
               std::to_string(row) + "c" + std::to_string(col) + ") Tj ET\n";
    }
  }
  EXPECT_EQ(text_of(table), "r0c0\n\nr0c1\n\nr0c2\n\nr1c0\n\nr1c1\n\nr1c2\n\nr2c0\n\nr2c1\n\nr2c2");
  // A heading parts a column: it and the paragraph under it read after
  // the paragraph beside the one above it, as in a report whose columns
  // start level but do not stay so.
  std::string parted;
  const auto line_at = [&](int x, int y, const std::string& text) {
    parted += "BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
  };
  for (int i = 0; i < 3; ++i) line_at(72, 700 - 14 * i, "p1 " + std::to_string(i));
  line_at(72, 640, "Heading");
  for (int i = 0; i < 3; ++i) line_at(72, 610 - 14 * i, "p2 " + std::to_string(i));
  for (int i = 0; i < 2; ++i) line_at(320, 700 - 14 * i, "q1 " + std::to_string(i));
  for (int i = 0; i < 4; ++i) line_at(320, 620 - 14 * i, "q2 " + std::to_string(i));
  EXPECT_EQ(text_of(parted),
            "p1 0\np1 1\np1 2\n\nq1 0\nq1 1\n\nHeading\n\np2 0\np2 1\np2 2\n\nq2 0\nq2 1\nq2 2\nq2 3");
  // A gap in a line is no gutter when the lines around have words only
  // far apart on either side of it (scattered labels, a question's
  // choices).
  std::string scattered = "BT /F1 12 Tf 72 700 Td (alpha) Tj 39.35 0 Td (beta) Tj ET\n";
  for (int i = 1; i <= 3; ++i) {
    const std::string y = std::to_string(700 - 14 * i);
    scattered += "BT /F1 12 Tf 72 " + y + " Td (left) Tj 128 0 Td (right) Tj ET\n";
  }
  EXPECT_EQ(text_of(scattered), "alpha beta\nleft\nleft\nleft\n\nright\nright\nright");
  // A line under a narrow column that reaches far past its sides does not
  // continue it: the block beside the column reads first.
  std::string labels;
  for (int i = 0; i < 4; ++i) {
    labels += "BT /F1 12 Tf 72 " + std::to_string(700 - 14 * i) + " Td (c" + std::to_string(i) + ") Tj ET\n";
  }
  labels += "BT /F1 12 Tf 300 700 Td (side) Tj ET\nBT /F1 12 Tf 80 630 Td (a wide line below) Tj ET\n";
  EXPECT_EQ(text_of(labels), "c0\nc1\nc2\nc3\n\nside\n\na wide line below");
  // A turned label between two paragraphs reads where it lies on the
  // page, not after all the level text.
  EXPECT_EQ(text_of("BT /F1 12 Tf 72 700 Td (first paragraph) Tj ET\n"
                    "BT /F1 12 Tf 0 1 -1 0 90 500 Tm (turned) Tj ET\n"
                    "BT /F1 12 Tf 72 300 Td (second paragraph) Tj ET\n"),
            "first paragraph\n\nturned\n\nsecond paragraph");
}

// The text matrix turning the glyphs `degrees` from the page's x axis,
// at (x, y).
std::string turned_matrix(double degrees, double x, double y) {
  const double a = degrees * std::numbers::pi / 180;
  return fmt::format("{:.5f} {:.5f} {:.5f} {:.5f} {} {} Tm", std::cos(a), std::sin(a), -std::sin(a), std::cos(a), x,
                     y);
}

// Text turned away from the page axes reads along its own baseline: its
// words and lines whole at any angle, as a label of a drawing is read.
TEST(PlainText, SlantedTextReadsAlongItsOwnBaseline) {
  for (const double degrees : {3.5, 10.0, 20.0, 45.0, 60.0, 85.0, 150.0, -30.0, -100.0}) {
    SCOPED_TRACE(degrees);
    // One string, and the same line set a glyph at a time with its own
    // positioning, as plotting programs write labels.
    EXPECT_EQ(text_of("BT /F1 12 Tf " + turned_matrix(degrees, 300, 400) + " (bearing 256 36 30) Tj ET"),
              "bearing 256 36 30");
    std::string glyphs = "BT /F1 12 Tf " + turned_matrix(degrees, 300, 400) + "\n";
    for (const char c : std::string_view("256 36 30")) {
      glyphs += fmt::format("({}) Tj {} 0 Td\n", c, c == ' ' ? 3.336 : 6.672);
    }
    EXPECT_EQ(text_of(glyphs + "ET"), "256 36 30");
    // Two lines of one paragraph, 14 points apart across the slant.
    const double a = degrees * std::numbers::pi / 180;
    EXPECT_EQ(text_of("BT /F1 12 Tf " + turned_matrix(degrees, 300, 400) + " (first line) Tj ET\nBT /F1 12 Tf " +
                      turned_matrix(degrees, 300 + 14 * std::sin(a), 400 - 14 * std::cos(a)) +
                      " (second line) Tj ET"),
              "first line\nsecond line");
  }
  // Slanted labels read where they lie among the level text, each whole.
  EXPECT_EQ(text_of("BT /F1 12 Tf 72 700 Td (top line) Tj ET\n"
                    "BT /F1 12 Tf " + turned_matrix(30, 100, 600) + " (upper label) Tj ET\n"
                    "BT /F1 12 Tf " + turned_matrix(-40, 300, 450) + " (lower label) Tj ET\n"
                    "BT /F1 12 Tf 72 300 Td (bottom line) Tj ET\n"),
            "top line\n\nupper label\n\nlower label\n\nbottom line");
}

// The reading search and redaction find text in: the same as plain text,
// each byte traced to the glyph it comes from, each glyph boxed where it
// stands, a word broken by a hyphen losing the hyphen.
TEST(PlainText, ReadPageTracesTheTextToGlyphBoxes) {
  std::string content;
  const char* left[] = {"left one", "left two", "left three", "left fo-"};
  const char* right[] = {"right one", "right two", "right three", "right four"};
  for (int i = 0; i < 4; ++i) {
    const int y = 700 - 14 * i;
    content += "BT /F1 12 Tf 72 " + std::to_string(y) + " Td (" + left[i] + ") Tj ET\n";
    content += "BT /F1 12 Tf 150 " + std::to_string(y) + " Td (" + right[i] + ") Tj ET\n";
  }
  content += "BT /F1 12 Tf 72 644 Td (ur) Tj ET\n";
  Document doc = page_with(content, "/Resources << /Font << /F1 5 0 R >> >>", {{5, kHelvetica}});
  const PageReading read = read_page(doc, 0, PageReach::MediaBox).value();
  EXPECT_EQ(read.text.text, page_text(doc, 0).value());
  EXPECT_EQ(read.glyphs.size(), page_placed_glyphs(doc, 0).value().size());
  ASSERT_EQ(read.boxes.size(), read.glyphs.size());
  ASSERT_EQ(read.text.glyph.size(), read.text.text.size());
  for (std::size_t i = 0; i < read.text.text.size(); ++i) {
    const char c = read.text.text[i];
    const std::size_t g = read.text.glyph[i];
    if (c == ' ' || c == '\n') {
      EXPECT_EQ(g, TracedText::kNoGlyph);
    } else {
      ASSERT_LT(g, read.glyphs.size());
      EXPECT_EQ(read.glyphs[g].text, std::string(1, c));
    }
  }
  // "right two" starts the second line of the right column at x 150.
  const std::size_t at = read.text.text.find("right two");
  ASSERT_NE(at, std::string::npos);
  const auto& r = read.boxes[read.text.glyph[at]];
  EXPECT_NEAR(r[0], 150, 0.01);
  EXPECT_LT(r[2] - r[0], 12);
  EXPECT_LT(r[1], 686);
  EXPECT_GT(r[3], 686);
  const std::size_t four = read.text.text.find("four");
  ASSERT_NE(four, std::string::npos);
  EXPECT_EQ(read.glyphs[read.text.glyph[four + 2]].text, "u");
}

// An /ActualText that says what its strings show, spaces aside, leaves
// them where they lie: each word's box is its own glyphs', and the words
// read once. One that says more still stands for them all.
TEST(PlainText, ActualTextThatRestatesItsStringsKeepsTheirPlaces) {
  const auto read = [](const std::string& content) {
    Document doc = page_with(content, "/Resources << /Font << /F1 5 0 R >> >>", {{5, kHelvetica}});
    return read_page(doc, 0, PageReach::MediaBox).value();
  };
  const PageReading restated = read(
      "BT /F1 12 Tf /Span <</ActualText (left  right)>> BDC 1 0 0 1 72 700 Tm (left ) Tj "
      "0.99 0.14 -0.14 0.99 300 650 Tm (right) Tj EMC ET");
  const std::string& text = restated.text.text;
  EXPECT_EQ(text.find("left"), text.rfind("left")) << text;
  const std::size_t right = text.find("right");
  ASSERT_NE(right, std::string::npos) << text;
  EXPECT_EQ(right, text.rfind("right")) << text;
  const auto& box = restated.boxes[restated.text.glyph[right]];
  EXPECT_NEAR(box[0], 300 - 0.14 * 0.85 * 12, 0.3);  // its turned top-left corner
  EXPECT_GT(box[3], 650);
  EXPECT_LT(box[1], 650);
  const PageReading other = read(
      "BT /F1 12 Tf /Span <</ActualText (left centre right)>> BDC 1 0 0 1 72 700 Tm (left ) Tj "
      "1 0 0 1 300 650 Tm (right) Tj EMC ET");
  EXPECT_EQ(other.text.text, "left centre right");
  EXPECT_NEAR(other.boxes[other.text.glyph[0]][0], 72, 0.01);
}

TEST(PlainText, DifferencesAndBaseEncodings) {
  Document doc = page_with("BT /F1 12 Tf 72 700 Td (ABC) Tj ET", "/Resources << /Font << /F1 5 0 R >> >>",
                           {{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman "
                                "/Encoding << /Differences [65 /Adieresis /B] >> >>"}});
  EXPECT_EQ(page_text(doc, 0).value(), "\xC3\x84" "BC");
}

TEST(PlainText, ToUnicodeMapsOfTheFontReader) {
  // Two bfchar entries on one line, and a range: the map keeps all of them.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "2 beginbfchar\n<0001> <0048> <0002> <0069>\nendbfchar\n"
      "1 beginbfrange\n<0020> <0022> <0041>\nendbfrange\nendcmap";
  Document doc = page_with("BT /F1 12 Tf 72 700 Td <000100020021> Tj /F2 12 Tf <4142> Tj ET",
                           "/Resources << /Font << /F1 5 0 R /F2 7 0 R >> >>",
                           {{5, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                                "/ToUnicode 6 0 R >>"},
                            {6, "stream:|" + cmap},
                            {7, "<< /Type /Font /Subtype /Type0 /BaseFont /Y /Encoding /Identity-H >>"}});
  // Without a map and without a program, an Identity font's codes read as
  // the characters of those values.
  EXPECT_EQ(page_text(doc, 0).value(), "HiB\xE4\x85\x82");
}

// An Identity-keyed TrueType font without ToUnicode: its program's cmap
// names what its glyphs show.
TEST(PlainText, IdentityFontTakesTextFromItsProgram) {
  const Bytes font = test::tiny_truetype();
  Document doc = page_with(
      "BT /F1 12 Tf 72 700 Td <000100020003> Tj ET", "/Resources << /Font << /F1 5 0 R >> >>",
      {{5, "<< /Type /Font /Subtype /Type0 /BaseFont /Tiny /Encoding /Identity-H /DescendantFonts [6 0 R] >>"},
       {6, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Tiny /FontDescriptor 7 0 R "
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>"},
       {7, "<< /Type /FontDescriptor /FontName /Tiny /Flags 4 /FontFile2 8 0 R >>"},
       {8, "stream:|" + std::string(font.begin(), font.end())}});
  EXPECT_EQ(page_text(doc, 0).value(), "AB\xC3\x81");
}

TEST(PlainText, InheritedResourcesPagesAndErrors) {
  Document doc = page_with("BT /F1 12 Tf 72 700 Td (A) Tj ET", "", {{5, "<< /Type /Font /Subtype /Type1 /BaseFont /X "
                                                              "/Encoding << /Differences [65 /B] >> >>"}},
                           "/Resources << /Font << /F1 5 0 R >> >>");
  EXPECT_EQ(page_text(doc, 0).value(), "B");
  EXPECT_EQ(page_text(doc, 1).error().kind, PdfErrorKind::PageIndex);
  Document blank = test::open_document(test::simple_pdf(1));
  EXPECT_EQ(page_text(blank, 0).value(), "");
}

// The font records a reader passes reach every run of the page-text calls:
// a record already kept for the font object stands for it, so a read of
// many pages reads each font once. Another document's runs keep their own.
TEST(PlainText, SharedFontRecordsReachThePageRuns) {
  const std::vector<std::pair<std::uint64_t, std::string>> objects = {
      {5, "<< /Type /Font /Subtype /Type1 /BaseFont /X /Encoding << /Differences [65 /B] >> >>"}};
  const std::string resources = "/Resources << /Font << /F1 5 0 R >> >>";
  const Document doc = page_with("BT /F1 12 Tf 72 700 Td (A) Tj ET", resources, objects);
  const Document other = page_with("BT /F1 12 Tf 72 700 Td (A) Tj ET", resources, objects);
  EXPECT_EQ(page_text(doc, 0).value(), "B");
  Dictionary helvetica;
  helvetica.set("Type", Object::name("Font"));
  helvetica.set("Subtype", Object::name("Type1"));
  helvetica.set("BaseFont", Object::name("Helvetica"));
  const auto fonts = std::make_shared<FontObjectCache>(doc);
  fonts->by_object[ObjectId{5, 0}] =
      std::make_shared<const FontInfo>(load_font_info(&doc, Object::dictionary(std::move(helvetica))));
  EXPECT_EQ(page_text(doc, 0, fonts).value(), "A");
  auto spans = page_text_spans(doc, 0, fonts);
  ASSERT_TRUE(spans && spans->size() == 1);
  EXPECT_EQ(spans->front().text, "A");
  EXPECT_EQ(page_text(other, 0, fonts).value(), "B");
  EXPECT_EQ(fonts->by_object.size(), 1u);
}

// An image XObject of `w` x `h` samples (no data needed for the test) on a
// Letter page showing `text` invisibly.
Document image_page(int w, int h, const std::string& text, bool inherited = false) {
  const std::string resources = "/Resources << /XObject << /Im0 5 0 R >> /Font << /F1 6 0 R >> >>";
  return page_with("q 612 0 0 792 0 0 cm /Im0 Do Q BT 3 Tr /F1 12 Tf (" + text + ") Tj ET",
                   inherited ? "" : resources,
                   {{5, "stream:/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                            std::to_string(h) + " /ColorSpace /DeviceGray /BitsPerComponent 8|"},
                    {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
                   inherited ? resources : "");
}

TEST(ScannedPage, LargeImageAndAtMostTwentyBytesOfText) {
  struct Case {
    int w, h;
    std::string text;
    bool inherited;
    bool want;
  };
  const Case cases[] = {
      {2550, 3300, "", false, true},
      {2550, 3300, std::string(20, 'x'), false, true},
      {2550, 3300, std::string(21, 'x'), false, false},
      {612, 792, "", false, false},
      {2550, 3300, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " text " + std::to_string(c.text.size()) + (c.inherited ? " inherited" : ""));
    EXPECT_EQ(is_scanned_page(image_page(c.w, c.h, c.text, c.inherited), 0).value(), c.want);
  }
  EXPECT_EQ(is_scanned_page(image_page(10, 10, ""), 1).error().kind, PdfErrorKind::PageIndex);
}

// The same check on a real scan: an image of 2550 x 3300 samples at 300
// dpi, wrapped by img2pdf.
TEST(ScannedPage, Img2pdfPage) {
  if (!test::have_program("img2pdf") || !test::have_program("convert")) GTEST_SKIP() << "img2pdf or convert missing";
  test::TempDir dir("scanned");
  const std::string png = (dir.path() / "scan.png").string();
  const std::string pdf = (dir.path() / "scan.pdf").string();
  auto made = test::run_command("convert -size 2550x3300 xc:white -units PixelsPerInch -density 300 " +
                                test::shell_quote(png) + " && img2pdf -o " + test::shell_quote(pdf) + " " +
                                test::shell_quote(png));
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const Bytes data = test::read_file(pdf);
  EXPECT_TRUE(is_scanned_page(test::open_document(std::string(data.begin(), data.end())), 0).value());
  // An invisible text layer over the scan, as OCR leaves it: 21 bytes make
  // the page a text page, 20 do not.
  for (std::size_t bytes_of_text : {std::size_t{20}, std::size_t{21}}) {
    SCOPED_TRACE(bytes_of_text);
    Document doc = test::open_document(std::string(data.begin(), data.end()));
    const ObjectId page = doc.page_ids().at(0);
    auto font = content::add_font_resource(doc, page.id, page.gen, StandardFont::Helvetica);
    ASSERT_TRUE(font.has_value());
    const std::string layer = "BT 3 Tr /" + *font + " 10 Tf 72 72 Td (" + std::string(bytes_of_text, 'w') + ") Tj ET";
    ASSERT_TRUE(doc.append_page_content(page.id, page.gen, bytes(layer)).has_value());
    EXPECT_EQ(is_scanned_page(doc, 0).value(), bytes_of_text == 20);
  }
}

}  // namespace
}  // namespace parvela::engine
