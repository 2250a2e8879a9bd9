/*
 * Checks CSV output at two levels. Hand-made cells go straight to csv::write_tables, which pins
 * down grid filling and quoting. A small PDF built in memory then goes through pdf_to_csv, so the
 * text must first be found as a table between drawn rules. Both PdfBuilder-based tests start from
 * the same three-page document; the last one changes its trailer before exporting.
 */
#include "engine/convert/export/csv_export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine::convert {
namespace {

TableCell cell(std::string text, std::uint32_t row, std::uint32_t col) {
  TableCell c;
  c.text = std::move(text);
  c.row = row;
  c.col = col;
  return c;
}

TEST(CsvTables, GridFieldsAndQuoting) {
  struct Case {
    std::string_view name;
    std::vector<TableCell> cells;
    std::string_view want;
  };
  // The grid reaches from row 0, column 0 to the largest row and column used, and unfilled places
  // become empty fields. A lone "z" at row 2, column 2 therefore gives three lines of two commas
  // each. A comma, quote, CR or LF forces quoting; outer spaces do not.
  const Case cases[] = {
      {"none", {}, ""},
      {"gaps", {cell("a", 0, 0), cell("b", 0, 1), cell("c", 1, 1)}, "a,b\n,c\n"},
      {"empty row", {cell("a", 0, 0), cell("z", 2, 2)}, "a,,\n,,\n,,z\n"},
      {"quoting",
       {cell("Smith, J", 0, 0), cell("5\" disk", 0, 1), cell("cr\rinside", 1, 0), cell(" spaced ", 1, 1),
        cell("two\nlines", 2, 0)},
       "\"Smith, J\",\"5\"\" disk\"\n\"cr\rinside\", spaced \n\"two\nlines\",\n"},
      // Written as they are: a leading sign is a value as often as a formula.
      {"leading signs", {cell("=1+2", 0, 0), cell("-5", 0, 1), cell("@x", 0, 2)}, "=1+2,-5,@x\n"},
      {"later wins", {cell("first", 0, 0), cell("second", 0, 0)}, "second\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(csv::write_tables(c.cells), c.want);
  }
}

// Pages 1 and 3 draw a ruled 3 x 3 table, page 2 has no text.
Document table_document() {
  std::string grid;
  const int xs[] = {72, 200, 330, 460};
  const int ys[] = {400, 460, 520, 580};
  for (int x : xs) grid += fmt::format("{} 400 m {} 580 l S\n", x, x);
  for (int y : ys) grid += fmt::format("72 {} m 460 {} l S\n", y, y);
  // The C++ literal puts 5\" into the PDF string, where a backslash before a character that needs
  // no escape is dropped, leaving 5" as the cell text.
  const char* texts[3][3] = {{"Name", "Size", "Note"}, {"Smith, J", "5\\\" disk", "ok"}, {"Lee", "7", "-5"}};
  std::string text = "BT /F1 10 Tf\n";
  // PDF y grows upwards, so row 0 takes the highest rule: 580 - 36 = 544, inside the band from 520
  // to 580.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      text += fmt::format("1 0 0 1 {} {} Tm ({}) Tj\n", xs[c] + 6, ys[3 - r] - 36, texts[r][c]);
  text += "ET\n";
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [10 0 R 12 0 R 14 0 R] /Count 3 /MediaBox [0 0 612 792] "
           "/Resources << /Font << /F1 3 0 R >> >> >>");
  b.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.add(10, "<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>");
  b.add_stream(11, "", grid + text);
  b.add(12, "<< /Type /Page /Parent 2 0 R >>");
  // Shares content stream 11 with the first page, so both must export the same table.
  b.add(14, "<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>");
  b.finish_table("/Root 1 0 R");
  auto doc = Document::open(test::to_bytes(b.text()));
  // ASSERT_TRUE would not compile here, as it returns void from a function that returns a
  // Document.
  EXPECT_TRUE(doc);
  return doc ? std::move(*doc) : Document();
}

TEST(CsvExport, PagesOfDetectedTables) {
  Document doc = table_document();
  const std::string table = "Name,Size,Note\n\"Smith, J\",\"5\"\" disk\",ok\nLee,7,-5\n";
  auto all = pdf_to_csv(doc, {});
  ASSERT_TRUE(all) << all.error().display();
  // Two line feeds before every page after the first, an empty page too.
  EXPECT_EQ(*all, table + "\n\n" + "\n\n" + table);

  TableExportOptions options;
  // Page indexes count from zero, so this starts at the empty second page. It adds nothing itself,
  // and the separator precedes the third page's table.
  options.first_page = 1;
  options.sheet_per_page = false;  // the detection always sees one page
  auto tail = pdf_to_csv(doc, options);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, "\n\n" + table);

  auto none = pdf_to_csv(Document::open(test::to_bytes(test::simple_pdf(0))).value(), {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
}

// A document still encrypted has no readable text.
TEST(CsvExport, UnreadablePageFailsTheExport) {
  Document doc = table_document();
  // Set after opening, so the document has already been parsed and the error must come from the
  // export.
  doc.trailer.set("Encrypt", Object::reference({40, 0}));
  auto csv = pdf_to_csv(doc, {});
  ASSERT_FALSE(csv);
  EXPECT_EQ(csv.error().kind, PdfErrorKind::NotDecrypted);
}

}  // namespace
}  // namespace parvela::engine::convert
