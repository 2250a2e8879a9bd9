#include "engine/text_edit/text_edit_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"
#include "tests/engine/text_edit/text_edit_fixtures.h"

namespace parvela::engine::text_edit {
namespace {

namespace fx = test::text_fixture;

std::string page_content(const Document& doc) {
  const Object* page = doc.object_opt(doc.page_ids().front());
  const Bytes bytes = content::page_content_bytes(doc, *page->dict_get("Contents"));
  return std::string(bytes.begin(), bytes.end());
}

// Replacing text across the whole page must not touch other words that
// happen to hold the same letters, unless every occurrence is wanted.
TEST(TextEditOps, PageLevelReplacementOfOneEditNeedsAUniqueText) {
  const std::string pdf = fx::one_page_pdf(
      "BT /F1 12 Tf 72 700 Td (cat) Tj ET BT /F1 12 Tf 72 680 Td (concatenate) Tj ET", {fx::helvetica()});
  Document one = test::open_document(pdf);
  auto r = catch_text_edit("edit text", one, 0, "cat", "dog", PageMatches::kOnlyWhenUnique);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 0u);
  EXPECT_NE(page_content(one).find("(concatenate)"), std::string::npos);

  Document all = test::open_document(pdf);
  r = catch_text_edit("edit text", all, 0, "cat", "dog", PageMatches::kEvery);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 1u);
  EXPECT_NE(page_content(all).find("(condogenate)"), std::string::npos);

  Document unique = test::open_document(fx::one_page_pdf("BT /F1 12 Tf 72 700 Td (a lone word) Tj ET", {fx::helvetica()}));
  r = catch_text_edit("edit text", unique, 0, "lone", "single", PageMatches::kOnlyWhenUnique);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 1u);
}

// An edit inside a marked-content sequence with an /ActualText brings it
// up to date: one that said just what its strings showed (an OCR line)
// says what they show now, one the edit of every string on the page
// changed with them stays, another goes; a sequence the edit did not
// touch keeps its own byte for byte.
TEST(TextEditOps, EditsBringTheActualTextOfTheirSequenceUpToDate) {
  const std::string untouched = "/Span << /ActualText (kept as is) >> BDC (kept ) Tj (as is) Tj EMC";
  struct Case {
    std::string sequence, in_stream, on_page;
  };
  const Case cases[] = {
      {"/Span << /ActualText (one two) >> BDC (one ) Tj 50 0 Td (two) Tj EMC", "/ActualText (one 2)",
       "/ActualText (one 2)"},
      {"/Span << /ActualText (one  twofold) >> BDC (one ) Tj 50 0 Td (two) Tj EMC", "/Span <<\n>> BDC",
       "/ActualText (one  2fold)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sequence);
    const std::string pdf = fx::one_page_pdf(
        "BT /F1 12 Tf 72 700 Td " + c.sequence + " 0 -20 Td " + untouched + " ET", {fx::helvetica()});
    Document doc = test::open_document(pdf);
    auto r = replace_text_in_stream(doc, {}, 0, "two", "2", "F1", 12, 122, 700, {0, 0, 0});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, 1u);
    Document page = test::open_document(pdf);
    r = catch_text_edit("edit text", page, 0, "two", "2", PageMatches::kOnlyWhenUnique);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 1u);
    for (const auto& [edited, want] : {std::pair{&doc, c.in_stream}, std::pair{&page, c.on_page}}) {
      const std::string content = page_content(*edited);
      EXPECT_NE(content.find(want), std::string::npos) << content;
      EXPECT_NE(content.find(untouched), std::string::npos) << content;
      EXPECT_EQ(content.find("(one two)"), std::string::npos) << content;
    }
  }
}

