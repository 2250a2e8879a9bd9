/*
 * Builds small PDF files in memory and checks what text extraction reports for them: start point,
 * size, font, colour, advances and link target of each run. A test hands a content stream to
 * one_page, which wraps it in a one-page document, and runs_of extracts the runs of page 0. An
 * extraction error is recorded there and comes back as an empty vector, so tests assert the run
 * count before they index. The last two tests need no PDF: they feed font names and raw strings
 * straight to the name helpers and to xml_escape.
 */
#include "engine/convert/layout/text_runs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/convert/package/xml_text.h"
#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"

namespace parvela::engine::convert {
namespace {

// One page (object 3, content 4, Helvetica as /F1 in object 5 unless
// `more` writes objects from 5 on).
Document one_page(const std::string& content, const std::string& page_extra = "/Resources << /Font << /F1 5 0 R >> >>",
                  const std::function<void(test::PdfBuilder&)>& more = nullptr, const std::string& pages_extra = "") {
  // The subset prefix and the bold suffix of this base font name matter: tests that keep this font
  // expect family "Arial" and bold from it.
  return test::open_document(
      test::one_page_pdf(content, page_extra, more, pages_extra,
                         "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Arial-BoldMT >>"));
}

std::vector<TextRun> runs_of(const Document& doc) {
  // EXPECT lets the test go on after an error, so the empty vector below must be caught by the
  // caller's own size check.
  auto runs = extract_text_runs(doc, 0);
  EXPECT_TRUE(runs.has_value()) << (runs ? "" : runs.error().display());
  return runs ? *runs : std::vector<TextRun>{};
}

TEST(TextRuns, PositionSizeFontAndColour) {
  struct Case {
    const char* content;
    // advance_scale carries the matrix scale that font_size may leave out. In the first case the
    // CTM doubles 50,300 to 100,600 while size stays 12 and advance_scale is 2; in the second the
    // text matrix turns size 1 into 12 and advance_scale is 12 as well.
    double x, y, size, advance_scale;
  };
  const Case cases[] = {
      // The CTM moves the start but leaves the size alone.
      {"2 0 0 2 0 0 cm BT /F1 12 Tf 50 300 Td (Hi) Tj ET", 100, 600, 12, 2},
      // Turned by 90 degrees and scaled by the text matrix.
      {"BT /F1 1 Tf 0 12 -12 0 100 100 Tm (Hi) Tj ET", 100, 100, 12, 12},
      // Rise is part of the start.
      {"BT /F1 10 Tf 5 Ts 20 30 Td (Hi) Tj ET", 20, 35, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // The colour is set before BT and must still hold inside the text object.
    auto runs = runs_of(one_page(std::string("1 0 0.04 rg ") + c.content));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, "Hi");
    EXPECT_NEAR(runs[0].x, c.x, 1e-9);
    EXPECT_NEAR(runs[0].y, c.y, 1e-9);
    EXPECT_NEAR(runs[0].font_size, c.size, 1e-9);
    EXPECT_NEAR(runs[0].advance_scale, c.advance_scale, 1e-9);
    EXPECT_EQ(runs[0].font_family, "Arial");
    EXPECT_TRUE(runs[0].bold);
    EXPECT_FALSE(runs[0].italic);
    // 0.04 * 255 is 10.2, which rounds to 10.
    EXPECT_EQ(runs[0].color, (std::array<std::uint8_t, 3>{255, 0, 10}));
    // One advance for each of the two characters.
    EXPECT_EQ(runs[0].advances.size(), 2u);
    EXPECT_FALSE(runs[0].uri);
  }
}

TEST(TextRuns, OneRunPerStringInStreamOrder) {
  // Two strings of a TJ array: the second starts after the first's advance
  // and the kerning; invisible text is kept with its fill colour.
  auto runs = runs_of(one_page("BT /F1 10 Tf 100 500 Td [(AB) -500 (CD)] TJ 3 Tr 0 0 1 rg (E) Tj ET"));
  // The array gives two runs and the later Tj a third; a string is never joined to its neighbour,
  // even on the same line.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, "AB");
  EXPECT_EQ(runs[1].text, "CD");
  // Summing the reported advances keeps the check independent of the real glyph widths of the
  // font.
  double first = 0;
  for (double a : runs[0].advances) first += a;
  EXPECT_GT(first, 0);
  // TJ numbers are thousandths of the font size and are subtracted, so -500 at size 10 moves the
  // next string 5 units to the right.
  EXPECT_NEAR(runs[1].x, 100 + first + 5, 1e-9);
  EXPECT_EQ(runs[2].text, "E");
  EXPECT_EQ(runs[2].color, (std::array<std::uint8_t, 3>{0, 0, 255}));
}

TEST(TextRuns, ResourcesInheritedFromThePageTreeGiveRealFontNames) {
  // The page itself gets no /Resources; the font can be found only through its parent /Pages node.
  auto runs = runs_of(one_page("BT /F1 10 Tf 72 700 Td (Inherited) Tj ET", "", nullptr,
                               "/Resources << /Font << /F1 5 0 R >> >>"));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "Inherited");
  EXPECT_EQ(runs[0].font_family, "Arial");
  EXPECT_TRUE(runs[0].bold);
}

TEST(TextRuns, FontWithoutBaseFontNamesItselfAndFormsNameTheirOwnFont) {
  // The page's /F1 is Arial bold; the form's /F1 is Courier; /F9 has no
  // base font name.
  auto more = [](test::PdfBuilder& b) {
    b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Arial-BoldMT >>");
    // With no /BaseFont here, the family has to come from the resource name F9.
    b.add(8, "<< /Type /Font /Subtype /Type1 >>");
    // The form has resources of its own, so the name /F1 inside it means object 7 and not the
    // page's object 5.
    b.add_stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 7 0 R >> >>",
                 "BT /F1 9 Tf 10 10 Td (Form) Tj ET");
    b.add(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Oblique >>");
  };
  auto runs = runs_of(one_page("BT /F9 10 Tf 72 700 Td (Missing) Tj ET q 1 0 0 1 100 100 cm /X1 Do Q",
                               "/Resources << /Font << /F1 5 0 R /F9 8 0 R >> /XObject << /X1 6 0 R >> >>", more));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].font_family, "F9");
  EXPECT_FALSE(runs[0].bold);
  EXPECT_EQ(runs[1].text, "Form");
  // The base name Courier-Oblique is mapped to the family "Courier New", and Oblique counts as
  // italic.
  EXPECT_EQ(runs[1].font_family, "Courier New");
  EXPECT_TRUE(runs[1].italic);
  // The form's own 10 plus the 100 that cm adds before Do.
  EXPECT_NEAR(runs[1].x, 110, 1e-9);
}

