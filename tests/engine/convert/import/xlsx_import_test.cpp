/*
 * Exercises the spreadsheet import from single helpers up to finished PDF pages. Number formats,
 * XML scanning, worksheet parsing and cell wrapping are tested on strings; the later tests pack
 * parts into an archive with stored_zip, then read it with read_workbook or convert it with
 * xlsx_to_pdf. Drawn results are checked in two ways: page_text shows which words arrived, and
 * content_of gives the raw drawing operators, whose coordinates show which grid lines were ruled.
 * Those checks depend on the exact number format and order of the operators.
 */
#include "engine/convert/import/xlsx_import.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/text/plain_text.h"

namespace parvela::engine::convert::xlsx_import {
namespace {

// A stored (uncompressed) ZIP archive of the given parts; `declared` gives
// the size the central directory claims for a part.
Bytes stored_zip(const std::vector<std::pair<std::string, std::string>>& parts,
                 const std::map<std::string, std::uint32_t>& declared = {}) {
  // Local headers and data go straight into `out`, while the directory records gather in `central`
  // and are appended once every part is written, as the format wants the directory last.
  Bytes out;
  // ZIP fields are little-endian: the low byte goes first, and put32 likewise writes its low half
  // first.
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
    // The inner call with Z_NULL yields zlib's starting value; the outer one runs over the data.
    // Both headers carry the same sum.
    const auto crc = static_cast<std::uint32_t>(
        crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Taken before the local header is written, since the directory record must point at the
    // header's first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto size = static_cast<std::uint32_t>(data.size());
    put32(out, 0x04034B50);
    // Version needed, flags, method, time and date. Method 0 means stored, which is why the two
    // sizes written below are equal.
    for (std::uint32_t v : {20u, 0u, 0u, 0u, 0u}) put16(out, v);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);
    put(out, name);
    put(out, data);
    put32(central, 0x02014B50);
    // As in the local header, but with the version that made the archive in front.
    for (std::uint32_t v : {20u, 20u, 0u, 0u, 0u, 0u}) put16(central, v);
    put32(central, crc);
    put32(central, size);
    // Only the uncompressed size in the directory can be falsified; the compressed size and the
    // local header keep the true length, so a test can claim a huge part without holding one.
    put32(central, declared.contains(name) ? declared.at(name) : size);
    put16(central, static_cast<std::uint32_t>(name.size()));
    // Extra length, comment length, disk number and internal attributes, followed by the 32-bit
    // external attributes.
    for (int i = 0; i < 4; ++i) put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    put(central, name);
  }
  // The directory's offset has to be read before `central` is appended, or it would point at the
  // end of the archive.
  const auto cd = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  // The count is written twice, for this disk and for the whole archive, which are the same in a
  // single-file archive.
  put16(out, static_cast<std::uint32_t>(parts.size()));
  put16(out, static_cast<std::uint32_t>(parts.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd);
  put16(out, 0);
  return out;
}

// Joins the decoded content streams of a page in order, since a page may split its content over
// several. A stream that cannot be decoded is left out, and a page index out of range throws.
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
  // Workbook codes by format id. In 165 the dollar is a quoted literal and a negative value puts
  // its sign before it: -5 gives -$5.00. Code 166 has a negative section with its own minus, yet
  // -1234 must show one minus and no colour name.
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
  // Dates are day counts whose fraction is the time: 45000.75 is three quarters through the day,
  // 18:00:00. Day 60 is the 29 February 1900 that spreadsheets count but the calendar lacks; it
  // shows as the 28th, like 59, and 61 is 1 March. With id 0, 1e300 is held at the largest signed
  // 64-bit integer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_cell_number(c.value, c.id, book), c.want);
  }
  // A workbook definition replaces the built-in code of its id.
  EXPECT_EQ(format_cell_number(45000.5, 14, {{14, "0.00"}}), "45000.50");
  // Both 0 and # after the point count as places, and the count stops at the semicolon that ends
  // the first section.
  EXPECT_EQ(decimal_places("#,##0.00#;x"), 3u);
}