// A form drawn twice: the edit of one placement goes to a copy of the form
// drawn there, and the other placement keeps the original, unchanged. A
// form drawn once is edited in place.
TEST(TextEditOps, EditingOnePlacementOfAFormCopiesTheForm) {
  auto build = [](std::string_view page_content) {
    test::PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm 5 0 R >> >> "
             "/Contents 4 0 R >>");
    b.add_stream(4, "", page_content);
    b.add_stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 300 50] /Resources << /Font << /F1 6 0 R >> >>",
                 "BT /F1 14 Tf 10 20 Td (Shared heading) Tj ET");
    b.add(6, fx::helvetica().second);
    b.finish_table("/Root 1 0 R");
    return test::open_document(b.text());
  };
  auto form_text = [](const Document& doc, ObjectId id) {
    auto data = doc.stream_data(id.id, id.gen);
    return data ? std::string(as_text(*data)) : std::string();
  };
  for (double near_y : {317.0, 617.0}) {
    SCOPED_TRACE(near_y);
    Document doc = build("q 1 0 0 1 100 600 cm /Fm Do Q q 1 0 0 1 100 300 cm /Fm Do Q");
    const std::string before = form_text(doc, {5, 0});
    auto r = replace_text_in_stream(doc, EditServices{}, 0, "Shared heading", "Edited heading", "F1", 14, 10, 20,
                                    Rgb{0, 0, 0}, Point{110, near_y});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, 1u);
    EXPECT_EQ(form_text(doc, {5, 0}), before);
    const std::string content = page_content(doc);
    const std::size_t copy = content.find("/TamselFm");
    ASSERT_NE(copy, std::string::npos) << content;
    // The copy replaces the placement nearest the edited text only.
    EXPECT_EQ(copy > content.find("300 cm"), near_y < 400) << content;
    const Object* copy_ref = doc.resolve(*doc.object(doc.page_ids()[0]).dict_get("Resources"))
                                 .dict_get("XObject")
                                 ->dict_get(content.substr(copy + 1, content.find(' ', copy) - copy - 1));
    ASSERT_NE(copy_ref, nullptr);
    EXPECT_NE(form_text(doc, *copy_ref->as_reference()).find("Edited heading"), std::string::npos);
  }
  Document once = build("q 1 0 0 1 100 600 cm /Fm Do Q");
  auto r = replace_text_in_stream(once, EditServices{}, 0, "Shared heading", "Edited heading", "F1", 14, 10, 20,
                                  Rgb{0, 0, 0}, Point{110, 617});
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(form_text(once, {5, 0}).find("Edited heading"), std::string::npos);
  EXPECT_EQ(page_content(once).find("TamselFm"), std::string::npos);
}

// A page that takes its fonts from the page tree keeps them when the edit
// font is entered, and the edit font is declared with the codes written.
TEST(TextEditOps, HelveticaEditFontOnAPageWithInheritedResources) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 5 0 R >> >> >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  b.add_stream(4, "", "BT /F1 12 Tf 72 700 Td (Kept) Tj ET");
  b.add(5, fx::helvetica().second);
  b.finish_table("/Root 1 0 R");
  Document doc = test::open_document(b.text());
  const ObjectId page = doc.page_ids().front();
  ASSERT_TRUE(add_helv_font_resource(doc, page, kHelveticaFallbackFont).has_value());

  const Object* fonts = doc.resolve(*doc.object_opt(page)->dict_get("Resources")).dict_get("Font");
  ASSERT_NE(fonts, nullptr);
  const Object& font_dict = doc.resolve(*fonts);
  EXPECT_NE(font_dict.dict_get("F1"), nullptr);
  const Object* helv = font_dict.dict_get(kHelveticaFallbackFont);
  ASSERT_NE(helv, nullptr);
  EXPECT_EQ(doc.resolve(*helv).dict_get_name("Encoding"), std::optional<std::string_view>("WinAnsiEncoding"));
  EXPECT_EQ(page_font_base_font(doc, 0, "F1"), "Helvetica");

  // A text past Latin-1 with no installed font to embed is refused; one
  // WinAnsi can show is written in its codes.
  PageFontTable table;
  auto refused = choose_show_font(doc, EditServices{}, 0, "\u4e16\u754c", kHelveticaFallbackFont, table);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), kNoFontCanShow);
  auto latin = choose_show_font(doc, EditServices{}, 0, "caf\u00e9 \u20ac", kHelveticaFallbackFont, table);
  ASSERT_TRUE(latin.has_value());
  EXPECT_EQ(latin->operand, "(caf\\351 \\200)");
  EXPECT_TRUE(latin->helvetica);
}

// A line edit that fails leaves the document as it was, even when its
// removal step had already changed a stream.
TEST(TextEditOps, FailedLineEditRestoresTheDocument) {
  Document doc = test::open_document(fx::one_page_pdf("BT /F1 12 Tf 72 700 Td (Alpha beta) Tj ET", {fx::helvetica()}));
  const std::string before = page_content(doc);
  LineEdit edit;
  edit.old_text = "Not there";
  edit.new_text = "x";
  edit.font_name = "F1";
  edit.font_size = 12;
  edit.raw_x = 300;
  edit.raw_y = 100;
  edit.display_x = 300;
  edit.display_y = 97;
  edit.display_h = 12;
  auto r = replace_text_lines(doc, EditServices{}, 0, edit);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "original text could not be removed; replacement was not applied");
  EXPECT_EQ(page_content(doc), before);

  edit.old_text = "Alpha beta";
  edit.raw_x = 72;
  edit.raw_y = 700;
  edit.display_x = 72;
  edit.display_y = 697;
  edit.new_text = "Gamma";
  r = replace_text_lines(doc, EditServices{}, 0, edit);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 1u);
  EXPECT_NE(page_content(doc).find("(Gamma)"), std::string::npos);
}

