#include "engine/convert/export/docx_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <regex>
#include <string>

#include "engine/convert/package/ooxml.h"
#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"

namespace parvela::engine::convert {
namespace {

TEST(DocxLayout, ListMarkers) {
  struct Case {
    const char* text;
    DocxListKind kind;
    const char* content;
    int number = 0;
  };
  const Case cases[] = {
      {"\xE2\x80\xA2 Bullet", DocxListKind::Bullet, "Bullet"},
      {"  - dash", DocxListKind::Bullet, "dash"},
      {"*\titem", DocxListKind::Bullet, "item"},
      {"\xC2\xB7\xC2\xA0middle dot", DocxListKind::Bullet, "middle dot"},
      {"1. one", DocxListKind::Numbered, "one", 1},
      {"12)   twelve", DocxListKind::Numbered, "twelve", 0},
      {"12. twelve", DocxListKind::Numbered, "twelve", 12},
      {"iv. four", DocxListKind::Numbered, "four", 0},
      {"A) first", DocxListKind::Numbered, "first", 0},
      {"1.5 litres", DocxListKind::None, ""},
      {"2024. A year", DocxListKind::None, ""},
      {"Hello. World", DocxListKind::None, ""},
      {"Dear. Sir", DocxListKind::None, ""},
      {"-dash", DocxListKind::None, ""},
      {"1.", DocxListKind::None, ""},
      {"", DocxListKind::None, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const docx::ListMarker m = docx::detect_list_marker(c.text);
    EXPECT_EQ(m.kind, c.kind);
    if (c.kind != DocxListKind::None) {
      EXPECT_EQ(std::string(c.text).substr(m.content_offset), c.content);
      EXPECT_EQ(m.number, c.number);
    }
  }
}

// ---- The package ----

// The <w:p> element of `body` that holds `text`; empty when none does.
std::string paragraph_with(const std::string& body, std::string_view text) {
  const std::size_t at = body.find(text);
  if (at == std::string::npos) return std::string();
  const std::size_t start = body.rfind("<w:p>", at);
  return body.substr(start, body.find("</w:p>", at) - start);
}

std::string entry(const Bytes& package, std::string_view name) {
  auto archive = ZipArchive::open(package);
  EXPECT_TRUE(archive);
  if (!archive) return {};
  auto data = archive->read_file(name);
  EXPECT_TRUE(data) << name;
  return data ? std::string(data->begin(), data->end()) : std::string();
}

std::vector<std::string> entry_names(const Bytes& package) {
  std::vector<std::string> names;
  auto archive = ZipArchive::open(package);
  if (archive) {
    for (const ZipEntry& e : archive->entries()) names.push_back(e.name);
  }
  return names;
}

DocxRun docx_run(std::string text, std::optional<std::string> uri = std::nullopt) {
  DocxRun r;
  r.text = std::move(text);
  r.font_family = "Arial";
  r.uri = std::move(uri);
  r.font_size = 10.7;
  return r;
}

TEST(DocxPackage, PartsSectionsAndImagePages) {
  std::vector<DocxPage> pages;
  DocxParagraph p;
  p.runs = {docx_run("<a & \"b\"> \f\xEF\xBF\xBF")};
  p.runs[0].color = {255, 0, 10};
  DocxFlowPage first;
  first.blocks = {p};
  pages.push_back(std::move(first));
  pages.push_back(DocxImagePage{Bytes{0x89, 'P', 'N', 'G'}, 612, 792});
  pages.push_back(DocxFlowPage{});
  const Bytes package = write_docx_package(pages, {{612, 792}, {612, 792}, {792, 612}}, true).value();

  EXPECT_EQ(entry_names(package),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/media/page1.png",
                                      "word/_rels/document.xml.rels", "word/styles.xml", "word/settings.xml",
                                      "word/numbering.xml", "word/document.xml"}));
  EXPECT_NE(entry(package, "[Content_Types].xml").find(R"(<Default Extension="png" ContentType="image/png"/>)"),
            std::string::npos);
  EXPECT_EQ(entry(package, "word/media/page1.png"), "\x89PNG");
  const std::string rels = entry(package, "word/_rels/document.xml.rels");
  EXPECT_NE(rels.find(R"(Id="rIdImg1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/page1.png")"),
            std::string::npos);
  const std::string doc = entry(package, "word/document.xml");
  EXPECT_NE(doc.find(R"(<w:t xml:space="preserve">&lt;a &amp; &quot;b&quot;&gt;  </w:t>)"), std::string::npos);
  EXPECT_NE(doc.find(R"(<w:rPr><w:sz w:val="21"/><w:szCs w:val="21"/><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/><w:color w:val="FF000A"/></w:rPr>)"),
            std::string::npos);
  // 612 x 792 fitted inside one-inch margins.
  EXPECT_NE(doc.find(R"(<wp:extent cx="5943599" cy="7691717"/>)"), std::string::npos);
  EXPECT_NE(doc.find(R"(<wp:docPr id="2" name="Page 2"/>)"), std::string::npos);
  // Two section breaks in paragraphs, the last page's section at the end.
  const std::regex sections(R"re(<w:pgSz w:w="(\d+)" w:h="(\d+)"( w:orient="landscape")?/>)re");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), sections); it != std::sregex_iterator(); ++it) {
    found.push_back(it->str());
  }
  EXPECT_EQ(found, (std::vector<std::string>{R"(<w:pgSz w:w="12240" w:h="15840"/>)",
                                             R"(<w:pgSz w:w="12240" w:h="15840"/>)",
                                             R"(<w:pgSz w:w="15840" w:h="12240" w:orient="landscape"/>)"}));
  EXPECT_TRUE(doc.ends_with("      </w:sectPr>\n  </w:body>\n</w:document>"));

  const Bytes text_only = write_docx_package({DocxFlowPage{}}, {{612, 792}}, true).value();
  EXPECT_EQ(entry(text_only, "[Content_Types].xml").find("png"), std::string::npos);
  EXPECT_EQ(entry_names(text_only).size(), 7u);
}