TEST(XlsxScan, FindsElementsByTheirRules) {
  // The name must match whole: neither the enclosing "fonts" nor the prefixed "x:font" is taken
  // for a "font".
  auto found = find_elements("<fonts><font><b/></font><font><i val=\"1\"/></font></fonts><x:font/>", "font");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].inner, "<b/>");
  // A lookup also matches the end of a longer attribute name, so "Height" finds customHeight; the
  // next check shows that values in single quotes are not found.
  EXPECT_EQ(attribute_value("ht=\"30\" customHeight=\"1\"", "Height"), "1");
  EXPECT_EQ(attribute_value("r='1'", "r"), std::nullopt);
  // Unescaping is a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again into "<".
  EXPECT_EQ(xml_unescape("a&amp;lt;b &lt;&#39;"), "a&lt;b <'");
  // Character references, as openpyxl writes everything past ASCII; a
  // reference to no character stays as written.
  EXPECT_EQ(xml_unescape("&#922;&#x3B1; &amp;#65; &#xD800; &#0; &#;"), "\u039A\u03B1 &#65; &#xD800; &#0; &#;");
  // References are zero-based and take small letters, so c3 gives 2 and 2; digits without a column
  // letter give nothing.
  EXPECT_EQ(parse_cell_ref("c3"), (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
  EXPECT_EQ(parse_cell_ref("12"), std::nullopt);
  // An unterminated element ends the scan.
  EXPECT_EQ(find_elements("<row r=\"1\"><c>", "c").size(), 0u);
}

TEST(XlsxWorksheet, ReadsCellsAndKeepsItsLimits) {
  const SheetStyles styles;
  const std::vector<std::string> shared = {"Hello"};
  // Packs the awkward inputs into one sheet: a column range up to the 32-bit maximum, widths and
  // heights that are not finite, a merge written backwards, cells without a usable reference, and
  // a row and a column beyond the limits.
  const std::string xml =
      "<cols><col min=\"1\" max=\"4294967295\" width=\"inf\"/><col min=\"2\" max=\"2\" width=\"nan\"/></cols>"
      "<mergeCells><mergeCell ref=\"C3:A1\"/></mergeCells>"
      "<sheetData><row r=\"2\" ht=\"inf\"><c r=\"C2\" t=\"s\"><v>0</v></c><c><v>12</v></c>"
      "<c r=\"AO2\"><v>lost</v></c><c r=\"7\" t=\"b\"><v>0</v></c><c r=\"E2\" t=\"e\"><v>#DIV/0!</v></c>"
      "<c r=\"F2\"><v>inf</v></c></row>"
      "<row r=\"6000\"><c r=\"A6000\"><v>1</v></c></row></sheetData>";
  const ParsedSheet sheet = parse_worksheet("s", xml, shared, styles);
  // The huge column range is held to the column limit, so it cannot make the vector grow to four
  // billion entries; the infinite width falls back to the default.
  EXPECT_EQ(sheet.column_widths.size(), kMaxColumnIndex + 1);
  EXPECT_EQ(sheet.column_widths[0], kDefaultColumnWidth);
  // Rows are stored by position: row 2 is at index 1 with an empty row before it, and row 6000 is
  // dropped rather than padding the list.
  ASSERT_EQ(sheet.rows.size(), 2u);
  EXPECT_FALSE(sheet.row_heights[1].has_value());
  const SheetRow& row = sheet.rows[1];
  // The row ends at F, so AO2 is not stored. The cell without a reference follows C2 into column
  // D, and the one whose reference is just "7" lands in column A.
  ASSERT_EQ(row.size(), 6u);
  EXPECT_EQ(row[0].text, "FALSE");
  EXPECT_EQ(row[2].text, "Hello");
  EXPECT_EQ(row[3].text, "12");
  EXPECT_EQ(row[4].text, "#DIV/0!");
  // "inf" is kept as the text it was, not formatted as a number.
  EXPECT_EQ(row[5].text, "inf");
  EXPECT_TRUE(sheet.rows_cut);
  EXPECT_TRUE(sheet.columns_cut);
  ASSERT_EQ(sheet.merges.size(), 1u);
  // The corners of "C3:A1" are put in order, so the range runs from row 0 to column 2.
  EXPECT_EQ(sheet.merges[0].last_col, 2u);
  EXPECT_EQ(sheet.merges[0].first_row, 0u);
}

TEST(XlsxLayout, WrapsCellsAndCutsWithAnEllipsis) {
  auto two = wrap_cell_text("ab cd", 100, StandardFont::Helvetica);
  EXPECT_EQ(two.lines, std::vector<std::string>{"ab cd"});
  // Thirty letters with no space leave nowhere to wrap, so the word has to be broken between
  // characters, each piece still within 40.
  auto broken = wrap_cell_text(std::string(30, 'W'), 40, StandardFont::Helvetica);
  EXPECT_GT(broken.lines.size(), 1u);
  for (const std::string& line : broken.lines) EXPECT_LE(text_width(line, StandardFont::Helvetica), 40);
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "word" + std::to_string(i) + " ";
  auto cut = wrap_cell_text(twenty, 40, StandardFont::Helvetica);
  // An assertion that stops the test, because the checks below take the last line. That line must
  // fit the width with the ellipsis included, so text has to make room for it.
  ASSERT_EQ(cut.lines.size(), kMaxCellLines);
  EXPECT_TRUE(cut.cut);
  EXPECT_TRUE(cut.lines.back().ends_with("\u2026")) << cut.lines.back();
  EXPECT_LE(text_width(cut.lines.back(), StandardFont::Helvetica), 40);
}

// A two-sheet workbook around the given first sheet. It covers an escaped sheet name, a hidden
// sheet, and both forms of relationship target: relative to xl/ and absolute from the package
// root. It has no shared strings or styles, so callers use inline text.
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
  // Each sheet starts its own page, the one marked hidden and without cells included; its page
  // still carries the sheet's name.
  ASSERT_EQ(doc->page_count(), 2u);
  auto geometry = doc->page_geometry(1);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 792);
  EXPECT_EQ(geometry->height, 612);
  const std::string page = content_of(*doc, 0);
  // The used range is A to C and one row. Three equal columns share the 720 points between the
  // margins, 240 each, so the vertical rules stand at 36, 276, 516 and 756; empty B1 is ruled too.
  // The row is 16.8 points high.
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
  // Unlike the package above, this one has a workbook part, so having no sheets is accepted and
  // gives a single page.
  auto empty = xlsx_to_pdf(stored_zip({{"xl/workbook.xml", "<workbook/>"}}));
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_EQ(empty->page_count(), 1u);
  // Without a workbook part the worksheets come in byte order of their names.
  auto fallback = read_workbook(stored_zip({{"xl/worksheets/sheet2.xml", "<w/>"},
                                            {"xl/worksheets/sheet10.xml", "<w/>"},
                                            {"xl/worksheets/sheet1.xml", "<w/>"}}));
  ASSERT_TRUE(fallback);
  ASSERT_EQ(fallback->sheets.size(), 3u);
  // The sheet name is the file name without folder and extension. "sheet10" comes before "sheet2"
  // because the names are compared byte by byte, not by number.
  EXPECT_EQ(fallback->sheets[0].name, "sheet1");
  EXPECT_EQ(fallback->sheets[1].name, "sheet10");
  EXPECT_EQ(fallback->sheets[2].name, "sheet2");
}


