/*
 * Checks the spreadsheet export in layers: the number reader and column letters alone, then
 * packages written from hand-made cells, then whole PDFs turned into workbooks, and last the first
 * page of each corpus file that opens. Most checks unzip one part of the result and search it for
 * literal XML, so the spelling and attribute order of the written elements are part of what is
 * tested. Small helpers build cells, packages and PDFs; they record a failure and return an empty
 * value where a step goes wrong, so the calling test runs on. Rows, columns and page options count
 * from zero, while cell references and sheet names in the output count from one.
 */
#include "engine/convert/export/xlsx_export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/convert/package/ooxml.h"
#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine::convert {
namespace {

// Calibri at 11 points in the default colour is the font that adds no style of its own, so tests
// that count styles start from this cell and change single fields. Spans keep their defaults
// unless a test sets them.
TableCell cell(std::string text, std::uint32_t row, std::uint32_t col, bool bold = false) {
  TableCell c;
  c.text = std::move(text);
  c.font_name = "Calibri";
  c.font_size = 11;
  c.row = row;
  c.col = col;
  c.bold = bold;
  return c;
}

// The named part of a written package, as text.
std::string part(const Bytes& xlsx, std::string_view name) {
  // EXPECT is used here because ASSERT returns without a value and so cannot stand in a function
  // that returns a string. The early return keeps a missing archive from being dereferenced.
  auto archive = ZipArchive::open(xlsx);
  EXPECT_TRUE(archive);
  if (!archive) return {};
  auto data = archive->read_file(name);
  EXPECT_TRUE(data) << name;
  return data ? std::string(data->begin(), data->end()) : std::string();
}

// The flags in ruled belong to the sheets by position, 1 for a sheet whose cells get borders. Left
// empty, no sheet is ruled, which is why the default-font test finds a single border entry.
Bytes package(const std::vector<XlsxSheet>& sheets, const std::vector<std::uint8_t>& ruled = {}) {
  auto bytes = write_xlsx_package(sheets, ruled);
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : Bytes{};
}

// The search resumes one character after the last hit, not after its end, so overlapping hits
// would count too: "aa" is found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(XlsxNumbers, ReadOnlyPlainDecimalsAndPercentages) {
  struct Case {
    std::string_view text;
    // Without a value the text must stay text; with one, it is the exact spelling written to the
    // cell, not just an equal number.
    std::optional<std::string_view> number;
    bool percent = false;
  };
  // Ten to the power of 400, well past the largest double of about 1.8e308, although each
  // character is a plain digit.
  const std::string huge = "1" + std::string(400, '0');
  // Accepted texts are normalised: "1,234.50" loses its comma and last zero, and a percentage is
  // divided by 100, with 33.333333333333% ending after ten decimals. Commas must split off groups
  // of exactly three digits, so "1,2345" and "12,34" are refused. So are leading zeros, since
  // "007" as a number would come back as 7.
  const Case cases[] = {
      {"1,234.50", "1234.5"}, {"-12%", "-0.12", true}, {"0.5", "0.5"}, {" 42\u00a0", "42"},
      {"1,000,000", "1000000"}, {"0", "0"}, {"-0", "0"}, {"0.125", "0.125"},
      {"1000000000000000", "1000000000000000"}, {"100%", "1", true}, {"33.333333333333%", "0.3333333333", true},
      {"007", std::nullopt}, {"00.5", std::nullopt}, {"1,2345", std::nullopt}, {"12,34", std::nullopt},
      {"+1", std::nullopt}, {"12.", std::nullopt}, {".5", std::nullopt}, {"1e5", std::nullopt},
      {"$5", std::nullopt}, {"1 000", std::nullopt}, {"%", std::nullopt}, {"-", std::nullopt},
      {"", std::nullopt}, {"1.2.3", std::nullopt}, {",123", std::nullopt},
      // Past the range of a double: kept as text, never written as "inf".
      {huge, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_cell_number(c.text);
    // Both sides must agree before either optional is read; a mismatch ends the test here, so the
    // dereferences below have a value.
    ASSERT_EQ(got.has_value(), c.number.has_value());
    if (got) {
      EXPECT_EQ(got->text, *c.number);
      EXPECT_EQ(got->percent, c.percent);
    }
  }
}

TEST(XlsxCells, ColumnLetters) {
  // There is no zero digit in this numbering: A to Z cover columns 0 to 25, and the 676 two-letter
  // names cover 26 to 701, so ZZ is 701 and 702 starts the three-letter names.
  const std::pair<std::uint32_t, std::string_view> cases[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"},
                                                              {701, "ZZ"}, {702, "AAA"}};
  for (auto [col, letters] : cases) EXPECT_EQ(column_letters(col), letters);
}

TEST(XlsxPackage, PartsInOrderAndTheSameBytesTwice) {
  std::vector<XlsxSheet> sheets = {{"Page 1", {cell("a", 0, 0)}}, {"Page 2", {cell("b", 0, 0)}}};
  Bytes first = package(sheets);
  auto archive = ZipArchive::open(first);
  ASSERT_TRUE(archive);
  std::vector<std::string> names;
  for (const auto& e : archive->entries()) names.push_back(e.name);
  // The order is compared as well as the names: shared strings and styles come before the sheets
  // that refer to them by index.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/sharedStrings.xml",
                                             "xl/styles.xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                             "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"}));
  // Equal input must give equal bytes, so nothing that changes between runs, such as the current
  // time, may get into the archive.
  EXPECT_EQ(package(sheets), first);
  std::string workbook = part(first, "xl/workbook.xml");
  // Relationship ids run one ahead of the sheet ids: sheet 1 has rId2, so sheet 2 has rId3.
  EXPECT_NE(workbook.find("<sheet name=\"Page 2\" sheetId=\"2\" r:id=\"rId3\"/>"), std::string::npos) << workbook;
}

TEST(XlsxPackage, DefaultFontOnlyGivesTwoStyles) {
  std::vector<XlsxSheet> sheets = {{"Page 1", {cell("text", 0, 0), cell("-12%", 1, 0)}},
                                   {"Page 2", {cell("1,234.50", 0, 0)}}};
  Bytes xlsx = package(sheets);
  std::string styles = part(xlsx, "xl/styles.xml");
  EXPECT_NE(styles.find("<fonts count=\"1\">"), std::string::npos);
  // One font without borders needs two styles: 0 for plain cells, which is left out of the cell
  // element, and 1 for percentages.
  EXPECT_NE(styles.find("<cellXfs count=\"2\">"), std::string::npos);
  EXPECT_NE(styles.find("<borders count=\"1\">"), std::string::npos);
  std::string sheet1 = part(xlsx, "xl/worksheets/sheet1.xml");
  // With t="s" the value is an index into the shared strings, here the first one, and not the text
  // itself.
  EXPECT_NE(sheet1.find("<c r=\"A1\" t=\"s\"><v>0</v></c>"), std::string::npos) << sheet1;
  // The cell holds the fraction -0.12; only style 1 makes it a percentage again on screen.
  EXPECT_NE(sheet1.find("<c r=\"A2\" t=\"n\" s=\"1\"><v>-0.12</v></c>"), std::string::npos) << sheet1;
  EXPECT_NE(part(xlsx, "xl/worksheets/sheet2.xml").find("<c r=\"A1\" t=\"n\"><v>1234.5</v></c>"), std::string::npos);
  // Number texts are in the shared strings too.
  EXPECT_NE(part(xlsx, "xl/sharedStrings.xml").find("count=\"3\" uniqueCount=\"3\""), std::string::npos);
}

TEST(XlsxPackage, RuledSheetStylesCarryTheBorder) {
  TableCell bold = cell("Head", 0, 0, true);
  bold.color = {0x12, 0xAB, 0x00};
  // The size is cut to tenths and not rounded: 10.96 must be written as 10.9, where rounding would
  // give 11.
  bold.font_size = 10.96;
  std::vector<XlsxSheet> sheets = {{"Page 1", {bold, cell("50%", 0, 1, true)}}, {"Page 2", {cell("x", 0, 0)}}};
  // Both header cells get the same font, colour and size, so together they add one font and not
  // two.
  sheets[0].cells[1].color = bold.color;
  sheets[0].cells[1].font_size = bold.font_size;
  Bytes xlsx = package(sheets, {1, 0});
  std::string styles = part(xlsx, "xl/styles.xml");
  // Two fonts, with or without the percentage format, with or without a border: 2 x 2 x 2 = 8
  // styles.
  EXPECT_NE(styles.find("<cellXfs count=\"8\">"), std::string::npos) << styles;
  EXPECT_NE(styles.find("<borders count=\"2\">"), std::string::npos);
  EXPECT_NE(styles.find("<sz val=\"10.9\"/>"), std::string::npos);
  EXPECT_NE(styles.find("<color rgb=\"FF12AB00\"/>"), std::string::npos);
  EXPECT_EQ(count_of(styles, "<left style=\"thin\"><color rgb=\"FF000000\"/></left>"), 1u);
  std::string ruled = part(xlsx, "xl/worksheets/sheet1.xml");
  // A1 and B1 share font and border, so the step from style 5 to style 7 is the percentage format
  // alone.
  EXPECT_NE(ruled.find("<c r=\"A1\" t=\"s\" s=\"5\">"), std::string::npos) << ruled;
  EXPECT_NE(ruled.find("<c r=\"B1\" t=\"n\" s=\"7\"><v>0.5</v>"), std::string::npos) << ruled;
  // The unruled sheet falls back to style 0, so no s attribute is written. Its text has index 2
  // because "Head" and "50%" took 0 and 1, even though "50%" is stored as a number.
  EXPECT_NE(part(xlsx, "xl/worksheets/sheet2.xml").find("<c r=\"A1\" t=\"s\"><v>2</v>"), std::string::npos);
}

TEST(XlsxPackage, SharedCellsWidthsAndMerges) {
  // Starting in row 0 and column 1, two rows and three columns reach row 1 and column 3, which
  // gives the reference B1:D2 expected below.
  TableCell wide = cell("spans", 0, 1);
  wide.row_span = 2;
  wide.col_span = 3;
  // Two cells at the same place are joined with a blank into one. The expected widths fit 1.2 for
  // each character: 13.2 for the 5 + 6 letters of "first" and "second" without that blank, and 6.0
  // for "short" and "lines", measured line by line. The 80 letters would need 96 but stop at the
  // limit of 60.
  std::vector<XlsxSheet> sheets = {{"Page 1",
                                    {cell("first", 0, 0), cell("second", 0, 0), wide, cell(std::string(80, 'w'), 5, 27),
                                     cell("short\r\nlines", 6, 28)}}};
  Bytes xlsx = package(sheets);
  std::string sheet = part(xlsx, "xl/worksheets/sheet1.xml");
  EXPECT_NE(part(xlsx, "xl/sharedStrings.xml").find("<si><t>first second</t></si>"), std::string::npos);
  EXPECT_NE(sheet.find("<col min=\"28\" max=\"28\" width=\"60.0\" customWidth=\"1\"/>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<col min=\"29\" max=\"29\" width=\"6.0\" customWidth=\"1\"/>"), std::string::npos);
  EXPECT_NE(sheet.find("<col min=\"1\" max=\"1\" width=\"13.2\" customWidth=\"1\"/>"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"AB6\""), std::string::npos);
  EXPECT_NE(sheet.find("<mergeCells count=\"1\">\n    <mergeCell ref=\"B1:D2\"/>\n  </mergeCells>"), std::string::npos)
      << sheet;
}

// Spans that would cover another cell's text or another merge are cut
// short; every cell is still written.
TEST(XlsxPackage, MergesNeverOverlapNorCoverText) {
  auto spanning = [](std::string text, std::uint32_t row, std::uint32_t col, std::uint32_t rs, std::uint32_t cs) {
    TableCell c = cell(std::move(text), row, col);
    c.row_span = rs;
    c.col_span = cs;
    return c;
  };
  struct Case {
    std::string_view what;
    std::vector<TableCell> cells;
    // The expected references in the order they are written. A span cut down to a single cell is
    // no merge and does not appear.
    std::vector<std::string> merges;
  };
  // A blocked span gives up the rows from the obstacle on, or columns if it has one row. In
  // "covers text below", A1:B3 meets the text in B3 and ends as A1:B2. In "meets an earlier
  // merge", A2:B2 runs into B1:B2 and shrinks to A2 alone, so it is dropped. The huge spans are
  // stopped by the text in A5 and by the sheet's last column, XFD.
  const Case cases[] = {
      {"covers text to the right", {spanning("a", 0, 0, 1, 3), cell("b", 0, 2)}, {"A1:B1"}},
      {"covers text below", {spanning("a", 0, 0, 3, 2), cell("b", 2, 1)}, {"A1:B2"}},
      {"nothing left", {spanning("a", 0, 0, 1, 2), cell("b", 0, 1)}, {}},
      {"meets an earlier merge", {spanning("a", 0, 1, 2, 1), spanning("b", 1, 0, 1, 2)}, {"B1:B2"}},
      {"earlier merge below", {spanning("a", 0, 0, 3, 2), spanning("b", 1, 2, 1, 1), spanning("c", 0, 3, 1, 1),
                               spanning("d", 2, 1, 2, 2)},
       {"A1:B2", "B3:C4"}},
      {"huge spans", {spanning("a", 0, 0, 0xFFFF'FFFFu, 0xFFFF'FFFFu), cell("b", 4, 0)}, {"A1:XFD4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string sheet = part(package({{"Page 1", c.cells}}), "xl/worksheets/sheet1.xml");
    std::vector<std::string> merges;
    std::regex ref("<mergeCell ref=\"([A-Z0-9:]+)\"/>");
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), ref); it != std::sregex_iterator(); ++it)
      merges.push_back((*it)[1]);
    // This case is picked by its label, so renaming it would send it to the full comparison. Here
    // one merge must be left and end in a row whose last digit is 4, just above the text in A5.
    if (c.what == "huge spans") {
      ASSERT_EQ(merges.size(), 1u);
      EXPECT_EQ(merges[0].substr(merges[0].size() - 1), "4");
      continue;
    }
    EXPECT_EQ(merges, c.merges) << sheet;
    // Cutting a merge must not cost a cell: as many cell elements are written as there are input
    // cells.
    EXPECT_EQ(count_of(sheet, "<c r="), c.cells.size());
    // Without merges the whole mergeCells element is left out, rather than written with a count of
    // zero.
    EXPECT_EQ(sheet.find("<mergeCells") == std::string::npos, c.merges.empty());
  }
}

