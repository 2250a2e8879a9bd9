#include "engine/convert/layout/text_flow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"

namespace parvela::engine::convert {
namespace {

// One page whose fonts are Courier (F1), Courier-Bold (F2) and Helvetica
// (F3): in Courier every character is 0.6 em wide, so lines of one length
// end at one place.
Document page_of(const std::string& content) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [8 0 R] "
           "/Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 7 0 R >> >> >>");
  b.add_stream(4, "", content);
  b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  b.add(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >>");
  b.add(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.add(8, "<< /Type /Annot /Subtype /Link /Rect [320 500 400 515] "
           "/A << /S /URI /URI (https://example.com/) >> >>");
  b.finish_table("/Root 1 0 R");
  return test::open_document(b.text());
}

std::string line_at(double x, double y, const std::string& text, const std::string& font = "F1") {
  return "BT /" + font + " 10 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
}

std::vector<std::string> texts(const std::vector<FlowParagraph>& paragraphs) {
  std::vector<std::string> out;
  for (const FlowParagraph& p : paragraphs) out.push_back(runs_text(paragraph_runs(p)));
  return out;
}

TEST(TextFlow, ColumnsReadInOrderAndLinesJoinIntoParagraphs) {
  std::string content;
  // The first line one glyph a string, set in by two characters.
  content += "BT /F1 10 Tf 84 700 Td [";
  for (char c : std::string("Alpha bravo charlie delta echo foxtrot")) content += std::string("(") + c + ")";
  content += "] TJ ET\n";
  content += "BT /F1 10 Tf 72 688 Td (golf hotel india juliett ) Tj /F2 10 Tf (kilo) Tj /F1 10 Tf ( lima mike) Tj ET\n";
  content += line_at(72, 676, "november oscar papa quebec romeo sierra");
  // Drawn twice, a third of a point apart: once in the text.
  content += line_at(72, 664, "tango.") + line_at(72.3, 664, "tango.");
  content += line_at(72, 652, "Second paragraph runs on with a hyphen-");
  content += line_at(72, 640, "ated word and ends on its second line.");
  // The right column, started on the left one's top line, ends first.
  content += line_at(330, 700, "Right column text comes after the left");
  content += line_at(330, 688, "one, read as one paragraph to its end.");
  const Document doc = page_of(content);
  auto flow = page_text_flow(doc, 0);
  ASSERT_TRUE(flow) << flow.error().display();
  EXPECT_EQ(texts(*flow),
            (std::vector<std::string>{
                "Alpha bravo charlie delta echo foxtrot golf hotel india juliett kilo lima mike november oscar papa "
                "quebec romeo sierra tango.",
                "Second paragraph runs on with a hyphen-ated word and ends on its second line.",
                "Right column text comes after the left one, read as one paragraph to its end."}));
  const FlowParagraph& first = flow->at(0);
  ASSERT_EQ(first.lines.size(), 4u);
  EXPECT_EQ(first.block, 0u);
  EXPECT_EQ(flow->at(2).block, 1u);
  EXPECT_TRUE(flow->at(1).lines.front().hyphenated);
  // Runs change with the font only: the glyph-by-glyph line is one run.
  const std::vector<FlowRun> runs = paragraph_runs(first);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, "Alpha bravo charlie delta echo foxtrot golf hotel india juliett ");
  EXPECT_EQ(runs[1].text, "kilo ");
  EXPECT_TRUE(runs[1].style.bold);
  EXPECT_FALSE(runs[0].style.bold);
  EXPECT_EQ(runs[0].style.font_family, "Courier New");
  EXPECT_EQ(runs[0].style.font_size, 10);
  // Boxes in page space: the first paragraph from its indented top line
  // down to the last line's descent.
  EXPECT_NEAR(first.box.left, 72, 0.01);
  EXPECT_NEAR(first.box.top, 708, 0.01);
  EXPECT_NEAR(first.box.bottom, 661.5, 0.01);
  EXPECT_NEAR(first.lines.front().x, 84, 0.01);
  // The blocks the other exports read keep the broken word's hyphen too.
  auto layout = page_layout(doc, 0);
  ASSERT_TRUE(layout) << layout.error().display();
  std::string blocks;
  for (const PageBlock& block : *layout) {
    for (const PageRun& run : paragraph_runs(block)) blocks += run.text;
  }
  EXPECT_NE(blocks.find("with a hyphen-ated word"), std::string::npos) << blocks;
}

TEST(TextFlow, BreaksByIndentLeadingAndListItemsAndKeepsLinks) {
  std::string content;
  content += line_at(72, 700, "A paragraph that fills its whole line up");
  content += line_at(72, 688, "to the end of the column as text does.");
  // Set in: a new paragraph, though the line before ends at the edge.
  content += line_at(84, 676, "Indented first line of the next one goes");
  content += line_at(72, 664, "on here and fills the column once again.");
  // A wider step between baselines than the block's usual one.
  content += line_at(72, 646, "After a larger gap comes a third one of");
  content += line_at(72, 634, "these paragraphs which fill each line up");
  content += line_at(72, 622, "- a bullet item opens one of its own too");
  // Helvetica in the link's rectangle.
  content += line_at(330, 505, "Linked words", "F3");
  const Document doc = page_of(content);
  auto flow = page_text_flow(doc, 0);
  ASSERT_TRUE(flow) << flow.error().display();
  const std::vector<std::string> got = texts(*flow);
  ASSERT_EQ(got.size(), 5u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[1], "Indented first line of the next one goes on here and fills the column once again.");
  EXPECT_EQ(got[2], "After a larger gap comes a third one of these paragraphs which fill each line up");
  EXPECT_EQ(got[3], "- a bullet item opens one of its own too");
  const std::vector<FlowRun> link = paragraph_runs(flow->at(4));
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0].style.uri, "https://example.com/");
  EXPECT_EQ(link[0].style.font_family, "Arial");

  auto past = page_text_flow(doc, 1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, PdfErrorKind::PageIndex);
}