// XML namespaces are identified by comparing these strings exactly; nothing is fetched from them.
constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRel = "http://schemas.openxmlformats.org/package/2006/relationships";

TEST(XlsxNamespaces, NamesAreReadByTheirNamespaceNotTheirPrefix) {
  // A std::string, because a string literal cannot be joined to a string_view with +.
  const std::string main(kMain);
  struct Case {
    std::string xml;
    std::string want;
  } cases[] = {
      // The worksheet namespace under a prefix loses it; relationship
      // attributes take "r:" whatever the writer called them.
      {"<x:sheet xmlns:x=\"" + main + "\" xmlns:q='" + std::string(kRel) + "' name=\"a>b\" q:id=\"rId1\"/>",
       "<sheet xmlns:x=\"" + main + "\" xmlns:q='" + std::string(kRel) + "' name=\"a>b\" r:id=\"rId1\"/>"},
      // A prefix bound again further in follows the inner declaration, and
      // goes back out of scope with its element.
      {"<x:row xmlns:x=\"" + main + "\"><x:c xmlns:x=\"urn:other\"><x:v>1</x:v></x:c><x:c/></x:row>",
       "<row xmlns:x=\"" + main + "\"><x:c xmlns:x=\"urn:other\"><x:v>1</x:v></x:c><c/></row>"},
      // Comments, CDATA and undeclared prefixes stay as written.
      {"<x:t xmlns:x=\"" + main + "\"><!-- <x:t> --><![CDATA[<x:t>]]><y:t/></x:t>",
       "<t xmlns:x=\"" + main + "\"><!-- <x:t> --><![CDATA[<x:t>]]><y:t/></t>"},
      // Nothing to rename: the part as it is.
      {"<worksheet xmlns=\"" + main + "\"><x:font/></worksheet>",
       "<worksheet xmlns=\"" + main + "\"><x:font/></worksheet>"},
  };
  // The declarations themselves stay in the output; only the names using them change. The first
  // case also has ">" inside an attribute value, which must not be taken for the end of the tag.
  for (const Case& c : cases) EXPECT_EQ(with_expected_prefixes(c.xml), c.want);

  // A whole workbook written with prefixes imports like one without.
  const std::string x = " xmlns:x=\"" + main + "\"";
  // Follows one value through every prefixed part: o:id rId7 leads by the relationships to s.xml,
  // where A1 is entry 0 of the shared strings, "Copper". B1 has style 1, the second xf, whose
  // format 164 turns 3750 into $3,750.00.
  auto book = read_workbook(stored_zip({
      {"xl/workbook.xml",
       "<x:workbook" + x + " xmlns:o=\"" + std::string(kRel) +
           "\"><x:sheets><x:sheet name=\"Stock\" sheetId=\"1\" o:id=\"rId7\"/></x:sheets></x:workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<p:Relationships xmlns:p=\"" + std::string(kPackageRel) +
           "\"><p:Relationship Id=\"rId7\" Target=\"worksheets/s.xml\"/></p:Relationships>"},
      {"xl/sharedStrings.xml", "<x:sst" + x + "><x:si><x:t>Copper</x:t></x:si></x:sst>"},
      {"xl/styles.xml",
       "<x:styleSheet" + x + "><x:numFmts><x:numFmt numFmtId=\"164\" formatCode=\"$#,##0.00\"/></x:numFmts>"
           "<x:cellXfs><x:xf numFmtId=\"0\"/><x:xf numFmtId=\"164\"/></x:cellXfs></x:styleSheet>"},
      {"xl/worksheets/s.xml",
       "<x:worksheet" + x + "><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c>"
           "<x:c r=\"B1\" s=\"1\"><x:v>3750</x:v></x:c></x:row></x:sheetData></x:worksheet>"},
  }));
  ASSERT_TRUE(book) << book.error().display();
  ASSERT_EQ(book->sheets.size(), 1u);
  EXPECT_EQ(book->sheets[0].name, "Stock");
  ASSERT_EQ(book->sheets[0].rows.size(), 1u);
  ASSERT_EQ(book->sheets[0].rows[0].size(), 2u);
  EXPECT_EQ(book->sheets[0].rows[0][0].text, "Copper");
  EXPECT_EQ(book->sheets[0].rows[0][1].text, "$3,750.00");
}