TEST(DocxPackage, HyperlinksHeadingsAndTextBoxes) {
  DocxParagraph links;
  for (int i = 1; i <= 11; ++i) links.runs.push_back(docx_run("l", "https://t.example/" + std::to_string(i)));
  links.runs.push_back(docx_run("again", "https://t.example/1"));
  DocxParagraph heading;
  heading.heading = 1;
  heading.runs = {docx_run("H")};
  heading.runs[0].bold = heading.runs[0].italic = true;
  DocxTable table;
  table.column_widths_twips = {400};
  table.rows = {{{docx_run("cell", "https://only-in-a-cell.example")}}};
  DocxTextBox turned{{docx_run("box")}, 10, 20, 30, 40, -90};
  DocxTextBox straight{{docx_run("box")}, 1, 2, 3, 4, 0.4};
  DocxFlowPage flow;
  flow.blocks = {links, heading, table};
  const Bytes package =
      write_docx_package({flow, DocxPositionedPage{{turned, straight}}}, {{612, 792}, {612, 792}}, true).value();

  const std::string rels = entry(package, "word/_rels/document.xml.rels");
  std::vector<std::string> ids;
  const std::regex link_id(R"re(Id="(rIdLink\d+)")re");
  for (auto it = std::sregex_iterator(rels.begin(), rels.end(), link_id); it != std::sregex_iterator(); ++it) {
    ids.push_back((*it)[1]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"rIdLink1", "rIdLink10", "rIdLink11", "rIdLink2", "rIdLink3", "rIdLink4",
                                           "rIdLink5", "rIdLink6", "rIdLink7", "rIdLink8", "rIdLink9"}));
  EXPECT_EQ(rels.find("only-in-a-cell"), std::string::npos);

  const std::string doc = entry(package, "word/document.xml");
  EXPECT_NE(doc.find(R"(<w:hyperlink r:id="rIdLink1" w:history="1">)"), std::string::npos);
  EXPECT_NE(doc.find(R"(<w:rPr><w:i/><w:iCs/><w:sz w:val="21"/>)"), std::string::npos);  // bold dropped
  EXPECT_NE(doc.find(R"(style="position:absolute;margin-left:10.00pt;margin-top:20.00pt;width:30.00pt;height:40.00pt;z-index:1;rotation:-90.0;mso-position-horizontal-relative:page;mso-position-vertical-relative:page;mso-wrap-style:none")"),
            std::string::npos);
  EXPECT_NE(doc.find(R"(id="_x0000_s1025" style="position:absolute;margin-left:1.00pt;margin-top:2.00pt;width:3.00pt;height:4.00pt;z-index:2;mso-position)"),
            std::string::npos);
}

