// Reflow on a page of two columns: a paragraph of the left column edited
// longer wraps inside that column, pushes down only what lies below it
// there, and leaves the right column where it was; an edit that would push
// text off the page is refused before anything changes.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/document/writer.h"
#include "engine/syntax/strings.h"
#include "engine/text/page_spans.h"
#include "engine/text/text_codecs.h"
#include "engine/text_edit/text_edit_ops.h"
#include "tests/engine/text_edit/text_edit_fixtures.h"

namespace parvela::engine::text_edit {
namespace {

namespace fx = test::text_fixture;

constexpr double kLeading = 14;
constexpr double kGutter = 306;  // between the columns' text

// Left column from x 54 to about 290: a paragraph whose first line ends in
// a broken word, a paragraph below it and a rule under that; the right
// column from 320, a line beside each left one and more below. `top` is the
// first baseline of the paragraph, `below` the baseline of the one under it.
std::string two_columns(double top, double below) {
  std::string c = fmt::format("BT /F1 12 Tf {} TL 54 {} Td (Alpha bravo charlie delta echo fox-) Tj "
                              "T* (trot golf hotel india juliet kilo) Tj T* (lima mike november.) Tj ET\n",
                              kLeading, top);
  c += fmt::format("BT /F1 12 Tf 54 {} Td (Below stays in its column) Tj ET\n", below);
  c += fmt::format("0.5 w 54 {} m 240 {} l S\n", below - 10, below - 10);
  // The right column reached by relative moves from the left one, as
  // typesetters write a page in one text object.
  c += fmt::format("BT /F1 12 Tf {} TL 54 {} Td (Left start) Tj 266 0 Td (Right one two three) Tj "
                   "T* (Right four five six) Tj T* (Right seven eight) Tj T* (Right nine ten) Tj "
                   "0 -100 Td (Right far below) Tj ET\n",
                   kLeading, top + 30);
  return fx::one_page_pdf(c, {fx::helvetica()});
}

const TextBlock* block_starting(const std::vector<TextBlock>& blocks, std::string_view start) {
  for (const TextBlock& b : blocks) {
    if (b.text.starts_with(start)) return &b;
  }
  return nullptr;
}

BlockEdit paragraph_edit(const TextBlock& b, std::string new_text) {
  BlockEdit e;
  e.old_lines = b.line_texts;
  e.new_text = std::move(new_text);
  e.font_name = b.font_name;
  e.base_font = b.base_font;
  e.font_size = b.raw_font_size;
  e.raw_x = b.raw_x;
  e.raw_y = b.raw_y;
  e.leading = b.leading;
  e.block_width = b.width;
  return e;
}

std::string page_content(const Document& doc) {
  const Object* page = doc.object_opt(doc.page_ids().front());
  const Bytes bytes = content::page_content_bytes(doc, *page->dict_get("Contents"));
  return std::string(bytes.begin(), bytes.end());
}

std::string saved(const Document& doc) {
  auto bytes = write(doc, default_write_options(doc));
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::vector<fx::BoxWord> in_column(const std::vector<fx::BoxWord>& words, bool right) {
  std::vector<fx::BoxWord> out;
  for (const fx::BoxWord& w : words) {
    if ((w.x_min > kGutter) == right) out.push_back(w);
  }
  return out;
}

TEST(TextEditReflow, ParagraphWrapsInItsColumnAndPushesOnlyThatColumn) {
  TEXT_FIXTURE_NEED("pdftotext");
  TEXT_FIXTURE_NEED("qpdf");
  test::TempDir dir("reflow_columns");
  const std::string before = two_columns(600, 540);
  Document doc = test::open_document(before);
  auto blocks = page_text_blocks(doc, 0);
  ASSERT_TRUE(blocks.has_value());
  const TextBlock* paragraph = block_starting(*blocks, "Alpha");
  ASSERT_NE(paragraph, nullptr);
  ASSERT_EQ(paragraph->line_texts.size(), 3u);
  // What the editor opens with: one text, the broken word whole.
  ASSERT_EQ(paragraph->paragraph_text, "Alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november.");

  const std::string grown = "Alpha bravo charlie delta echo with a good many words put in here foxtrot golf hotel "
                            "india juliet kilo lima mike november.";
  auto r = replace_text_block(doc, EditServices{}, 0, paragraph_edit(*paragraph, grown));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(*r, 1u);
  const std::string after = saved(doc);
  fx::expect_qpdf_clean(dir, after);

  // The paragraph reads whole, inside the left column.
  std::string text = fx::page_text(dir, after);
  std::replace(text.begin(), text.end(), '\n', ' ');
  EXPECT_NE(text.find(grown), std::string::npos) << text;
  const double column_right = find_text_column(*blocks, *paragraph).right;
  const auto old_words = fx::bbox_words(dir, before);
  const auto new_words = fx::bbox_words(dir, after);
  const auto new_left = in_column(new_words, false);
  for (const fx::BoxWord& w : new_left) EXPECT_LT(w.x_max, column_right + 0.5) << w.text;

  // The right column is where it was, word for word.
  const auto old_right = in_column(old_words, true), new_right = in_column(new_words, true);
  ASSERT_EQ(old_right.size(), new_right.size());
  for (std::size_t i = 0; i < old_right.size(); ++i) {
    SCOPED_TRACE(old_right[i].text);
    EXPECT_EQ(new_right[i].text, old_right[i].text);
    EXPECT_NEAR(new_right[i].x_min, old_right[i].x_min, 0.01);
    EXPECT_NEAR(new_right[i].y_min, old_right[i].y_min, 0.01);
  }

  // The paragraph below in the left column moved down by the lines gained.
  const fx::BoxWord* below_before = fx::find_word(old_words, "Below");
  const fx::BoxWord* below_after = fx::find_word(new_words, "Below");
  ASSERT_TRUE(below_before && below_after);
  std::size_t new_lines = 0;
  double last_y = -1;
  for (const fx::BoxWord& w : new_left) {
    if (w.y_min < 792 - 610 || w.y_min > below_after->y_min - 1) continue;
    if (w.y_min > last_y + 1) ++new_lines, last_y = w.y_min;
  }
  ASSERT_GT(new_lines, 3u);
  EXPECT_NEAR(below_after->y_min - below_before->y_min, kLeading * static_cast<double>(new_lines - 3), 0.01);
  EXPECT_NEAR(below_after->x_min, below_before->x_min, 0.01);
}

// Text added at the end of the paragraph: its first lines stay, the rule
// under the lower paragraph of the left column moves with that, and the
// text object that runs on into the right column keeps those lines byte
// for byte.
TEST(TextEditReflow, ShiftKeepsTheOtherColumnsBytes) {
  Document doc = test::open_document(two_columns(600, 540));
  auto blocks = page_text_blocks(doc, 0);
  ASSERT_TRUE(blocks.has_value());
  const TextBlock* paragraph = block_starting(*blocks, "Alpha");
  ASSERT_NE(paragraph, nullptr);
  ASSERT_TRUE(replace_text_block(doc, EditServices{}, 0,
                                 paragraph_edit(*paragraph, paragraph->paragraph_text + " And a whole new sentence "
                                                                                        "of words to wrap."))
                  .has_value());
  const std::string content = page_content(doc);
  const std::size_t at = content.find(" Td (Below stays in its column)");
  ASSERT_NE(at, std::string::npos) << content;
  const double y = std::stod(content.substr(content.rfind(' ', at - 1) + 1));
  EXPECT_LT(y, 540 - kLeading + 0.01);
  EXPECT_NE(content.find(fmt::format("54 {} m 240 {} l S", format_pdf_number(y - 10), format_pdf_number(y - 10))),
            std::string::npos)
      << content;
  // The lines before the change stay as the page set them, the broken
  // word too.
  EXPECT_NE(content.find("54 600 Td (Alpha bravo charlie delta echo fox-) Tj T* (trot golf hotel india juliet kilo) Tj"),
            std::string::npos)
      << content;
  EXPECT_NE(content.find("54 630 Td (Left start) Tj 266 0 Td (Right one two three) Tj T* (Right four five six) Tj "
                         "T* (Right seven eight) Tj T* (Right nine ten) Tj 0 -100 Td (Right far below)"),
            std::string::npos);
}

// A paragraph that would push the text under it, or its own last line, off
// the bottom of the page is refused with a message, the page as it was.
TEST(TextEditReflow, RefusedWhenTextWouldLeaveThePage) {
  struct Case {
    double top, below;
    std::string_view added;
  };
  const Case cases[] = {
      {80, 12, " One more line of words to wrap."},
      {50, 400, " Many more words that the column cannot hold in the few lines left at the foot of this "
                "page before the edge."},
  };
  for (const auto& [top, below, added] : cases) {
    SCOPED_TRACE(added);
    Document doc = test::open_document(two_columns(top, below));
    const std::string before = saved(doc);
    auto blocks = page_text_blocks(doc, 0);
    ASSERT_TRUE(blocks.has_value());
    const TextBlock* paragraph = block_starting(*blocks, "Alpha");
    ASSERT_NE(paragraph, nullptr);
    auto r = replace_text_block(doc, EditServices{}, 0, paragraph_edit(*paragraph, paragraph->paragraph_text + std::string(added)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), kReflowLeavesPage);
    EXPECT_EQ(saved(doc), before);
  }
}

// A line of the left column typed longer than its column is compressed to
// the column's edge (line-lock), not drawn over the right column.
TEST(TextEditReflow, LineLockStopsAtTheColumnEdge) {
  TEXT_FIXTURE_NEED("pdftotext");
  test::TempDir dir("reflow_line_lock");
  Document doc = test::open_document(two_columns(600, 540));
  auto blocks = page_text_blocks(doc, 0);
  ASSERT_TRUE(blocks.has_value());
  const TextBlock* below = block_starting(*blocks, "Below");
  ASSERT_NE(below, nullptr);
  const double column_right = find_text_column(*blocks, *below).right;
  ASSERT_LT(column_right, kGutter);
  LineEdit e;
  e.old_text = "Below stays in its column";
  e.new_text = "Below stays in its column with more words";
  e.font_name = "F1";
  e.font_size = 12;
  e.raw_x = 54;
  e.raw_y = 540;
  e.display_x = below->x;
  e.display_y = below->y;
  e.display_w = below->width;
  e.display_h = below->height;
  auto r = replace_text_lines(doc, EditServices{}, 0, e);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const auto words = fx::bbox_words(dir, saved(doc));
  const fx::BoxWord* last = fx::find_word(words, "words");
  ASSERT_NE(last, nullptr);
  EXPECT_NEAR(last->x_max, column_right, 1);
}


// A line of the left column retyped longer in reflow wraps at its
// column's edge into lines one leading apart; what lies below it in the
// column moves down under them, the right column stays.
TEST(TextEditReflow, LineReflowStacksItsLinesAndPushesItsColumn) {
  TEXT_FIXTURE_NEED("pdftotext");
  test::TempDir dir("reflow_line");
  const std::string before = two_columns(600, 540);
  Document doc = test::open_document(before);
  auto spans = page_text_spans(doc, 0);
  ASSERT_TRUE(spans.has_value());
  const std::vector<TextLine> lines = group_spans_into_lines(*spans);
  const auto line = std::find_if(lines.begin(), lines.end(), [](const TextLine& l) { return l.text.starts_with("trot"); });
  ASSERT_NE(line, lines.end());
  LineEdit e;
  e.old_text = line->text;
  e.new_text = "trot golf hotel india juliet kilo and then words enough to need two more lines in this column";
  e.font_name = "F1";
  e.font_size = 12;
  e.raw_x = line->raw_x;
  e.raw_y = line->raw_y;
  e.display_x = line->x;
  e.display_y = line->y;
  e.display_w = line->width;
  e.display_h = line->height;
  e.mode = "reflow";
  auto r = replace_text_lines(doc, EditServices{}, 0, e);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const auto old_words = fx::bbox_words(dir, before);
  const auto new_words = fx::bbox_words(dir, saved(doc));

  // The new lines' tops, from the edited line down to the one the old
  // paragraph's last line now follows.
  std::vector<double> tops;
  for (const fx::BoxWord& w : in_column(new_words, false)) {
    if (w.y_min > 792 - 600 && (tops.empty() || w.y_min > tops.back() + 1)) tops.push_back(w.y_min);
  }
  ASSERT_GE(tops.size(), 5u);
  const double step = 1.2 * 12;
  const std::size_t added = 2;
  for (std::size_t i = 1; i <= added; ++i) EXPECT_NEAR(tops[i] - tops[i - 1], step, 0.01) << i;
  // "lima mike november." was one leading below; now below the added lines too.
  const fx::BoxWord* lima_before = fx::find_word(old_words, "lima");
  const fx::BoxWord* lima_after = fx::find_word(new_words, "lima");
  ASSERT_TRUE(lima_before && lima_after);
  EXPECT_NEAR(lima_after->y_min - lima_before->y_min, static_cast<double>(added) * step, 0.01);
  EXPECT_GT(lima_after->y_min, tops[added] + 1);
  for (const fx::BoxWord& w : in_column(new_words, false)) EXPECT_LT(w.x_max, kGutter - 10) << w.text;
  const auto old_right = in_column(old_words, true), new_right = in_column(new_words, true);
  ASSERT_EQ(old_right.size(), new_right.size());
  for (std::size_t i = 0; i < old_right.size(); ++i) EXPECT_NEAR(new_right[i].y_min, old_right[i].y_min, 0.01);
}

}  // namespace
}  // namespace parvela::engine::text_edit