TEST(XlsxCellDisplay, CurrencyAndGroupingAsTheCodeLaysThemOut) {
  // In this table 2.675 is stored as a double slightly below that value, yet must round to 2.68 as
  // it reads in decimal. 999.995 carries into a new thousands group, so rounding has to come
  // before grouping. The negative section in parentheses still gives a leading minus, and 1e20
  // keeps all its digits although it exceeds a 64-bit integer.
  struct Case {
    double value;
    std::string code;
    std::string want;
  } cases[] = {
      {3750, "$#,##0.00", "$3,750.00"},
      {3750, "#,##0", "3,750"},
      {98000, "$#,##0", "$98,000"},
      {2.675, "$#,##0.00", "$2.68"},
      {999.995, "#,##0.00", "1,000.00"},
      {-1234.5, "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)", "-$1,234.50"},
      {18950.4, "\xC2\xA3#,##0.00", "\xC2\xA3" "18,950.40"},
      {1234.5, "[$\xE2\x82\xAC-407] #,##0.00", "\xE2\x82\xAC 1,234.50"},
      {1234.5, "#,##0.00 \"units\"", "1,234.50 units"},
      {1234567, "#,##0,", "1,234"},
      {12.5, "$0.0", "$12.5"},
      {0.0425, "0.0%", "4.3%"},
      {1e20, "#,##0", "100,000,000,000,000,000,000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Every code is entered under the same id, so only the code decides the result.
    EXPECT_EQ(format_cell_number(c.value, 164, {{164, c.code}}), c.want);
  }
}

// Parses with no shared strings, so cells must hold their text inline or as plain values.
ParsedSheet sheet_of(const std::string& xml, const SheetStyles& styles = {}) {
  return parse_worksheet("s", xml, {}, styles);
}

// The text goes into the XML unescaped, so callers must pass it ready for markup. `style` is an
// index into cellXfs; when empty, the attribute is left out.
std::string inline_cell(const std::string& ref, const std::string& text, const std::string& style = "") {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"" + (style.empty() ? "" : " s=\"" + style + "\"") + "><is><t>" + text +
         "</t></is></c>";
}

TEST(XlsxLayout, PrintsTheUsedRangeWithoutHiddenColumnsAndRows) {
  // A width set up to XFD, hidden columns and rows, and merges.
  const ParsedSheet sheet = sheet_of(
      "<cols><col min=\"1\" max=\"2\" width=\"12\"/><col min=\"3\" max=\"3\" width=\"9\" hidden=\"1\"/>"
      "<col min=\"5\" max=\"16384\" width=\"9.14\"/></cols><sheetData>"
      "<row r=\"1\">" + inline_cell("A1", "keep") + inline_cell("C1", "secret") + inline_cell("D1", "last") +
      "</row><row r=\"2\" hidden=\"1\">" + inline_cell("A2", "gone") + "</row>"
      "<row r=\"3\">" + inline_cell("B3", "shown") + "</row><row r=\"9\"><c r=\"A9\"/></row></sheetData>");
  EXPECT_EQ(sheet.column_widths.size(), kMaxColumnIndex + 1);
  // Usage is counted from cells with content: D1 makes four columns, hidden C among them, though
  // widths are set much further. The empty A9 does not stretch the rows, so B3 makes three.
  EXPECT_EQ(used_columns(sheet), 4u);
  EXPECT_EQ(used_rows(sheet), 3u);
  ParsedSheet merged = sheet;
  // The merge ends at row index 4 and column index 5, so it alone extends the used range to five
  // rows and six columns.
  merged.merges.push_back(MergeRange{0, 3, 4, 5});
  EXPECT_EQ(used_columns(merged), 6u);
  EXPECT_EQ(used_rows(merged), 5u);

  // Here the column is hidden with "true" where the sheet above used "1"; both spellings must
  // work.
  auto doc = xlsx_to_pdf(stored_zip(workbook_parts(
      "<cols><col min=\"1\" max=\"1\" width=\"10\"/><col min=\"2\" max=\"2\" width=\"10\" hidden=\"true\"/>"
      "<col min=\"3\" max=\"16384\" width=\"10\"/></cols><sheetData><row r=\"1\">" +
      inline_cell("A1", "left") + inline_cell("B1", "secret") + inline_cell("C1", "right") +
      "</row><row r=\"2\" hidden=\"1\">" + inline_cell("A2", "gone") + "</row></sheetData>")));
  ASSERT_TRUE(doc) << doc.error().display();
  const std::string page = content_of(*doc, 0);
  // Two printed columns of 360 points, one row.
  EXPECT_NE(page.find("36.00 552.60 m 36.00 535.80 l S\n396.00 552.60 m 396.00 535.80 l S\n"
                      "756.00 552.60 m 756.00 535.80 l S\n"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("535.80 m 756.00 535.80 l S\n36.00 535.80"), std::string::npos) << "a second row";
  auto text = page_text(*doc, 0);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("left"), std::string::npos);
  EXPECT_NE(text->find("right"), std::string::npos);
  // Hidden content must be missing from the text itself, not merely squeezed to no width.
  EXPECT_EQ(text->find("secret"), std::string::npos) << *text;
  EXPECT_EQ(text->find("gone"), std::string::npos) << *text;
}

TEST(XlsxLayout, OneLineTextRunsOnOverEmptyNeighboursAndWrapsOnlyWhenItMust) {
  // Ten columns of 72 points; style 1 wraps, style 2 aligns right.
  const std::string title = "Quarterly regional sales summary for the northern and western districts";
  const std::string remark = "Steady growth after a new depot opened in spring";
  // J1 makes the range ten columns wide, and 720 points over ten gives 72 each. Each row sets up
  // one case: overflow to the left, overflow to the right, a neighbour in the way, wrapping by
  // style, a word too wide, and a text slightly too long.
  const std::string sheet_xml =
      "<sheetData><row r=\"1\">" + inline_cell("F1", "Total for the year", "2") + inline_cell("J1", "end") +
      "</row><row r=\"2\">" + inline_cell("A2", title) + "</row>"
      "<row r=\"3\">" + inline_cell("A3", remark) + inline_cell("B3", "x") + "</row>"
      "<row r=\"4\">" + inline_cell("A4", remark, "1") + "</row>"
      "<row r=\"5\">" + inline_cell("A5", "x") + inline_cell("B5", "districts.example.org") + inline_cell("C5", "y") +
      "</row><row r=\"6\">" + inline_cell("A6", "Copper wire spools") + inline_cell("B6", "z") +
      "</row></sheetData>";
  // There is no workbook part, so the sheet is found by its file name.
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"xl/worksheets/sheet1.xml", sheet_xml},
      {"xl/styles.xml", "<styleSheet><cellXfs><xf/><xf><alignment wrapText=\"1\"/></xf>"
                        "<xf><alignment horizontal=\"right\"/></xf></cellXfs></styleSheet>"}};
  auto book = read_workbook(stored_zip(parts));
  ASSERT_TRUE(book);
  ASSERT_EQ(book->styles.cell_formats.size(), 3u);
  EXPECT_TRUE(book->styles.cell_formats[1].wrap);
  EXPECT_FALSE(book->styles.cell_formats[2].wrap);
  auto doc = xlsx_to_pdf(stored_zip(parts));
  ASSERT_TRUE(doc) << doc.error().display();
  auto text = page_text(*doc, 0);
  ASSERT_TRUE(text);
  const std::string page = content_of(*doc, 0);
  // Right-aligned text runs on to the left over the empty E1, whose edge
  // with F is not ruled; one line high.
  EXPECT_NE(text->find("Total for the year"), std::string::npos) << *text;
  // Column edges lie at 36 plus 72 per column: 324 is the left edge of E, 396 the one between E
  // and F, and 468 the right edge of F. Only the middle one is left out.
  EXPECT_EQ(page.find("396.00 552.60 m 396.00 535.80 l S"), std::string::npos) << page;
  EXPECT_NE(page.find("324.00 552.60 m 324.00 535.80 l S"), std::string::npos) << page;
  EXPECT_NE(page.find("468.00 552.60 m 468.00 535.80 l S"), std::string::npos) << page;
  // The title stands on one line over the empty cells after it.
  EXPECT_NE(text->find(title), std::string::npos) << *text;
  // 108 is the edge between A and B, and 535.80 to 519.00 is the second row, still one line high.
  EXPECT_EQ(page.find("108.00 535.80 m 108.00 519.00 l S"), std::string::npos) << page;
  // A text its neighbour stops that would shrink too far, and a cell that
  // says wrap, wrap inside their cell by words, never between letters.
  EXPECT_NE(page.find("108.00 519.00 m 108.00"), std::string::npos) << page;
  std::vector<std::string> got;
  std::string word;
  // The added line feed flushes the last word, which would otherwise be lost if the text ends
  // without a space.
  for (char c : *text + "\n") {
    if (c == ' ' || c == '\n') {
      if (!word.empty()) got.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The remark stands in A3 and A4, so each of its words must appear twice; one broken between
  // letters would lower its count. None of them occurs in the other cells.
  for (std::string_view w : {"Steady", "growth", "after", "depot", "opened", "spring"})
    EXPECT_EQ(std::count(got.begin(), got.end(), w), 2) << w << "\n" << *text;
  EXPECT_EQ(text->find(remark), std::string::npos) << "a remark kept on one line\n" << *text;
  // A text a little too long for the room it has shrinks to stay on one
  // line; a word too wide for its cell shrinks rather than break.
  EXPECT_NE(text->find("Copper wire spools"), std::string::npos) << *text;
  EXPECT_EQ(std::count(got.begin(), got.end(), "districts.example.org"), 1) << *text;
}

}  // namespace
}  // namespace parvela::engine::convert::xlsx_import