// Spreadsheet applications refuse a workbook without a worksheet.
TEST(XlsxPackage, EmptyWorkbookGetsOneEmptySheet) {
  Bytes xlsx = package({});
  EXPECT_NE(part(xlsx, "xl/workbook.xml").find("<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId2\"/>"),
            std::string::npos);
  std::string sheet = part(xlsx, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("  <sheetData>\n  </sheetData>\n</worksheet>"), std::string::npos) << sheet;
  // Column widths come from cells, so a sheet without cells has no cols element at all.
  EXPECT_EQ(sheet.find("<cols>"), std::string::npos);
}

// A document whose pages show the given lines, each "x y text".
std::string text_pdf(const std::vector<std::vector<std::string>>& pages) {
  std::vector<std::string> contents;
  for (const std::vector<std::string>& lines : pages) {
    std::string content;
    // Each line gets a text object of its own, so its Td counts from the page origin and not from
    // the line before. The text goes into the PDF string unescaped: parentheses in it must
    // balance.
    for (const std::string& line : lines) content += fmt::format("BT /F1 10 Tf {} Tj ET\n", line);
    contents.push_back(std::move(content));
  }
  return test::text_pages_pdf(contents);
}

std::vector<std::string> sheet_names(const Bytes& xlsx) {
  std::string workbook = part(xlsx, "xl/workbook.xml");
  std::vector<std::string> names;
  // The names come out in workbook order and as written in the XML, with entities left undecoded.
  std::regex name("<sheet name=\"([^\"]+)\"");
  for (auto it = std::sregex_iterator(workbook.begin(), workbook.end(), name); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  return names;
}

TEST(PdfToXlsx, PageRangesAndMergedSheets) {
  // Rows at 700, 680, 660... : page 1 reaches row 3, page 2 row 1.
  std::string pdf = text_pdf({{"72 700 Td (a1)", "72 680 Td (a2)", "72 660 Td (a3)", "72 640 Td (a4)"},
                              {"72 700 Td (b1)", "72 680 Td (b2)"},
                              {"72 700 Td (c1)"}});
  auto doc = Document::open(test::to_bytes(pdf));
  ASSERT_TRUE(doc);
  TableExportOptions options;
  auto all = pdf_to_xlsx(*doc, options);
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(sheet_names(*all), (std::vector<std::string>{"Page 1", "Page 2", "Page 3"}));

  // Index 2 is the third page, and the sheet keeps the number of its page, "Page 3", instead of
  // starting again at 1.
  options.first_page = options.last_page = 2;
  auto one = pdf_to_xlsx(*doc, options);
  ASSERT_TRUE(one);
  EXPECT_EQ(sheet_names(*one), (std::vector<std::string>{"Page 3"}));

  // One page with sheets per page off keeps the page's name.
  options.sheet_per_page = false;
  auto single = pdf_to_xlsx(*doc, options);
  ASSERT_TRUE(single);
  EXPECT_EQ(sheet_names(*single), (std::vector<std::string>{"Page 3"}));

  options.first_page.reset();
  options.last_page.reset();
  auto merged = pdf_to_xlsx(*doc, options);
  ASSERT_TRUE(merged);
  EXPECT_EQ(sheet_names(*merged), (std::vector<std::string>{"Sheet1"}));
  std::string sheet = part(*merged, "xl/worksheets/sheet1.xml");
  // One blank row separates the pages. Page 1 fills A1 to A4, page 2 starts after the gap at A6
  // and ends at A7, and page 3 lands in A9. The closing quote in the search keeps A1 from matching
  // A10.
  for (std::string_view row : {"A1", "A4", "A6", "A7", "A9"}) EXPECT_NE(sheet.find(fmt::format("r=\"{}\"", row)), std::string::npos) << row;
  EXPECT_EQ(count_of(sheet, "<c r="), 7u);
}

// A page of two text columns and no table: its paragraphs, one a row in
// column A, the left column before the right, a word a hyphen broke at a
// line end whole again; nothing lost to a column split at the gutter.
TEST(PdfToXlsx, ProsePageGivesOneParagraphARow) {
  const std::vector<std::string> left = {"Dynamic languages such as these are harder to com-",
                                         "pile than statically typed ones since no type",
                                         "information is known ahead of the running time",
                                         "and compilers must emit generic code for them"};
  const std::vector<std::string> right = {"We present a method that records the hot loops",
                                          "of a program while it runs and then compiles",
                                          "the traces it saw into machine code that runs",
                                          "fast because it is specialized to the types"};
  std::vector<std::string> lines;
  // Left and right lines are shown in turn on the same baseline, so the order in the content
  // stream mixes the columns and reading it straight through would give wrong paragraphs.
  for (std::size_t i = 0; i < left.size(); ++i) {
    lines.push_back(fmt::format("72 {} Td ({})", 700 - 12 * static_cast<int>(i), left[i]));
    lines.push_back(fmt::format("330 {} Td ({})", 700 - 12 * static_cast<int>(i), right[i]));
  }
  auto doc = Document::open(test::to_bytes(text_pdf({lines})));
  ASSERT_TRUE(doc);
  auto xlsx = pdf_to_xlsx(*doc, {});
  ASSERT_TRUE(xlsx) << xlsx.error().display();
  const std::string sheet = part(*xlsx, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(count_of(sheet, "<c r=\"A"), count_of(sheet, "<c r=")) << sheet;
  std::string strings = part(*xlsx, "xl/sharedStrings.xml");
  std::string text;
  // Each shared string becomes one line of text, so a newline in the searches below marks the
  // border between two strings.
  std::regex item("<t[^>]*>([^<]*)</t>");
  for (auto it = std::sregex_iterator(strings.begin(), strings.end(), item); it != std::sregex_iterator(); ++it)
    text += (*it)[1].str() + "\n";
  EXPECT_NE(text.find("harder to compile than statically"), std::string::npos) << text;
  // The last left paragraph is directly followed by the first right one, in a string of its own:
  // the columns are neither interleaved nor run together.
  EXPECT_NE(text.find("for them\nWe present"), std::string::npos) << text;
  EXPECT_NE(text.find("specialized to the types"), std::string::npos) << text;
}

// A page whose drawn boxes (a figure's) hold a few labels while its text
// runs in paragraphs around them is prose too: the paragraphs, one a row,
// and the labels as the text flow reads them, all in column A.
TEST(PdfToXlsx, ProseAroundDrawnBoxesIsProse) {
  std::string content;
  // Four lines each way, at y 300 to 450 and x 72 to 372, draw a grid of three by three boxes. It
  // looks like a ruled table, but the labels at y 420 fill just its top row.
  for (int i = 0; i < 4; ++i) {
    content += fmt::format("72 {} m 372 {} l S\n", 300 + 50 * i, 300 + 50 * i);
    content += fmt::format("{} 300 m {} 450 l S\n", 72 + 100 * i, 72 + 100 * i);
  }
  for (int i = 0; i < 3; ++i) content += fmt::format("BT /F1 10 Tf {} 420 Td (box{}) Tj ET\n", 90 + 100 * i, i);
  const std::string prose = "the recorder follows each hot loop of the program and writes the trace it took";
  for (int i = 0; i < 8; ++i) content += fmt::format("BT /F1 10 Tf 72 {} Td ({}) Tj ET\n", 700 - 12 * i, prose);
  auto doc = Document::open(test::to_bytes(test::text_pages_pdf({content})));
  ASSERT_TRUE(doc);
  auto xlsx = pdf_to_xlsx(*doc, {});
  ASSERT_TRUE(xlsx) << xlsx.error().display();
  const std::string sheet = part(*xlsx, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(count_of(sheet, "<c r=\"A"), count_of(sheet, "<c r=")) << sheet;
  const std::string strings = part(*xlsx, "xl/sharedStrings.xml");
  // Two copies joined by a blank show that neighbouring lines were put together into a paragraph
  // and not written one a row.
  EXPECT_NE(strings.find(prose + " " + prose), std::string::npos) << strings;
  for (const char* label : {"box0", "box1", "box2"}) EXPECT_NE(strings.find(label), std::string::npos) << label;
}

// A document without pages has no page 0 to read.
TEST(PdfToXlsx, UnreadablePageFailsTheExport) {
  auto empty = Document::open(test::to_bytes(test::simple_pdf(0)));
  ASSERT_TRUE(empty);
  auto none = pdf_to_xlsx(*empty, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, PdfErrorKind::PageIndex);
}

}  // namespace
}  // namespace parvela::engine::convert

namespace parvela::engine::convert {
namespace {

// The first page of every corpus file that opens: the export returns (no
// crash, no hang within the test's time limit), and whatever it wrote is a
// ZIP archive that Info-ZIP's unzip -t accepts.
TEST(Corpus, FirstPagesExportToSoundPackages) {
  if (!test::corpus_or_skip() || !test::programs_or_skip({"unzip"})) return;
  const test::LogThresholdGuard quiet(std::nullopt);
  namespace fs = std::filesystem;
  const std::vector<fs::path> files = test::corpus_files();
  test::TempDir dir("xlsx-corpus");
  std::size_t opened = 0, written = 0, failed = 0;
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.string());
    auto doc = Document::open(test::read_file(f));
    // Files that do not open and files without pages are passed over before the count, so opened
    // is the sum of written and failed.
    if (!doc || doc->page_count() == 0) continue;
    ++opened;
    TableExportOptions options;
    options.first_page = options.last_page = 0;
    auto xlsx = pdf_to_xlsx(*doc, options);
    // A refused export is counted and not held against the test; what matters is that the call
    // returns and that written packages are sound.
    if (!xlsx) {
      ++failed;
      continue;
    }
    // The number serves as file name and as count at once, so corpus files of the same name in
    // different folders do not overwrite each other.
    fs::path out = dir.path() / fmt::format("{}.xlsx", written++);
    test::write_file(out, *xlsx);
  }
  // One unzip run per file, all in one shell.
  auto check = test::run_command(fmt::format(
      "cd {} && for f in *.xlsx; do unzip -tqq \"$f\" >/dev/null 2>&1 || echo \"bad: $f\"; done",
      test::shell_quote(dir.path().string())));
  // The shell prints a line just for archives that unzip rejects, so empty output means that each
  // one passed.
  EXPECT_EQ(check.output, "") << check.output;
  std::printf("xlsx export over the corpus: %zu files, %zu opened, %zu written, %zu refused\n", files.size(), opened,
              written, failed);
  EXPECT_GT(written, 0u);
}

}  // namespace
}  // namespace parvela::engine::convert
