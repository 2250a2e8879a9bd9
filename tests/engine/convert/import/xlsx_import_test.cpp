#include "engine/convert/import/xlsx_import.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/text/plain_text.h"

namespace parvela::engine::convert::xlsx_import {
namespace {

// A stored (uncompressed) ZIP archive of the given parts; `declared` gives
// the size the central directory claims for a part.
Bytes stored_zip(const std::vector<std::pair<std::string, std::string>>& parts,
                 const std::map<std::string, std::uint32_t>& declared = {}) {
  Bytes out;
  auto put16 = [](Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto put32 = [&](Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
  };
  auto put = [](Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); };
  Bytes central;
  for (const auto& [name, data] : parts) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto size = static_cast<std::uint32_t>(data.size());
    put32(out, 0x04034B50);
    for (std::uint32_t v : {20u, 0u, 0u, 0u, 0u}) put16(out, v);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);
    put(out, name);
    put(out, data);
    put32(central, 0x02014B50);
    for (std::uint32_t v : {20u, 20u, 0u, 0u, 0u, 0u}) put16(central, v);
    put32(central, crc);
    put32(central, size);
    put32(central, declared.contains(name) ? declared.at(name) : size);
    put16(central, static_cast<std::uint32_t>(name.size()));
    for (int i = 0; i < 4; ++i) put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    put(central, name);
  }
  const auto cd = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(parts.size()));
  put16(out, static_cast<std::uint32_t>(parts.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd);
  put16(out, 0);
  return out;
}

std::string content_of(const Document& doc, std::size_t page) {
  std::string all;
  const ObjectId id = doc.page_ids().at(page);
  for (ObjectId c : doc.page_content_ids(id.id, id.gen)) {
    auto data = doc.stream_data(c.id, c.gen);
    if (data) all.append(data->begin(), data->end());
  }
  return all;
}