TEST(TextRuns, LinkTargetFromTheAnchorPoint) {
  struct Case {
    double x;
    // False means that the narrow link is missed and the page-wide link listed after it answers,
    // not that the run has no link.
    bool linked;
  };
  // Rectangle corners given the wrong way round; x 100..200, y 680..700.
  const Case cases[] = {{150, true}, {99.6, true}, {99.4, false}, {200.4, true}, {200.6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    auto more = [](test::PdfBuilder& b) {
      b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
      // This covers the whole page and comes first in /Annots, yet must not stop the search
      // because it is no link annotation.
      b.add(6, "<< /Type /Annot /Subtype /Text /Rect [0 0 612 792] >>");
      // The action is an indirect reference here and an inline dictionary in object 9, so both
      // forms are resolved.
      b.add(7, "<< /Type /Annot /Subtype /Link /Rect [200 700 100 680] /A 8 0 R >>");
      b.add(8, "<< /S /URI /URI (https://example.com/a?b=1&c=2) >>");
      b.add(9, "<< /Type /Annot /Subtype /Link /Rect [0 0 612 792] /A << /S /URI /URI (https://second.example) >> >>");
    };
    const std::string content = "BT /F1 10 Tf " + std::to_string(c.x) + " 682 Td (Link) Tj ET";
    auto runs = runs_of(one_page(content, "/Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R 7 0 R 9 0 R]", more));
    ASSERT_EQ(runs.size(), 1u);
    // The rectangle is widened by about half a unit: 99.6 still hits the left edge at 100 and 99.4
    // does not. Where both links match, as at 150, the first in /Annots order wins.
    EXPECT_EQ(runs[0].uri.value_or(""), c.linked ? "https://example.com/a?b=1&c=2" : "https://second.example");
  }
}

TEST(TextRuns, PagesWithoutContentAndBadIndices) {
  auto doc = one_page("BT /F1 10 Tf 72 700 Td (x) Tj ET");
  // The document has one page, so index 1 is the first one out of range.
  auto past = extract_text_runs(doc, 1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, PdfErrorKind::PageIndex);
  EXPECT_FALSE(page_content_items(doc, 7));

  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  // A page without /Contents is valid: both calls below must succeed with empty results instead of
  // failing.
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.finish_table("/Root 1 0 R");
  auto empty = Document::open(ByteSpan(reinterpret_cast<const std::uint8_t*>(b.text().data()), b.text().size()));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(runs_of(*empty).empty());
  auto items = page_content_items(*empty, 0);
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
}

TEST(TextRuns, FontNames) {
  struct Case {
    const char* base;
    const char* family;
    bool bold, italic;
  };
  // A style word is cut from the family when something is left in front of it, so "Bold" alone
  // stays a family. A suffix that is not recognised as a whole stays, with a space for the hyphen:
  // "SemiboldIt" is kept in the family although it still counts as bold.
  const Case cases[] = {
      {"ABCDEF+Arial-BoldMT", "Arial", true, false},
      {"MinionPro-Semibold", "MinionPro", true, false},
      {"MinionPro-SemiboldIt", "MinionPro SemiboldIt", true, false},
      {"Futura Bold Condensed", "Futura", true, false},
      {"Bold", "Bold", true, false},
      {"Symbol", "Symbol", false, false},
      {"Calibri", "Calibri", false, false},
      {"Calibri-Light", "Calibri Light", false, false},
      {"Helvetica-BoldOblique", "Arial", true, true},
      {"TimesNewRomanPS-ItalicMT", "Times New Roman", false, true},
      {"Garamond,Italic", "Garamond", false, true},
      {"ABCDE+Arial", "ABCDE+Arial", false, false},
      {"", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    // The prefix goes first, because the family and style helpers work on the bare name:
    // "ABCDEF+Arial-BoldMT" becomes "Arial-BoldMT", then "Arial" and bold.
    const std::string stripped = strip_subset_prefix(c.base);
    EXPECT_EQ(font_family_from_name(stripped), c.family);
    EXPECT_EQ(font_style_from_name(stripped), std::make_pair(c.bold, c.italic));
  }
  // A prefix is six capitals, a plus sign and a name after it. Here nothing follows the plus, and
  // in the next line one letter is lower case, so both stay whole.
  EXPECT_EQ(strip_subset_prefix("ABCDEF+"), "ABCDEF+");
  EXPECT_EQ(strip_subset_prefix("ABCDEf+Arial"), "ABCDEf+Arial");
}

TEST(XmlText, EscapesMarkupAndDropsWhatXmlForbids) {
  struct Case {
    // These are std::string and not const char* because one input contains a NUL byte.
    std::string in, out;
  };
  // Forbidden control characters turn into one space each, while U+FFFE and U+FFFF vanish. Tab,
  // line feed and carriage return pass unchanged. Invalid UTF-8 gives one U+FFFD for each bad
  // byte, so the three bytes of the surrogate give three.
  const Case cases[] = {
      {"<a & \"b\" 'c'>", "&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;"},
      {std::string("f\ff\x01\x1f\t\n\r") + '\0', "f f  \t\n\r "},
      {"x\xEF\xBF\xBFy\xEF\xBF\xBEz", "xyz"},
      {"caf\xC3\xA9 \xE2\x80\xA2 \xF0\x9F\x98\x80 \xEF\xBF\xBD", "caf\xC3\xA9 \xE2\x80\xA2 \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
      // Bytes that are no UTF-8 (a Latin-1 font name, a lone surrogate).
      {"a\xE9z \xED\xA0\x80", "a\xEF\xBF\xBDz \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(xml_escape(c.in), c.out);
  }
}

}  // namespace
}  // namespace parvela::engine::convert