TEST(DocxPackage, LengthsSaturateAndNanIsZero) {
  EXPECT_EQ(points_to_twips(10.99), 219);
  EXPECT_EQ(points_to_twips(-0.06), -1);
  EXPECT_EQ(points_to_twips(std::nan("")), 0);
  EXPECT_EQ(points_to_twips(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(points_to_emu(-1e300), std::numeric_limits<std::int64_t>::min());
}

// ---- Whole documents ----

Document pdf_of(const std::vector<std::string>& contents) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  b.add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) +
               " /Resources << /Font << /F1 3 0 R >> >> /MediaBox [0 0 612 792] >>");
  b.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < contents.size(); ++i) {
    b.add(10 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(11 + 2 * i) + " 0 R >>");
    b.add_stream(11 + 2 * i, "", contents[i]);
  }
  b.finish_table("/Root 1 0 R");
  return test::open_document(b.text());
}

TEST(DocxExport, HowEachPageIsCarriedOver) {
  const Document doc = pdf_of({
      "BT /F1 12 Tf 72 700 Td (ab) Tj ET",                                          // 2 characters: picture
      "BT /F1 12 Tf 72 700 Td (abcde) Tj ET",                                       // 5: text
      "BT /F1 12 Tf 100 700 Td (Same words) Tj ET BT /F1 12 Tf 100.5 700 Td (Same words) Tj ET",  // twice: once
      "BT /F1 12 Tf 0 1 -1 0 300 200 Tm (Upward) Tj ET",                             // turned 90 degrees
      "BT /F1 12 Tf -1 0 0 -1 300 200 Tm (Upside down) Tj ET",                       // 180: a box too
      "0 0 1 rg 72 72 200 200 re f",                                                 // no text
  });
  auto bytes = pdf_to_docx(doc, DocxExportOptions{});
  ASSERT_TRUE(bytes) << bytes.error().display();
  const std::string body = entry(*bytes, "word/document.xml");
  const std::vector<std::string> names = entry_names(*bytes);
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("word/media/"); }),
            2);
  EXPECT_NE(body.find(R"(name="Page 1")"), std::string::npos);
  EXPECT_NE(body.find(R"(name="Page 6")"), std::string::npos);
  EXPECT_NE(body.find(">abcde</w:t>"), std::string::npos);
  EXPECT_NE(body.find(">Same words</w:t>"), std::string::npos);
  EXPECT_EQ(body.find(">Same words</w:t>", body.find(">Same words</w:t>") + 1), std::string::npos);
  EXPECT_NE(body.find(">Upside down</w:t>"), std::string::npos);
  // The turned word is a box turned by -90 degrees whose centre sits on
  // the word: from its start (300, 200), half the box width (the word's
  // 41.34 points widened to 61.61) up the baseline and 0.325 sizes to its
  // left.
  const std::string turned =
      R"(id="_x0000_s1024" style="position:absolute;margin-left:265.30pt;margin-top:553.10pt;width:61.61pt;height:16.20pt;z-index:1;rotation:-90.0;)";
  EXPECT_NE(body.find(turned), std::string::npos) << body;
}