TEST(XlsxCellDisplay, FollowsTheNumberFormat) {
  const std::map<std::uint32_t, std::string> book = {{164, "0.000"}, {165, "\"$\"#,##0.00"},
                                                     {166, "#,##0;[Red]-#,##0"}, {167, "[Blue]0.00\"d\""}};
  struct Case {
    double value;
    std::uint32_t id;
    std::string want;
  } cases[] = {
      {45000, 14, "2023-03-15"},
      {45000.75, 22, "2023-03-15 18:00:00"},
      {60, 14, "1900-02-28"},
      {59, 14, "1900-02-28"},
      {61, 14, "1900-03-01"},
      {0.5, 20, "0.50"},
      {7, 5, "7"},
      {7.25, 5, "7.25"},
      // Ids 1 to 4 need no definition in the workbook.
      {1234.4, 3, "1,234"},
      {1234.5, 4, "1,234.50"},
      {2.5, 2, "2.50"},
      {0.1, 0, "0.10"},
      {0.256, 10, "25.60%"},
      {0.256, 9, "26%"},
      {1234.5, 44, "$1,234.50"},
      {-5, 165, "-$5.00"},
      {1234.9, 37, "1,234"},
      {1.999, 39, "2.00"},
      {-1234567, 37, "-1,234,567"},
      {3.14159, 164, "3.142"},
      // Brackets and quoted literals hold no date letters.
      {1234, 38, "1,234"},
      {-1234.5, 40, "-1,234.50"},
      {-1234, 166, "-1,234"},
      {2.5, 167, "2.50"},
      {1e300, 0, "9223372036854775807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_cell_number(c.value, c.id, book), c.want);
  }
  // A workbook definition replaces the built-in code of its id.
  EXPECT_EQ(format_cell_number(45000.5, 14, {{14, "0.00"}}), "45000.50");
  EXPECT_EQ(decimal_places("#,##0.00#;x"), 3u);
}

TEST(XlsxScan, FindsElementsByTheirRules) {
  auto found = find_elements("<fonts><font><b/></font><font><i val=\"1\"/></font></fonts><x:font/>", "font");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].inner, "<b/>");
  EXPECT_EQ(attribute_value("ht=\"30\" customHeight=\"1\"", "Height"), "1");
  EXPECT_EQ(attribute_value("r='1'", "r"), std::nullopt);
  EXPECT_EQ(xml_unescape("a&amp;lt;b &lt;&#39;"), "a&lt;b <'");
  // Character references, as openpyxl writes everything past ASCII; a
  // reference to no character stays as written.
  EXPECT_EQ(xml_unescape("&#922;&#x3B1; &amp;#65; &#xD800; &#0; &#;"), "\u039A\u03B1 &#65; &#xD800; &#0; &#;");
  EXPECT_EQ(parse_cell_ref("c3"), (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
  EXPECT_EQ(parse_cell_ref("12"), std::nullopt);
  // An unterminated element ends the scan.
  EXPECT_EQ(find_elements("<row r=\"1\"><c>", "c").size(), 0u);
}

TEST(XlsxWorksheet, ReadsCellsAndKeepsItsLimits) {
  const SheetStyles styles;
  const std::vector<std::string> shared = {"Hello"};
  const std::string xml =
      "<cols><col min=\"1\" max=\"4294967295\" width=\"inf\"/><col min=\"2\" max=\"2\" width=\"nan\"/></cols>"
      "<mergeCells><mergeCell ref=\"C3:A1\"/></mergeCells>"
      "<sheetData><row r=\"2\" ht=\"inf\"><c r=\"C2\" t=\"s\"><v>0</v></c><c><v>12</v></c>"
      "<c r=\"AO2\"><v>lost</v></c><c r=\"7\" t=\"b\"><v>0</v></c><c r=\"E2\" t=\"e\"><v>#DIV/0!</v></c>"
      "<c r=\"F2\"><v>inf</v></c></row>"
      "<row r=\"6000\"><c r=\"A6000\"><v>1</v></c></row></sheetData>";
  const ParsedSheet sheet = parse_worksheet("s", xml, shared, styles);
  EXPECT_EQ(sheet.column_widths.size(), kMaxColumnIndex + 1);
  EXPECT_EQ(sheet.column_widths[0], kDefaultColumnWidth);
  ASSERT_EQ(sheet.rows.size(), 2u);
  EXPECT_FALSE(sheet.row_heights[1].has_value());
  const SheetRow& row = sheet.rows[1];
  ASSERT_EQ(row.size(), 6u);
  EXPECT_EQ(row[0].text, "FALSE");
  EXPECT_EQ(row[2].text, "Hello");
  EXPECT_EQ(row[3].text, "12");
  EXPECT_EQ(row[4].text, "#DIV/0!");
  EXPECT_EQ(row[5].text, "inf");
  EXPECT_TRUE(sheet.rows_cut);
  EXPECT_TRUE(sheet.columns_cut);
  ASSERT_EQ(sheet.merges.size(), 1u);
  EXPECT_EQ(sheet.merges[0].last_col, 2u);
  EXPECT_EQ(sheet.merges[0].first_row, 0u);
}

TEST(XlsxLayout, WrapsCellsAndCutsWithAnEllipsis) {
  auto two = wrap_cell_text("ab cd", 100, StandardFont::Helvetica);
  EXPECT_EQ(two.lines, std::vector<std::string>{"ab cd"});
  auto broken = wrap_cell_text(std::string(30, 'W'), 40, StandardFont::Helvetica);
  EXPECT_GT(broken.lines.size(), 1u);
  for (const std::string& line : broken.lines) EXPECT_LE(text_width(line, StandardFont::Helvetica), 40);
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "word" + std::to_string(i) + " ";
  auto cut = wrap_cell_text(twenty, 40, StandardFont::Helvetica);
  ASSERT_EQ(cut.lines.size(), kMaxCellLines);
  EXPECT_TRUE(cut.cut);
  EXPECT_TRUE(cut.lines.back().ends_with("\u2026")) << cut.lines.back();
  EXPECT_LE(text_width(cut.lines.back(), StandardFont::Helvetica), 40);
}

std::vector<std::pair<std::string, std::string>> workbook_parts(const std::string& sheet1) {
  return {
      {"xl/workbook.xml",
       "<workbook><sheets><sheet name=\"One &amp; Two\" sheetId=\"1\" r:id=\"rId1\"/>"
       "<sheet name=\"Empty\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" Target=\"/xl/worksheets/sheet2.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet1},
      {"xl/worksheets/sheet2.xml", "<worksheet/>"},
  };
}

TEST(XlsxToPdf, DrawsTheGridAndNotesWhatIsCut) {
  const std::string sheet1 =
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c><c r=\"C1\"><v>3</v></c></row>"
      "<row r=\"5001\"><c r=\"A5001\"><v>9</v></c></row></sheetData>";
  const Bytes package = stored_zip(workbook_parts(sheet1));
  auto doc = xlsx_to_pdf(package);
  ASSERT_TRUE(doc) << doc.error().display();
  ASSERT_EQ(doc->page_count(), 2u);
  auto geometry = doc->page_geometry(1);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 792);
  EXPECT_EQ(geometry->height, 612);
  const std::string page = content_of(*doc, 0);
  EXPECT_NE(page.find("0.7 0.7 0.7 RG\n0.5 w\n36.00 552.60 m 756.00 552.60 l S\n36.00 535.80 m 756.00 535.80 l S\n"
                      "36.00 552.60 m 36.00 535.80 l S\n276.00 552.60 m 276.00 535.80 l S\n"
                      "516.00 552.60 m 516.00 535.80 l S\n756.00 552.60 m 756.00 535.80 l S\n"),
            std::string::npos)
      << page;
  auto text = page_text(*doc, 0);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("One & Two"), std::string::npos) << *text;
  EXPECT_NE(text->find("Rows after 5000 are not shown."), std::string::npos) << *text;
  auto second = page_text(*doc, 1);
  ASSERT_TRUE(second);
  EXPECT_NE(second->find("Empty"), std::string::npos);
}

