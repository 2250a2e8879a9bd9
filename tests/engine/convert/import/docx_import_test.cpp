/*
 * Checks the Word import from the inside out: entity and attribute helpers, then the XML reader
 * that turns a document into a flat list of paragraphs and tables, then list numbering and styles,
 * and last the layout of such blocks into PDF pages. The XML is written inline and often malformed
 * on purpose, because the reader is expected to keep what it can. Styles must be read before the
 * document, which takes them as an argument, while list labels depend on counters carried from one
 * paragraph to the next. Layout results are checked through the text and content streams of the
 * finished pages.
 */
#include "engine/convert/import/docx_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/text/plain_text.h"

namespace parvela::engine::convert::docx_import {
namespace {

// The reference points into blocks, so the vector must outlive it. An index past the end or a
// table at that place throws, which the test framework reports as a failure.
const DocxParagraph& paragraph_at(const std::vector<DocxBlock>& blocks, std::size_t i) {
  return std::get<DocxParagraph>(blocks.at(i));
}

std::string text_of(const DocxParagraph& p) {
  std::string out;
  for (const DocxRun& r : p.runs) out += r.text;
  return out;
}

TEST(DocxTokens, DecodeEntitiesAndAttributesByTheirRules) {
  // Decoding runs once over the text: "&amp;lt;" becomes "&lt;" and not "<". What cannot be
  // decoded stays as it stands: the unknown name nbsp, a bare ampersand, and D800, a surrogate
  // that is no character by itself.
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"&amp;lt;", "&lt;"}, {"&#65;&#x42;&#X43;", "ABC"}, {"&nbsp; & x", "&nbsp; & x"},
      {"&#xD800;", "&#xD800;"}, {"a&quot;b&apos;", "a\"b'"}, {"&#+65;", "A"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_entities(c.in), c.want) << c.in;
  EXPECT_EQ(attribute_value("w:val = 'x' w:left=\"3\"", "w:val"), "x");
  // The name must match as a whole: neither the longer w:vals nor the w:val at the end of xw:val
  // counts.
  EXPECT_EQ(attribute_value("w:vals=\"1\" xw:val=\"2\"", "w:val"), std::nullopt);
  // A value whose quote is never closed is treated as missing and not read to the end of the text.
  EXPECT_EQ(attribute_value("w:val=\"open", "w:val"), std::nullopt);
  EXPECT_EQ(local_name("w:p"), "p");
  EXPECT_EQ(local_name("p"), "p");
}

TEST(DocxReading, ReadsRunsPropertiesListsAndTables) {
  const std::string xml =
      "<?xml version=\"1.0\"?><!-- <w:p><w:r><w:t>hidden</w:t></w:r></w:p> -->"
      "<w:body><w:p><w:pPr><w:pStyle w:val=\"Heading 3\"/><w:jc w:val=\"end\"/><w:ind w:left=\"720\"/>"
      "<w:numPr><w:numId w:val=\"4\"/></w:numPr><w:b/></w:pPr>"
      "<w:r><w:rPr><w:b w:val=\"off\"/><w:i/><w:sz w:val=\"21\"/><w:color w:val=\"ff8000\"/></w:rPr>"
      "<w:t xml:space=\"preserve\"> a  b </w:t><w:tab/><w:br/></w:r><w:r><w:drawing/></w:r></w:p>"
      "<x:p><x:pPr><x:pStyle x:val=\"Title\"/></x:pPr></x:p><p/>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>c1</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>A</w:t></w:r></w:p>"
      "</w:tc><w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p><w:p><w:r><w:t>y</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "</w:tc></w:tr><w:tr><w:tc></w:tbl>"
      "<w:p><w:r><w:t>cut</w:t></w:r></w:p><w:p><w:r><w:t";
  const auto blocks = read_document(xml);
  // The five are the heading, the x:p paragraph, the empty p, the table and "cut". The
  // commented-out paragraph and the last one, broken off inside a tag, give no block.
  ASSERT_EQ(blocks.size(), 5u);
  const DocxParagraph& first = paragraph_at(blocks, 0);
  EXPECT_EQ(first.heading, 3);
  EXPECT_EQ(first.align, ParagraphAlign::Right);
  // Indents come in twentieths of a point: 720 / 20 = 36.
  EXPECT_EQ(first.left_indent, 36);
  EXPECT_EQ(first.num_id, 4u);
  EXPECT_FALSE(first.list_level.has_value());
  // The second run holds a drawing without a picture, so it leaves no run behind.
  ASSERT_EQ(first.runs.size(), 1u);
  const DocxRun& run = first.runs[0];
  // Blanks inside w:t are kept, the tab becomes four blanks and the break a newline, so five
  // blanks stand between b and the line end.
  EXPECT_EQ(run.text, " a  b     \n");
  EXPECT_FALSE(run.bold);
  EXPECT_TRUE(run.italic);
  // Sizes come in half points, so 21 is 10.5.
  EXPECT_EQ(run.size, 10.5);
  ASSERT_TRUE(run.color);
  EXPECT_DOUBLE_EQ(run.color->green, 128.0 / 255.0);
  // Another prefix than w: finds the element but not the attribute.
  EXPECT_FALSE(paragraph_at(blocks, 1).heading.has_value());
  EXPECT_TRUE(paragraph_at(blocks, 2).runs.empty());
  const auto& table = std::get<DocxTable>(blocks.at(3));
  // The second row is cut off by the end of the table before it or its cell is closed, so it is
  // dropped.
  ASSERT_EQ(table.rows.size(), 1u);
  ASSERT_EQ(table.rows[0][0].size(), 2u);
  // A table inside a cell is flattened into one more paragraph of that cell: its cells are joined
  // by " | ", and the paragraphs within a cell by a blank.
  EXPECT_EQ(text_of(table.rows[0][0][1]), "A | x y");
  EXPECT_EQ(text_of(paragraph_at(blocks, 4)), "cut");
}

TEST(DocxReading, KeepsTheParagraphAroundATextBox) {
  const std::string xml =
      "<w:p><w:r><w:t>before</w:t></w:r><w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p>"
      "</w:txbxContent></w:drawing><w:t>same run</w:t></w:r><w:r><w:t>after</w:t></w:r></w:p>";
  const auto blocks = read_document(xml);
  ASSERT_EQ(blocks.size(), 2u);
  // The boxed paragraph closes first and so comes first. The paragraph around it must then resume
  // with its earlier text, including the rest of the run that holds the box.
  EXPECT_EQ(text_of(paragraph_at(blocks, 0)), "boxed");
  EXPECT_EQ(text_of(paragraph_at(blocks, 1)), "beforesame runafter");
}

// Of an mc:AlternateContent the Choice is read, the Fallback (the same
// text box for older readers) is not.
TEST(DocxReading, ReadsAlternateContentOnce) {
  const std::string xml =
      "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><w:txbxContent><w:p><w:r>"
      "<w:t>boxed</w:t></w:r></w:p></w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox>"
      "<w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p></w:txbxContent></v:textbox></w:pict></mc:Fallback>"
      "</mc:AlternateContent></w:r><w:r><w:t>after</w:t></w:r></w:p>";
  const auto blocks = read_document(xml);
  // Reading the Fallback too would give a third block with "boxed" a second time.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(text_of(paragraph_at(blocks, 0)), "boxed");
  EXPECT_EQ(text_of(paragraph_at(blocks, 1)), "after");
}

// A break inside a table cell starts a new line of the cell.
TEST(DocxLayout, CellBreaksStartLines) {
  const std::string xml =
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>alpha</w:t><w:br/><w:t>beta</w:t><w:br/><w:t>gamma</w:t></w:r></w:p>"
      "</w:tc><w:tc><w:p><w:r><w:t>right</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
  auto doc = layout_document(read_document(xml), DocxNumbering{});
  ASSERT_TRUE(doc) << doc.error().display();
  const auto text = page_text(*doc, 0);
  ASSERT_TRUE(text);
  // Words on one line would be read back with a blank between them, so the missing "alpha beta"
  // shows that the break was laid out as a new line.
  EXPECT_EQ(text->find("alpha beta"), std::string::npos) << *text;
  EXPECT_LT(text->find("alpha"), text->find("beta")) << *text;
  EXPECT_LT(text->find("beta"), text->find("gamma")) << *text;
}

TEST(DocxNumbering, CountsLevelsAndFormatsLabels) {
  // Two lists, 1 and 2, share one definition but count separately. Level 0 declares a start of 0
  // and still begins at 1; level 2 starts at 5 in Roman numerals, hence "V) ".
  const DocxNumbering numbering = read_numbering(
      "<w:abstractNum w:abstractNumId=\"7\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"0\"/><w:numFmt w:val=\"decimal\"/>"
      "<w:lvlText w:val=\"%1.\"/></w:lvl><w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"decimal\"/>"
      "<w:lvlText w:val=\"%1.%2.\"/></w:lvl><w:lvl w:ilvl=\"2\"><w:start w:val=\"5\"/>"
      "<w:numFmt w:val=\"upperRoman\"/><w:lvlText w:val=\"%3)\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"7\"/></w:num>"
      "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"7\"/></w:num>");
  // The counters live across calls, so labels depend on the order of the paragraphs. The second
  // "3." restarts the level below it, which gives "3.1. " and not "3.2. ".
  ListCounters counters;
  auto item = [](std::optional<std::uint32_t> num, std::optional<std::uint8_t> level) {
    DocxParagraph p;
    p.num_id = num;
    p.list_level = level;
    return p;
  };
  std::vector<std::string> labels;
  for (auto [num, level] : std::vector<std::pair<std::uint32_t, std::uint8_t>>{
           {1, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 2}, {1, 0}, {1, 1}, {2, 0}, {1, 12}, {9, 0}})
    labels.push_back(list_label(item(num, level), numbering, counters));
  EXPECT_EQ(labels, (std::vector<std::string>{"1. ", "2. ", "2.1. ", "V) ", "VI) ", "3. ", "3.1. ", "1. ",
                                              "\u2022 ", "\u2022 "}));
  // A paragraph with a level but no list id gets a bullet, as do the level and the list above that
  // the numbering does not define.
  EXPECT_EQ(list_label(item(std::nullopt, 0), numbering, counters), "\u2022 ");
}

TEST(DocxReading, TakesNumberingFromStylesAndPicturesFromDrawings) {
  const DocxStyles styles = read_styles(
      "<w:styles><w:style w:type=\"paragraph\" w:styleId=\"ListBullet\"><w:pPr><w:numPr><w:numId w:val=\"1\"/>"
      "</w:numPr></w:pPr></w:style>"
      "<w:style w:styleId=\"Base\"><w:pPr><w:numPr><w:ilvl w:val=\"2\"/><w:numId w:val=\"2\"/></w:numPr></w:pPr>"
      "</w:style><w:style w:styleId=\"ListNumber\"><w:basedOn w:val=\"Base\"/></w:style>"
      "<w:style w:styleId=\"Plain\"><w:basedOn w:val=\"ListBullet\"/><w:pPr><w:numPr><w:numId w:val=\"0\"/>"
      "</w:numPr></w:pPr></w:style></w:styles>");
  // "Plain" is missing from the map because its list id 0 switches off the numbering inherited
  // from "ListBullet".
  ASSERT_EQ(styles.size(), 3u);
  // "ListNumber" has no numbering of its own; both id and level come from "Base" through basedOn.
  EXPECT_EQ(styles.at("ListNumber").num_id, 2u);
  EXPECT_EQ(styles.at("ListNumber").level, 2u);
  EXPECT_FALSE(styles.contains("Plain"));

  // The extra XML goes inside the paragraph properties, after the style, so numbering given there
  // stands beside the style's own.
  const auto style = [](std::string_view id, std::string_view more = {}) {
    return "<w:p><w:pPr><w:pStyle w:val=\"" + std::string(id) + "\"/>" + std::string(more) +
           "</w:pPr><w:r><w:t>x</w:t></w:r></w:p>";
  };
  const auto blocks = read_document(
      "<w:body>" + style("ListBullet") + style("ListNumber") +
          style("ListBullet", "<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"5\"/></w:numPr>") + style("Plain") +
          "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"1270000\" cy=\"635000\"/><a:graphic><pic:pic>"
          "<a:blip r:embed=\"rId7\"/></pic:pic></a:graphic></wp:inline></w:drawing></w:r></w:p></w:body>",
      styles);
  ASSERT_EQ(blocks.size(), 5u);
  // A style without a level gives level 0, and numbering set on the paragraph itself, 5 at level
  // 1, wins over the 1 of its style.
  const std::pair<std::optional<std::uint32_t>, std::optional<std::uint8_t>> want[] = {
      {1, 0}, {2, 2}, {5, 1}, {std::nullopt, std::nullopt}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(paragraph_at(blocks, i).num_id, want[i].first) << i;
    EXPECT_EQ(paragraph_at(blocks, i).list_level, want[i].second) << i;
  }
  const DocxParagraph& picture = paragraph_at(blocks, 4);
  ASSERT_EQ(picture.runs.size(), 1u);
  ASSERT_TRUE(picture.runs[0].image);
  EXPECT_EQ(picture.runs[0].image->rel_id, "rId7");
  // Extents come in EMU, 12700 to the point: 1270000 is 100 points and 635000 is 50.
  EXPECT_EQ(picture.runs[0].image->width, 100);
  EXPECT_EQ(picture.runs[0].image->height, 50);
  EXPECT_EQ(read_relationships("<Relationships><Relationship Id=\"rId7\" Target=\"media/a&amp;b.png\"/>"
                               "</Relationships>")
                .at("rId7"),
            "media/a&b.png");
}

TEST(DocxLayout, SharesColumnWidthsByTheirText) {
  struct Case {
    // The narrowest width holds a column's longest word, the widest its whole text on one line. In
    // the second case the minimum widths take 20 + 40 of 200, and the 140 left over go to the
    // first column, the one that still wants more, making 160.
    std::vector<double> narrowest, widest;
    double total;
    std::vector<double> want;
  } cases[] = {
      // Everything fits on one line: spare room in proportion.
      {{20, 20}, {50, 100}, 300, {100, 200}},
      // Every word fits: the wrapping column takes what is left.
      {{20, 40}, {400, 40}, 200, {160, 40}},
      // Not even the words fit: in proportion to them.
      {{200, 100}, {200, 100}, 150, {100, 50}},
      // An empty column keeps 12 points.
      {{0, 0}, {0, 100}, 112, {12, 100}},
  };
  for (const Case& c : cases) {
    const auto got = share_column_widths(c.narrowest, c.widest, c.total);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-9) << c.total << " " << i;
  }
}