TEST(DocxExport, FlowingParagraphsHeadingsListsMarginsTablesAndPictures) {
  const std::string text_page =
      "BT /F1 24 Tf 72 740 Td (Annual title) Tj ET\n"
      "BT /F1 10 Tf 72 700 Td (The first line of a paragraph that runs) Tj ET\n"
      "BT /F1 10 Tf 72 688 Td (on over a second line to its end.) Tj ET\n"
      "BT /F1 10 Tf 72 664 Td (- A bullet item of the list) Tj ET\n"
      // Two pieces on one baseline, far enough apart to read as two blocks.
      "BT /F1 10 Tf 72 640 Td (Label) Tj ET BT /F1 10 Tf 125 640 Td (value) Tj ET\n"
      // A picture beside the text.
      "q 100 0 0 50 300 400 cm BI /W 2 /H 1 /CS /RGB /BPC 8 /F /AHx ID ff000000ff00> EI Q\n";
  // A ruled 3 x 3 grid, text above and below it and a rule far below that
  // belongs to no table.
  std::string grid = "BT /F1 12 Tf 72 720 Td (Text above the grid) Tj ET\n1 w\n";
  const int xs[] = {72, 200, 380, 540}, ys[] = {400, 430, 460, 490};
  for (int x : xs) grid += std::to_string(x) + " 400 m " + std::to_string(x) + " 490 l S\n";
  for (int y : ys) grid += "72 " + std::to_string(y) + " m 540 " + std::to_string(y) + " l S\n";
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      grid += "BT /F1 10 Tf " + std::to_string(xs[c] + 6) + " " + std::to_string(ys[2 - r] + 10) + " Td (cell " +
              std::string(1, static_cast<char>('A' + r)) + std::to_string(c + 1) + ") Tj ET\n";
    }
  }
  grid += "72 100 m 540 100 l S\nBT /F1 12 Tf 72 80 Td (Text below the rule) Tj ET\n";
  const Document doc = pdf_of({text_page, grid});
  auto bytes = pdf_to_docx(doc, DocxExportOptions{});
  ASSERT_TRUE(bytes) << bytes.error().display();
  const std::string body = entry(*bytes, "word/document.xml");
  const auto paragraph_of = [&](std::string_view text) { return paragraph_with(body, text); };
  EXPECT_NE(paragraph_of("Annual title").find(R"(<w:pStyle w:val="Heading1"/>)"), std::string::npos);
  // Two lines, one paragraph, their baselines 12 points apart (a little
  // less, so that wider fonts still fit).
  const std::string two_lines = paragraph_of("The first line of a paragraph that runs on over a second line to its end.");
  EXPECT_NE(two_lines.find(R"(w:line="232" w:lineRule="exact")"), std::string::npos) << two_lines;
  EXPECT_NE(paragraph_of("A bullet item of the list").find(R"(<w:numId w:val="1"/>)"), std::string::npos);
  // Side by side on the page, side by side in one paragraph.
  EXPECT_NE(body.find(">Label value</w:t>"), std::string::npos);
  // Margins around the text: 2 points inside the title's top and the
  // text's left edge; on the second page the table's rules reach furthest.
  EXPECT_NE(body.find(R"(<w:pgMar w:top="615" w:right=")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"(w:left="1400" w:header="615")"), std::string::npos);
  EXPECT_NE(body.find(R"(w:right="1400" w:bottom="1500" w:left="1400")"), std::string::npos);
  // The picture, anchored where the page draws it.
  EXPECT_NE(body.find("<wp:posOffset>3810000</wp:posOffset>"), std::string::npos);
  EXPECT_NE(body.find("<wp:posOffset>4343400</wp:posOffset>"), std::string::npos);
  EXPECT_NE(body.find(R"(<wp:extent cx="1270000" cy="635000"/>)"), std::string::npos);
  const std::vector<std::string> names = entry_names(*bytes);
  EXPECT_NE(std::find(names.begin(), names.end(), "word/media/page0_0.png"), names.end());

  // One table of the grid's cells only; the texts around stay paragraphs.
  const std::size_t table = body.find("<w:tbl>");
  ASSERT_NE(table, std::string::npos);
  EXPECT_EQ(body.find("<w:tbl>", table + 1), std::string::npos);
  const std::string cells = body.substr(table, body.find("</w:tbl>") - table);
  for (const char* cell : {"cell A1", "cell B2", "cell C3"}) EXPECT_NE(cells.find(cell), std::string::npos) << cell;
  EXPECT_EQ(cells.find("Text"), std::string::npos);
  EXPECT_LT(body.find("Text above the grid"), table);
  EXPECT_GT(body.find("Text below the rule"), table);
}

