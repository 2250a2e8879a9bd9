#include "engine/text_edit/text_line_carry.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/document/writer.h"
#include "engine/text_edit/text_edit_ops.h"
#include "tests/engine/text_edit/text_edit_fixtures.h"

namespace parvela::engine::text_edit {
namespace {

namespace fx = test::text_fixture;

// An affiliation line as papers set it: the name in Helvetica 10 (8613
// thousandths wide), a footnote mark raised in a 6 pt font placed at the
// name's end, a run back on the baseline after the mark, then, past a gap
// far wider than a gutter, the other column's text on the same baseline,
// and a line below. Placed by moves from one show to the next, by text
// matrices that scale a one-unit font, or with the mark drawn first.
constexpr std::string_view kAffiliations[] = {
    "BT /F1 10 Tf 72 700 Td [(Mozilla)-278(Corporation)]TJ /F2 6 Tf 86.13 4 Td (*) Tj "
    "/F1 10 Tf 2.334 -4 Td (, Ltd) Tj 200 0 Td (Right column) Tj -288.464 -14 Td (Next line) Tj ET",
    "BT /F1 1 Tf 10 0 0 10 72 700 Tm [(Mozilla)-278(Corporation)]TJ /F2 1 Tf 6 0 0 6 158.13 704 Tm (*) Tj "
    "/F1 1 Tf 10 0 0 10 160.464 700 Tm (, Ltd) Tj 10 0 0 10 360.464 700 Tm (Right column) Tj "
    "10 0 0 10 72 686 Tm (Next line) Tj ET",
    "BT /F2 6 Tf 158.13 704 Td (*) Tj ET BT /F1 10 Tf 72 700 Td [(Mozilla)-278(Corporation)]TJ "
    "88.464 0 Td (, Ltd) Tj 200 0 Td (Right column) Tj -288.464 -14 Td (Next line) Tj ET",
};

const std::vector<fx::FontSpec> kFonts = {fx::helvetica("F1"), fx::times("F2")};

std::string edited_pdf(std::string_view content, std::string_view old_text, std::string_view new_text,
                       double x, FollowingText following, const std::vector<fx::FontSpec>& fonts = kFonts) {
  const std::string pdf = fx::one_page_pdf(content, fonts);
  Document doc = test::open_document(pdf);
  auto r = replace_text_in_stream(doc, EditServices{}, 0, old_text, new_text, "F1", 10, x, 700, Rgb{0, 0, 0},
                                  StreamEditOptions{std::nullopt, following});
  EXPECT_TRUE(r.has_value() && *r == 1) << (r ? std::to_string(*r) : r.error().display());
  auto bytes = write(doc, default_write_options(doc));
  EXPECT_TRUE(bytes.has_value());
  return bytes ? fx::content_text(*bytes) : pdf;
}

const fx::BoxWord& word(const std::vector<fx::BoxWord>& words, std::string_view text) {
  static const fx::BoxWord kMissing{"(missing)"};
  const fx::BoxWord* w = fx::find_word(words, text);
  EXPECT_NE(w, nullptr) << text;
  return w != nullptr ? *w : kMissing;
}

// Longer and shorter names: the mark starts where the new name ends, the
// run after it keeps its place beside the mark, and the other column and
// the next line stay where they were.
TEST(TextLineCarry, MarkAndRunFollowTheNewWidthAndTheOtherColumnStays) {
  TEXT_FIXTURE_NEED("pdftotext");
  TEXT_FIXTURE_NEED("qpdf");
  test::TempDir dir("text_line_carry");
  for (std::string_view affiliation : kAffiliations) {
    SCOPED_TRACE(affiliation);
    const auto before = fx::bbox_words(dir, fx::one_page_pdf(affiliation, {fx::helvetica("F1"), fx::times("F2")}));
    const fx::BoxWord& old_name = word(before, "Corporation");
    const fx::BoxWord& old_mark = word(before, "*");
    ASSERT_LT(std::fabs(old_mark.x_min - old_name.x_max), 0.5) << "the fixture's mark is not at the name's end";
    const double mark_to_run = word(before, ",").x_min - old_mark.x_min;

    struct Case {
      std::string_view new_text;
      std::string_view last_word;
    };
    for (const Case& c : {Case{"Mozilla Foundation and Friends", "Friends"}, Case{"Mozilla Co", "Co"}}) {
      SCOPED_TRACE(c.new_text);
      const std::string pdf = edited_pdf(affiliation, "Mozilla Corporation", c.new_text, 72, FollowingText::kFollow);
      fx::expect_qpdf_clean(dir, pdf);
      const auto after = fx::bbox_words(dir, pdf);
      const fx::BoxWord& end = word(after, c.last_word);
      const fx::BoxWord& mark = word(after, "*");
      EXPECT_LT(std::fabs(mark.x_min - end.x_max), 1.0) << "mark at " << mark.x_min << ", text ends at " << end.x_max;
      EXPECT_NEAR(mark.y_max, old_mark.y_max, 0.01);
      EXPECT_NEAR(word(after, ",").x_min - mark.x_min, mark_to_run, 0.05);
      for (std::string_view kept : {"Right", "column", "Next", "line"}) {
        SCOPED_TRACE(kept);
        EXPECT_NEAR(word(after, kept).x_min, word(before, kept).x_min, 0.01);
        EXPECT_NEAR(word(after, kept).y_min, word(before, kept).y_min, 0.01);
      }
    }
  }
}

// A new text the page font cannot show is drawn in an edit font after the
// emptied show: the mark follows its width in that font.
TEST(TextLineCarry, TextInAnEditFontIsMeasuredInThatFont) {
  TEXT_FIXTURE_NEED("pdftotext");
  test::TempDir dir("text_line_carry");
  // Standard encoding has no "é": the page font cannot take the new text.
  const std::vector<fx::FontSpec> fonts = {
      {"F1", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /StandardEncoding >>"},
      fx::times("F2")};
  const std::string content =
      "BT /F1 10 Tf 72 700 Td (Mozilla Corporation) Tj /F2 6 Tf 86.13 4 Td (*) Tj /F1 10 Tf 200 -4 Td (Right) Tj ET";
  const std::string pdf = edited_pdf(content, "Mozilla Corporation", "Mozilla Caf\xC3\xA9 Corporation Limited",
                                     72, FollowingText::kFollow, fonts);
  ASSERT_NE(pdf.find("_Tamsel_Helv"), std::string::npos) << "the edit font was not used";
  const auto before = fx::bbox_words(dir, fx::one_page_pdf(content, fonts));
  const auto after = fx::bbox_words(dir, pdf);
  EXPECT_LT(std::fabs(word(after, "*").x_min - word(after, "Limited").x_max), 1.0);
  EXPECT_NEAR(word(after, "Right").x_min, word(before, "Right").x_min, 0.01);
}

// What follows inside the edited array or in shows that continue from it
// moves with the text up to a gutter-wide adjustment, which takes up the
// change so that the text past it stays. Kept in place, nothing moves.
TEST(TextLineCarry, RunsInTheSameArrayFollowUpToAGutterGap) {
  TEXT_FIXTURE_NEED("pdftotext");
  test::TempDir dir("text_line_carry");
  struct Case {
    std::string_view content, old_text, new_text;
    std::string_view follower, kept;  // a word that moves with the text, one that stays
  };
  const Case cases[] = {
      {"BT /F1 10 Tf 72 700 Td [(Left words)-250(more)-6000(Right)]TJ ET", "Left words", "Left words grown", "more",
       "Right"},
      {"BT /F1 10 Tf 72 700 Td (Hello) Tj [( there) -6000 (Right)] TJ ET", "Hello", "Howdy, Hello", "there",
       "Right"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const auto before = fx::bbox_words(dir, fx::one_page_pdf(c.content, {fx::helvetica("F1"), fx::times("F2")}));
    // How much wider the text is, read off the page itself.
    const auto grown = fx::bbox_words(dir, edited_pdf(c.content, c.old_text, c.new_text, 72, FollowingText::kFollow));
    const auto kept = fx::bbox_words(dir, edited_pdf(c.content, c.old_text, c.new_text, 72, FollowingText::kKeepPlace));
    const double gap_before = word(before, c.follower).x_min - before.front().x_min;
    const double width_change = [&] {
      double old_end = 0, new_end = 0;
      for (const auto& w : before) {
        if (w.x_max < word(before, c.follower).x_min) old_end = std::max(old_end, w.x_max);
      }
      for (const auto& w : grown) {
        if (w.x_max < word(grown, c.follower).x_min) new_end = std::max(new_end, w.x_max);
      }
      return new_end - old_end;
    }();
    EXPECT_GT(width_change, 10);
    EXPECT_NEAR(word(grown, c.follower).x_min - grown.front().x_min, gap_before + width_change, 0.05);
    EXPECT_NEAR(word(grown, c.kept).x_min, word(before, c.kept).x_min, 0.01);
    EXPECT_NEAR(word(kept, c.follower).x_min, word(before, c.follower).x_min, 0.01);
    EXPECT_NEAR(word(kept, c.kept).x_min, word(before, c.kept).x_min, 0.01);
  }
}

}  // namespace
}  // namespace parvela::engine::text_edit