// The reader's words come back as the indices of their own glyphs: a
// subset keeps the glyph list's indices, a glyph the reader skips (no
// finite position) takes no style, and each glyph keeps its own style
// within a word.
TEST(TextFlow, WordsKeepTheirGlyphsStyles) {
  StyledGlyphs g;
  FlowStyle plain, bold;
  bold.bold = true;
  g.styles = {plain, bold};
  const auto add = [&](const std::string& text, double x, std::uint32_t style) {
    g.glyphs.push_back({text, x, 700, 1, 0, 6, 10, 0});
    g.style_of.push_back(style);
  };
  add("x", 10, 1);  // left out of the subset
  add("a", 72, 0);
  add("?", std::nan(""), 1);
  add("b", 78, 1);
  add(" ", 84, 0);
  add("c", 90, 0);
  const std::vector<std::size_t> subset{1, 2, 3, 4, 5};
  const std::vector<FlowParagraph> flow = flow_paragraphs(g, &subset);
  ASSERT_EQ(flow.size(), 1u);
  const std::vector<FlowRun> runs = paragraph_runs(flow.front());
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, "a");
  EXPECT_EQ(runs[1].text, "b ");
  EXPECT_TRUE(runs[1].style.bold);
  EXPECT_EQ(runs[2].text, "c");
  EXPECT_FALSE(runs[2].style.bold);
}

// Labels set along a slant below an upright line: every paragraph keeps
// its lines and words.
TEST(TextFlow, SlantedLabelsKeepTheirText) {
  std::string content = line_at(72, 700, "Upright line first");
  content += "BT /F1 10 Tf 0.866 0.5 -0.5 0.866 100 500 Tm (Slanted one) Tj ET\n";
  content += "BT /F1 10 Tf 0.866 0.5 -0.5 0.866 300 200 Tm (Another label) Tj ET\n";
  const Document doc = page_of(content);
  auto flow = page_text_flow(doc, 0);
  ASSERT_TRUE(flow) << flow.error().display();
  std::string all;
  for (const FlowParagraph& p : *flow) {
    EXPECT_FALSE(p.lines.empty());
    all += runs_text(paragraph_runs(p)) + "|";
  }
  for (const char* text : {"Upright line first", "Slanted one", "Another label"}) {
    EXPECT_NE(all.find(text), std::string::npos) << text << " in " << all;
  }
}

// Fake bold over a whole page: every line drawn again a little off, some
// by less than a grid cell and some across one, in glyphs of two sizes.
// Each glyph is read once, however many the page holds; the same letters
// drawn a word further on are no repeat of the first.
TEST(TextFlow, GlyphsDrawnTwiceAnywhereOnAPageReadOnce) {
  std::string content;
  std::vector<std::string> want;
  for (int k = 0; k < 40; ++k) {
    const double y = 740 - 17.0 * k;
    const double size = k % 2 == 0 ? 10 : 12;
    const std::string line = "Line " + std::to_string(k) + " says echo echo again";
    const auto shown = [&](double x, double at) {
      return "BT /F1 " + std::to_string(size) + " Tf " + std::to_string(x) + " " + std::to_string(at) + " Td (" + line +
             ") Tj ET\n";
    };
    content += shown(72, y) + shown(72 + 0.05 * (k % 7), y + 0.3 * (k % 5) / 4);
    want.push_back(line);
  }
  const Document doc = page_of(content);
  auto glyphs = page_styled_glyphs(doc, 0);
  ASSERT_TRUE(glyphs) << glyphs.error().display();
  // Blanks are kept as drawn: only glyphs that show are filtered.
  std::string read;
  for (const PlacedGlyph& g : glyphs->glyphs) {
    if (g.text != " ") read += g.text;
  }
  std::string expected;
  for (const std::string& line : want) {
    for (char c : line) {
      if (c != ' ') expected += c;
    }
  }
  EXPECT_EQ(read, expected);
  auto flow = page_text_flow(doc, 0);
  ASSERT_TRUE(flow) << flow.error().display();
  std::string text;
  for (const std::string& t : texts(*flow)) text += t + "|";
  for (const std::string& line : want) EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
}

}  // namespace
}  // namespace parvela::engine::convert