// Word shows a list item's number by counting: only items that count as
// the page does become list items, each list starting again at 1.
TEST(DocxExport, NumberedItemsBecomeListsOnlyWhereTheCountMatchesThePage) {
  std::string page;
  const char* lines[] = {"1. Alpha item", "4. Delta item", "2. Beta item", "15. Fifteenth question",
                         "1. Again from one", "2. And two", "b) A lettered item"};
  int y = 720;
  for (const char* line : lines) {
    page += "BT /F1 10 Tf 72 " + std::to_string(y) + " Td (" + line + ") Tj ET\n";
    y -= 30;
  }
  auto bytes = pdf_to_docx(pdf_of({page}), DocxExportOptions{});
  ASSERT_TRUE(bytes) << bytes.error().display();
  const std::string body = entry(*bytes, "word/document.xml");
  const auto paragraph_of = [&](std::string_view text) { return paragraph_with(body, text); };
  const auto num_id = [&](std::string_view text) {
    static const std::regex id(R"re(<w:numId w:val="(\d+)"/>)re");
    std::smatch m;
    const std::string p = paragraph_of(text);
    return std::regex_search(p, m, id) ? m[1].str() : std::string("none");
  };
  EXPECT_EQ(num_id(">Alpha item<"), "2");
  EXPECT_EQ(num_id(">Beta item<"), "2");
  EXPECT_EQ(num_id(">Again from one<"), "3");
  EXPECT_EQ(num_id(">And two<"), "3");
  // Out of the count, or a label a decimal list cannot show: text as given.
  EXPECT_EQ(num_id(">4. Delta item<"), "none");
  EXPECT_EQ(num_id(">15. Fifteenth question<"), "none");
  EXPECT_EQ(num_id(">b) A lettered item<"), "none");
  const std::string numbering = entry(*bytes, "word/numbering.xml");
  EXPECT_NE(numbering.find(R"(<w:num w:numId="3">)"), std::string::npos);
  EXPECT_EQ(numbering.find(R"(<w:num w:numId="4">)"), std::string::npos);
  EXPECT_NE(numbering.find(R"(<w:startOverride w:val="1"/>)"), std::string::npos);
}