TEST(DocxLayout, WrapsAndPlacesBlocks) {
  // Empty text still gives one empty line, not an empty list.
  EXPECT_EQ(measure_wrap("", StandardFont::Helvetica, 10, 100), std::vector<std::string>{""});
  EXPECT_EQ(measure_wrap("aa bb\ncc", StandardFont::Helvetica, 10, 1000), std::vector<std::string>{"aa bb cc"});
  // An M is 8.33 points wide at this size, so three fit into 30. The ten break into 3 + 3 + 3 + 1,
  // and the last one shares its line with the x.
  auto broken = measure_wrap("MMMMMMMMMM x", StandardFont::Helvetica, 10, 30);
  EXPECT_EQ(broken.back(), "M x");

  std::vector<DocxBlock> blocks;
  DocxParagraph heading;
  heading.heading = 0;
  heading.runs.push_back(DocxRun{"Caf\u00e9 Title", false, false, std::nullopt, std::nullopt, {}});
  blocks.emplace_back(heading);
  for (int i = 0; i < 40; ++i) {
    DocxParagraph p;
    p.runs.push_back(DocxRun{"line " + std::to_string(i), false, false, std::nullopt, std::nullopt, {}});
    blocks.emplace_back(p);
  }
  DocxTable table;
  // Rows of one and three cells: the table takes its column count from the widest row.
  table.rows.push_back({{}});
  table.rows.push_back({{}, {}, {}});
  blocks.emplace_back(table);
  auto doc = layout_document(blocks, {});
  ASSERT_TRUE(doc) << doc.error().display();
  // Below the title (28.8 high after 14.4 above, 9.6 after) 34 paragraphs of
  // 13.2 + 4.4 fit; the other six and the table go on page 2.
  EXPECT_EQ(doc->page_count(), 2u);
  auto first = page_text(*doc, 0);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("Caf\u00e9 Title"), std::string::npos) << *first;
  const ObjectId last = doc->page_ids().back();
  std::string content;
  // Ruled lines do not show up in the page text, so the raw content streams of the last page are
  // collected and searched for coordinates.
  for (ObjectId c : doc->page_content_ids(last.id, last.gen)) {
    auto data = doc->stream_data(c.id, c.gen);
    if (data) content.append(data->begin(), data->end());
  }
  // The short row still draws all four vertical rules of the widest row.
  EXPECT_NE(content.find("540.00"), std::string::npos);
  // Three equal columns of 156 points put the rules at 72, 228, 384 and 540.
  EXPECT_NE(content.find("228.00"), std::string::npos);

  // Without any blocks the result is still a document with one page, not an error.
  auto empty = layout_document({}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->page_count(), 1u);
}

}  // namespace
}  // namespace parvela::engine::convert::docx_import