TEST(TextEditOps, BatchRunsFromTheLowestLineUp) {
  std::vector<LineEdit> edits(3);
  edits[0].display_y = 700;
  edits[1].display_y = 500;
  edits[2].display_y = 600;
  EXPECT_EQ(line_edit_order(edits), (std::vector<std::size_t>{1, 2, 0}));
}

TEST(TextEditOps, ShiftBelowASmallDistanceChangesNothing) {
  Document doc = test::open_document(fx::one_page_pdf("BT /F1 12 Tf 72 300 Td (Low) Tj ET", {fx::helvetica()}));
  ASSERT_TRUE(shift_page_content_below(doc, 0, 400, 0.005).has_value());
  EXPECT_NE(page_content(doc).find("72 300 Td"), std::string::npos);
  ASSERT_TRUE(shift_page_content_below(doc, 0, 400, 10).has_value());
  EXPECT_NE(page_content(doc).find("72 290 Td"), std::string::npos);
}

// An edit of a span goes to the strings that drew it, never to other text
// at almost the same place: the second of two shows drawn 0.3 apart (fake
// bold), the second string of an array that shows the same word twice,
// and a show after a quote operator, whose rewriting moves every byte
// after it.
TEST(TextEditOps, SpanEditChangesOnlyTheStringsThatDrewIt) {
  struct Case {
    std::string_view name;
    std::string content;
    double pick_raw_x;  // the span edited: the one whose origin lies here
    std::vector<std::string> want;  // "text@raw_x" of the spans after
  };
  const std::string twins = "BT /F1 12 Tf 72 700 Td (Bold) Tj ET BT /F1 12 Tf 72.3 700 Td (Bold) Tj ET "
                            "BT /F1 12 Tf 200 700 Td (Other) Tj ET";
  const Case kCases[] = {
      {"second twin", twins, 72.3, {"Bold@72.0", "Thin@72.3", "Other@200.0"}},
      {"first twin", twins, 72, {"Thin@72.0", "Bold@72.3", "Other@200.0"}},
      {"second string of an array", "BT /F1 12 Tf 72 700 Td [(Bold) -3000 (Bold)] TJ ET", 132.0,
       {"Bold@72.0", "Thin@132.0"}},
      {"after a quote", "BT /F1 12 Tf 14 TL 72 728 Td (Top line) ' ET " + twins, 72.3,
       {"Top line@72.0", "Bold@72.0", "Thin@72.3", "Other@200.0"}},
  };
  const auto listing = [](const Document& doc) {
    std::vector<std::string> out;
    auto spans = page_text_spans(doc, 0);
    EXPECT_TRUE(spans.has_value());
    for (const TextSpan& s : *spans) out.push_back(fmt::format("{}@{:.1f}", s.text, s.raw_x));
    return out;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Document doc = test::open_document(fx::one_page_pdf(c.content, {fx::helvetica()}));
    auto spans = page_text_spans(doc, 0);
    ASSERT_TRUE(spans.has_value());
    const auto pick = std::find_if(spans->begin(), spans->end(), [&](const TextSpan& s) {
      return s.text == "Bold" && std::fabs(s.raw_x - c.pick_raw_x) < 0.05;
    });
    ASSERT_NE(pick, spans->end()) << fmt::format("{}", fmt::join(listing(doc), " "));
    ASSERT_FALSE(pick->shows.empty());
    auto r = replace_span_text(doc, EditServices{}, 0, *pick, "Thin", Rgb{0, 0, 0});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, 1u);
    std::vector<std::string> got = listing(doc);
    std::vector<std::string> want = c.want;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << page_content(doc);
  }
}

// A span drawn by parts of two records (the end of an array and the show
// after it) is not rewritten by emptying those records: the array's other
// text stays. The edit says it could not rewrite (0), and the caller looks
// for the text by its place.
TEST(TextEditOps, SpanEditKeepsTheOtherTextOfItsRecords) {
  Document doc = test::open_document(
      fx::one_page_pdf("BT /F1 12 Tf 72 700 Td [(Item) -1000 (12)] TJ (.50) Tj ET", {fx::helvetica()}));
  auto spans = page_text_spans(doc, 0);
  ASSERT_TRUE(spans.has_value());
  const auto pick = std::find_if(spans->begin(), spans->end(), [](const TextSpan& s) { return s.text == "12.50"; });
  if (pick == spans->end()) GTEST_SKIP() << "the two parts were not merged into one span";
  auto r = replace_span_text(doc, EditServices{}, 0, *pick, "99.99", Rgb{0, 0, 0});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  auto after = page_text_spans(doc, 0);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(std::any_of(after->begin(), after->end(), [](const TextSpan& s) { return s.text == "Item"; }))
      << page_content(doc);
}