TEST(DocxExport, PageSizesFromTheTreeAndPicturesAsRendered) {
  // A page two levels below the media box it inherits, one with its box
  // corners given the wrong way round, and a turned page without text.
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 6 0 R] /Count 3 /MediaBox [0 0 792 612] >>");
  b.add(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 >>");
  b.add(4, "<< /Type /Page /Parent 3 0 R /Contents 7 0 R /Resources << /Font << /F1 8 0 R >> >> >>");
  b.add(5, "<< /Type /Page /Parent 2 0 R /MediaBox [612 792 0 0] /Contents 7 0 R "
           "/Resources << /Font << /F1 8 0 R >> >> >>");
  b.add(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>");
  b.add_stream(7, "", "BT /F1 12 Tf 72 500 Td (Some words here) Tj ET");
  b.add(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.finish_table("/Root 1 0 R");
  auto doc = Document::open(ByteSpan(reinterpret_cast<const std::uint8_t*>(b.text().data()), b.text().size()));
  ASSERT_TRUE(doc);
  auto bytes = pdf_to_docx(*doc, DocxExportOptions{});
  ASSERT_TRUE(bytes) << bytes.error().display();
  const std::string body = entry(*bytes, "word/document.xml");
  EXPECT_NE(body.find(R"(<w:pgSz w:w="15840" w:h="12240" w:orient="landscape"/>)"), std::string::npos);
  EXPECT_NE(body.find(R"(<w:pgSz w:w="12240" w:h="15840"/>)"), std::string::npos);
  EXPECT_EQ(body.find(R"(w:w="-)"), std::string::npos);
  // The turned page's picture is landscape, fitted like a landscape page.
  EXPECT_NE(body.find(R"(<wp:extent cx="7691717" cy="5943599"/>)"), std::string::npos);
}

// A title across the page, two columns of 9-point lines 11 points apart
// (a word broken at a line's end in the left one), a drawing with a label
// in the right one, a shaded panel with text in the left one and a page
// number below both.
std::string two_column_page() {
  std::string page = "BT /F1 14 Tf 200 740 Td (A Title Across Both Columns) Tj ET\n";
  const auto line = [&](double x, double y, const std::string& text) {
    page += "BT /F1 9 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
  };
  for (int i = 0; i < 8; ++i) {
    const double y = 700 - 11 * i;
    line(72, y, i == 3   ? "alpha bravo charlie delta echo foxtrot golf com-"
                : i == 4 ? "pile bravo charlie delta echo foxtrot golf hotel"
                         : "alpha bravo charlie delta echo foxtrot golf hotel");
    line(320, y, "right column words kilo lima mike november oscar papa");
  }
  page += "1 w 330 400 190 100 re S 340 410 m 500 490 l S 340 490 m 500 410 l S\n";
  line(400, 450, "Label");
  // A shaded panel in the left column with a little text on it.
  page += "0.9 g 72 400 180 100 re f 0 g\n";
  line(80, 470, "Panel text one");
  line(80, 459, "Panel text two");
  line(286, 40, "7");
  return page;
}

TEST(DocxExport, APageOfTwoColumnsIsSetAsItsColumns) {
  auto bytes = pdf_to_docx(pdf_of({two_column_page()}), DocxExportOptions{});
  ASSERT_TRUE(bytes) << bytes.error().display();
  const std::string body = entry(*bytes, "word/document.xml");
  // The title's section (its properties close its paragraph), then one of
  // two columns that goes on on its page, the left column's text before
  // the break, the right one's after it.
  const std::size_t title = body.find("A Title Across Both Columns");
  const std::size_t cols = body.find(R"(<w:cols w:num="2")");
  const std::size_t brk = body.find(R"(<w:br w:type="column"/>)");
  ASSERT_NE(cols, std::string::npos) << body;
  EXPECT_EQ(body.find(R"(<w:br w:type="column"/>)", brk + 1), std::string::npos);
  EXPECT_LT(body.find("<w:sectPr>"), title);
  EXPECT_LT(title, body.find("alpha bravo"));
  EXPECT_LT(body.find("alpha bravo"), brk);
  EXPECT_LT(brk, body.find("right column words"));
  EXPECT_NE(body.find(R"(<w:type w:val="continuous"/>)"), std::string::npos);
  // The right column starts where its text does, the gutter's width
  // (61 points) from the left one.
  EXPECT_NE(body.find(R"(<w:col w:w="3781" w:space="1218"/>)"), std::string::npos);
  EXPECT_EQ(paragraph_with(body, "right column words").find("w:ind"), std::string::npos);
  // The page's own 11 points between lines, not narrowed; the broken word
  // whole.
  const std::string left = paragraph_with(body, "alpha bravo");
  EXPECT_NE(left.find(R"(w:line="220" w:lineRule="exact")"), std::string::npos) << left;
  EXPECT_NE(body.find("golf compile bravo"), std::string::npos);
  EXPECT_EQ(body.find("com-"), std::string::npos);
  // The drawing as a picture in the right column, its label in it alone;
  // the panel's text stays text; the page number in a box where the page
  // has it.
  const std::vector<std::string> names = entry_names(*bytes);
  EXPECT_NE(std::find(names.begin(), names.end(), "word/media/figure0_0.png"), names.end());
  EXPECT_GT(body.find(R"(name="Figure )"), brk);
  EXPECT_EQ(body.find("Label"), std::string::npos);
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.find("figure") != n.npos; }),
            1);
  EXPECT_NE(body.find("Panel text one Panel text two"), std::string::npos);
  const std::size_t number = body.find(">7</w:t>");
  EXPECT_LT(body.find("<v:shape"), number);
  EXPECT_GT(body.find("</v:shape>"), number);
}

// A table without rules across a page of columns, its middle column over
// the gutter: stacked cell under cell it would take the room of all its
// cells.
TEST(DocxExport, ATableAcrossAPageOfColumnsIsSetInRowsAtTabStops) {
  std::string page;
  const auto line = [&](double x, double y, const std::string& text) {
    page += "BT /F1 9 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
  };
  for (int i = 0; i < 8; ++i) {
    line(72, 700 - 11 * i, "alpha bravo charlie delta echo foxtrot golf hotel");
    line(320, 700 - 11 * i, "right column words kilo lima mike november oscar papa");
  }
  const char* rows[][3] = {{"Name", "Count", "Ratio"}, {"first", "12", "0.5"}, {"second", "7", "1.25"}};
  for (int r = 0; r < 3; ++r) {
    line(72, 500 - 11 * r, rows[r][0]);
    line(283, 500 - 11 * r, rows[r][1]);
    line(400, 500 - 11 * r, rows[r][2]);
  }
  auto bytes = pdf_to_docx(pdf_of({page}), DocxExportOptions{});
  ASSERT_TRUE(bytes) << bytes.error().display();
  const std::string body = entry(*bytes, "word/document.xml");
  ASSERT_NE(body.find(R"(<w:cols w:num="2")"), std::string::npos);
  // One paragraph a row, after both columns, in a section across the page;
  // the cells at stops 211 and 328 points from the text's left edge.
  const std::string row = paragraph_with(body, ">first<");
  EXPECT_NE(row.find(R"(<w:tabs><w:tab w:val="left" w:pos="4220"/><w:tab w:val="left" w:pos="6560"/></w:tabs>)"),
            std::string::npos)
      << row;
  EXPECT_NE(row.find(">12<"), std::string::npos);
  EXPECT_NE(row.find(">0.5<"), std::string::npos);
  EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 0);
  EXPECT_EQ(row.find("<w:tab/>", row.find("<w:tab/>") + 1) != std::string::npos, true);
  EXPECT_EQ(paragraph_with(body, ">Name<").find(">first<"), std::string::npos);
  EXPECT_GT(body.find(">Name<"), body.find("right column words"));
  EXPECT_GT(body.rfind(R"(<w:type w:val="continuous"/>)"), body.find(">Name<"));
}

TEST(DocxExport, APageWhoseTextCannotBeReadFailsTheExport) {
  Document doc = pdf_of({"BT /F1 12 Tf 72 700 Td (Fine text) Tj ET"});
  doc.trailer.set("Encrypt", Object::reference({40, 0}));
  auto bytes = pdf_to_docx(doc, DocxExportOptions{});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, PdfErrorKind::NotDecrypted);
}

}  // namespace
}  // namespace parvela::engine::convert
