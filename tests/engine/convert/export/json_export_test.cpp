/*
 * Pins down the JSON export from the whole document down to single numbers and strings. One
 * three-page PDF serves the document tests, which compare complete output and so fix key order,
 * spacing and decimals as well as content. The last test calls the lower-level writers directly
 * with values that are hard to bring about through a PDF, such as infinities and broken UTF-8.
 */
#include "engine/convert/export/json_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine::convert {
namespace {

// Page 1 shows "Hi" at (72, 700); page 2 is rotated and has no content.
std::string three_pages() {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // The media box on the parent node is inherited by the first two pages; the third overrides it.
  b.add(2, "<< /Type /Pages /Kids [10 0 R 12 0 R 13 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
  b.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>");
  b.add(10, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents 11 0 R >>");
  b.add_stream(11, "", "BT /F1 12 Tf 72 700 Td (Hi) Tj ET");
  b.add(12, "<< /Type /Page /Parent 2 0 R /Rotate -270 >>");
  b.add(13, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.275 841.889] >>");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// The rotation of -270 is normalised to 90, while width and height stay as in the media box and
// are not swapped. The width 595.275 prints as 595.27 because its nearest double lies just below
// the decimal value. A Helvetica-Bold font is reported as Arial with the bold flag set.
TEST(JsonExport, DocumentLayoutAndRanges) {
  Document doc = test::open_document(three_pages());
  auto json = pdf_to_json(doc, {});
  ASSERT_TRUE(json) << json.error().display();
  EXPECT_EQ(*json,
            "{\"version\":\"Parvela JSON Export\",\"pages\":["
            "{\"page\":1,\"width\":612.00,\"height\":792.00,\"rotation\":0,\"fragments\":["
            "{\"text\":\"Hi\",\"fontSize\":12.0,\"fontName\":\"Arial\",\"bold\":true,\"italic\":false,"
            "\"x\":72.00,\"y\":700.00}]},"
            "{\"page\":2,\"width\":612.00,\"height\":792.00,\"rotation\":90,\"fragments\":[]},"
            "{\"page\":3,\"width\":595.27,\"height\":841.89,\"rotation\":0,\"fragments\":[]}]}");

  JsonExportOptions options;
  // The range counts from zero and includes both ends, so 1 to 1 selects the second page, which
  // keeps its number 2 in the output.
  options.first_page = 1;
  options.last_page = 1;
  options.include_positions = false;
  auto second = pdf_to_json(doc, options);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second,
            "{\"version\":\"Parvela JSON Export\",\"pages\":["
            "{\"page\":2,\"width\":612.00,\"height\":792.00,\"rotation\":90,\"fragments\":[]}]}");
  // A range that ends before it starts is no error: it gives an empty page list that still has the
  // version.
  options.first_page = 2;
  options.last_page = 0;
  auto none = pdf_to_json(doc, options);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "{\"version\":\"Parvela JSON Export\",\"pages\":[]}");

  // A document without pages takes a shorter form that has no version key.
  auto empty = pdf_to_json(test::open_document(test::simple_pdf(0)), {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "{\"pages\":[]}");
}

// A document still encrypted has no readable text.
TEST(JsonExport, UnreadablePageFailsTheExport) {
  Document doc = test::open_document(three_pages());
  // No object 40 exists; the mere presence of the entry makes reading the page's text fail.
  doc.trailer.set("Encrypt", Object::reference({40, 0}));
  auto json = pdf_to_json(doc, {});
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().kind, PdfErrorKind::NotDecrypted);
}

TEST(JsonExport, FragmentNumbersAndEscapes) {
  TextRun run;
  run.text = "Hi";
  run.font_family = "Arial";
  run.x = 72;
  run.y = 700.125;  // exact in binary: the tie goes to the even digit
  run.font_size = 12;
  run.bold = true;
  // The link key comes last and is written only for a run that has one; quotes inside it are
  // escaped while slashes stay.
  run.uri = "https://example.com/a?b=\"c\"";
  EXPECT_EQ(json_export_text_item(run, true),
            "{\"text\":\"Hi\",\"fontSize\":12.0,\"fontName\":\"Arial\",\"bold\":true,\"italic\":false,"
            "\"x\":72.00,\"y\":700.12,\"uri\":\"https://example.com/a?b=\\\"c\\\"\"}");

  struct Number {
    double value;
    int decimals;
    std::string_view want;
  };
  // 10.25 is an exact tie and goes to the even digit, while 10.35 is stored slightly below its
  // decimal value and so rounds down. A small negative keeps its sign as -0.00, and 1e20 is
  // written in full without an exponent. JSON has no NaN or infinity, so these become zero with
  // the requested decimals.
  const Number numbers[] = {
      {10.25, 1, "10.2"},  {10.35, 1, "10.3"},  {-0.001, 2, "-0.00"}, {1e20, 2, "100000000000000000000.00"},
      {std::nan(""), 2, "0.00"}, {std::numeric_limits<double>::infinity(), 1, "0.0"},
      {-std::numeric_limits<double>::infinity(), 2, "0.00"},
  };
  for (const auto& [value, decimals, want] : numbers) {
    SCOPED_TRACE(want);
    EXPECT_EQ(json_fixed(value, decimals), want);
  }

  struct Escape {
    std::string_view text;
    std::string_view want;
  };
  const Escape escapes[] = {
      {"a\tb\"c\\d", "\"a\\tb\\\"c\\\\d\""},
      {"\x0c\x1b\r\n", "\"\\u000c\\u001b\\r\\n\""},
      {"/\x7f\xC3\xA9\xF0\x9F\x98\x80", "\"/\x7f\xC3\xA9\xF0\x9F\x98\x80\""},
      // A font name from the file that is not UTF-8.
      {"Caf\xE9\xFF", "\"Caf\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [text, want] : escapes) {
    SCOPED_TRACE(text);
    std::string out;
    json_escape_into(out, text);
    EXPECT_EQ(out, want);
  }
}

}  // namespace
}  // namespace parvela::engine::convert