TEST(XlsxToPdf, ReportsArchiveErrorsAndConvertsEmptyWorkbooks) {
  const std::string junk = "not a zip at all";
  auto bad = xlsx_to_pdf(Bytes(junk.begin(), junk.end()));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "ZIP: end of central directory not found");
  // A part past the size cap refuses the workbook with the reader's error.
  auto bomb = xlsx_to_pdf(stored_zip(workbook_parts("<sheetData/>"), {{"xl/worksheets/sheet2.xml", 0xFFFFFFF0u}}));
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().message, "ZIP: entry too large: xl/worksheets/sheet2.xml");
  // A package with no workbook in it is refused, not printed blank.
  auto other = xlsx_to_pdf(stored_zip({{"docProps/app.xml", "<x/>"}}));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "XLSX file contains no worksheets");
  auto empty = xlsx_to_pdf(stored_zip({{"xl/workbook.xml", "<workbook/>"}}));
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_EQ(empty->page_count(), 1u);
  // Without a workbook part the worksheets come in byte order of their names.
  auto fallback = read_workbook(stored_zip({{"xl/worksheets/sheet2.xml", "<w/>"},
                                            {"xl/worksheets/sheet10.xml", "<w/>"},
                                            {"xl/worksheets/sheet1.xml", "<w/>"}}));
  ASSERT_TRUE(fallback);
  ASSERT_EQ(fallback->sheets.size(), 3u);
  EXPECT_EQ(fallback->sheets[0].name, "sheet1");
  EXPECT_EQ(fallback->sheets[1].name, "sheet10");
  EXPECT_EQ(fallback->sheets[2].name, "sheet2");
}

}  // namespace
}  // namespace parvela::engine::convert::xlsx_import