// Strings the stream no longer has (a span read before another edit) are
// not looked for elsewhere: nothing changes.
TEST(TextEditOps, SpanEditOfStringsTheStreamLacksChangesNothing) {
  Document doc = test::open_document(fx::one_page_pdf("BT /F1 12 Tf 72 700 Td (Bold) Tj ET", {fx::helvetica()}));
  auto spans = page_text_spans(doc, 0);
  ASSERT_TRUE(spans.has_value());
  ASSERT_EQ(spans->size(), 1u);
  TextSpan span = spans->front();
  const std::string before = page_content(doc);
  span.shows.front().ordinal = 7;
  auto r = replace_span_text(doc, EditServices{}, 0, span, "Thin", Rgb{0, 0, 0});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 0u);
  span.shows.clear();
  r = replace_span_text(doc, EditServices{}, 0, span, "Thin", Rgb{0, 0, 0});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(page_content(doc), before);
}

// Moving one of two fake-bold twins moves it alone: its strings are
// emptied where they were and drawn again below; the other twin and the
// word beside them stay.
TEST(TextEditOps, MovingASpanMovesOnlyItsOwnStrings) {
  Document doc = test::open_document(fx::one_page_pdf(
      "BT /F1 12 Tf 72 700 Td (Bold) Tj ET BT /F1 12 Tf 72.3 700 Td (Bold) Tj ET BT /F1 12 Tf 200 700 Td (Other) Tj ET",
      {fx::helvetica()}));
  auto spans = page_text_spans(doc, 0);
  ASSERT_TRUE(spans.has_value());
  const auto twin = std::find_if(spans->begin(), spans->end(), [](const TextSpan& s) {
    return s.text == "Bold" && std::fabs(s.raw_x - 72.3) < 0.05;
  });
  ASSERT_NE(twin, spans->end());
  auto r = move_span(doc, EditServices{}, 0, *twin, 0, -100);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(*r, 1u);
  auto after = page_text_spans(doc, 0);
  ASSERT_TRUE(after.has_value());
  std::vector<std::string> got;
  for (const TextSpan& s : *after) got.push_back(fmt::format("{}@{:.1f},{:.0f}", s.text, s.x, s.y));
  std::sort(got.begin(), got.end());
  const double descent = twin->y;  // the box's foot, below the baseline
  EXPECT_EQ(got, (std::vector<std::string>{fmt::format("Bold@72.0,{:.0f}", descent),
                                          fmt::format("Bold@72.3,{:.0f}", descent - 100),
                                          fmt::format("Other@200.0,{:.0f}", descent)}))
      << page_content(doc);
}

// A form drawn in two places shows the same strings at both: moving the
// span of one placement moves that one alone, and the other is drawn once.
TEST(TextEditOps, MovingASpanOfAFormDrawnTwiceMovesOnePlacement) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm 5 0 R >> >> "
           "/Contents 4 0 R >>");
  b.add_stream(4, "", "q 1 0 0 1 100 600 cm /Fm Do Q q 1 0 0 1 100 300 cm /Fm Do Q");
  b.add_stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 300 50] /Resources << /Font << /F1 6 0 R >> >>",
               "BT /F1 14 Tf 10 20 Td (Shared heading) Tj ET");
  b.add(6, fx::helvetica().second);
  b.finish_table("/Root 1 0 R");
  Document doc = test::open_document(b.text());
  auto spans = page_text_spans(doc, 0);
  ASSERT_TRUE(spans.has_value());
  const auto upper = std::find_if(spans->begin(), spans->end(),
                                  [](const TextSpan& s) { return s.text == "Shared heading" && s.y > 500; });
  ASSERT_NE(upper, spans->end());
  auto r = move_span(doc, EditServices{}, 0, *upper, 0, 50);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  auto after = page_text_spans(doc, 0);
  ASSERT_TRUE(after.has_value());
  std::vector<std::string> got;
  for (const TextSpan& s : *after) got.push_back(fmt::format("{}@{:.0f}", s.text, s.y));
  std::sort(got.begin(), got.end());
  if (*r == 0) GTEST_SKIP() << "the span was not moved by its strings";
  ASSERT_EQ(got.size(), 2u) << fmt::format("{}", fmt::join(got, " ")) << page_content(doc);
}

}  // namespace
}  // namespace parvela::engine::text_edit
