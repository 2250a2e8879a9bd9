/*
 * Checks how imported text is ordered, measured and embedded. Right-to-left runs are turned into
 * drawing order, widths are compared with the standard Helvetica metrics, and text drawn on two
 * pages is written out and read back. The draw calls take page numbers and no document; finish
 * receives the document once the pages exist, so the fonts can be counted only after it.
 */
#include "engine/convert/import/import_fonts.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/fonts/builtin_fonts.h"
#include "engine/fonts/fonts.h"
#include "engine/text/plain_text.h"

namespace parvela::engine::convert {
namespace {

TEST(ImportFonts, VisualOrderReversesRightToLeftRuns) {
  struct Case {
    // `logical` is the order in which the text is read, `visual` the order in which its characters
    // stand on the page from left to right.
    std::u32string logical, visual;
  } cases[] = {
      {U"abc def", U"abc def"},
      {U"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5", U"\u05D5\u05E2 \u05DD\u05D5\u05DC\u05E9"},
      // A Hebrew run inside Latin text turns alone; the spaces around stay.
      {U"ab \u05D0\u05D1 cd", U"ab \u05D1\u05D0 cd"},
      // Numbers inside right-to-left text keep their digits in order.
      {U"\u05D0 12 \u05D1", U"\u05D1 12 \u05D0"},
      {U"\u0645\u0631\u062D\u0628\u0627", U"\u0627\u0628\u062D\u0631\u0645"},
      {U"", U""},
  };
  for (const Case& c : cases) EXPECT_EQ(visual_order(c.logical), c.visual);
  EXPECT_TRUE(has_right_to_left(U"a \u05D0"));
  // A Chinese character is past ASCII but runs left to right, so it must not count.
  EXPECT_FALSE(has_right_to_left(U"abc \u4E2D"));
}

// The Type0 fonts of the document.
std::size_t composite_fonts(const Document& doc) {
  std::size_t n = 0;
  for (const auto& [id, object] : doc.objects) {
    if (object.dict_get_name("Subtype") == std::optional<std::string_view>("Type0")) {
      ++n;
      // Without a ToUnicode map a reader cannot turn the glyph codes of a Type0 font back into
      // characters, so counting also checks for one.
      EXPECT_NE(object.dict_get("ToUnicode"), nullptr);
    }
  }
  return n;
}

// Counts the entries in the page's own font resources. Resources and Font may each be a reference
// or a direct dictionary, hence the resolve calls; a missing one counts as zero fonts.
std::size_t page_fonts(const Document& doc, std::size_t page) {
  const Object* resources = doc.object(doc.page_ids()[page]).dict_get("Resources");
  const Object* fonts = resources != nullptr ? doc.resolve(*resources).dict_get("Font") : nullptr;
  const Dictionary* dict = fonts != nullptr ? doc.resolve(*fonts).dict_of() : nullptr;
  return dict != nullptr ? dict->size() : 0;
}

TEST(ImportFonts, EmbedsEachFaceOnceForAllPages) {
  if (builtin_font_files().empty()) GTEST_SKIP() << "built without the Liberation faces";
  ImportText text;
  // The built-in faces have the standard fonts' widths (to a unit per
  // character, as the font's width array truncates them).
  const Standard14Metrics* helvetica = standard14_metrics("Helvetica");
  ASSERT_NE(helvetica, nullptr);
  double units = 0;
  for (char c : std::string("Hello, World")) units += helvetica->width_of(static_cast<unsigned char>(c));
  // Widths are in thousandths of the font size, so at size 10 the sum is divided by 100. Twelve
  // characters, each off by up to one unit, give the tolerance of 0.12.
  EXPECT_NEAR(text.width("Hello, World", StandardFont::Helvetica, 10), units / 100, 0.12);

  Document doc = Document::new_document();
  ASSERT_TRUE(doc.add_page(612, 792));
  ASSERT_TRUE(doc.add_page(612, 792));
  text.draw(0, 72, 700, 12, {0, 0, 0}, StandardFont::Helvetica, "Hello \u039A\u03B1\u03BB\u03B7");
  text.draw(0, 72, 680, 12, {0, 0, 0}, StandardFont::HelveticaBold, "Bold");
  text.draw(1, 72, 700, 12, {0, 0, 0}, StandardFont::Helvetica, "Second \u0436\u0435");
  ASSERT_TRUE(text.finish(doc));
  // Three draws use two faces: the regular one serves both pages and its Latin, Greek and Cyrillic
  // text, so the document holds two fonts and the second page lists one.
  EXPECT_EQ(composite_fonts(doc), 2u);
  EXPECT_EQ(page_fonts(doc, 0), 2u);
  EXPECT_EQ(page_fonts(doc, 1), 1u);
  auto second = page_text(doc, 1);
  ASSERT_TRUE(second);
  EXPECT_NE(second->find("\u0436\u0435"), std::string::npos) << *second;
}

}  // namespace
}  // namespace parvela::engine::convert
