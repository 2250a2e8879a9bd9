/*
 * Checks PDF annotations from the dictionary up to the saved file. Records are parsed from and
 * written to dictionaries first; then annotations are added, listed, moved and deleted on a
 * one-page document, and the drawing code of their appearance streams is compared as text. Most
 * page tests start from a Doc, call the engine with a page index or object id, and look the
 * objects up again in the document. Some finally hand the written file to qpdf. The last test
 * covers the fingerprint that ties a review to its document.
 */
#include "engine/annotations/annotation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/annotations/annotation_appearance.h"
#include "engine/annotations/annots.h"
#include "engine/annotations/review_fingerprint.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/text_string.h"
#include "engine/document/writer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine::annotations {
namespace {

// A short local name for the parser that turns PDF syntax in a string into an Object.
const auto parse = &test::parse_object_text;

// A missing pointer falls back to the null reference, and anything that is not a stream gives an
// empty string, so an absent appearance shows up as a failed comparison and not as a crash.
std::string data_of(const Document& doc, const Object* ref) {
  const Object& s = doc.resolve(ref ? *ref : Object::null_ref());
  return s.as_stream() ? std::string(as_text(s.as_stream()->data.copy())) : std::string();
}

// An element that is not a number becomes -999, which keeps the length and position of the others.
// A missing or non-array object gives an empty vector.
std::vector<double> numbers(const Object* o) {
  std::vector<double> out;
  if (o && o->as_array()) {
    for (const Object& e : *o->as_array()) out.push_back(e.as_number().value_or(-999));
  }
  return out;
}

// A new document with a single page of 612 by 792 units, so 0 is the only valid page index.
// annot() returns a reference into the document, and tests fetch it again after a change.
struct Doc {
  Document doc = Document::new_document();
  ObjectId page;
  Doc() { page = *doc.add_page(612, 792); }
  const Object& annot(ObjectId id) const { return doc.object(id); }
  const Object* page_annots() const { return doc.object(page).dict_get("Annots"); }
  // Saves and hands the file to qpdf --check.
  void check_with_qpdf(const std::string& name) const {
    // Returns early when qpdf is absent; the checks made in the test before this still count.
    if (!test::programs_or_skip({"qpdf"})) return;
    test::TempDir dir("annotations");
    const auto path = dir.path() / name;
    test::write_file(path, *engine::write(doc, engine::default_write_options(doc)));
    test::run_tool("qpdf --check " + test::shell_quote(path.string()));
  }
};

TEST(AnnotationRecord, ReadsTheSupportedShapesAndSkipsTheRest) {
  struct Case {
    const char* dict;
    bool listed;
  };
  // The subtype must be a name, spelled exactly, of a supported kind. /Rect needs four numbers:
  // three are too few and a string among them spoils it, but a fifth is ignored.
  const Case cases[] = {
      {"<< /Subtype /Widget /Rect [0 0 1 1] >>", false},
      {"<< /Subtype /Redact /Rect [0 0 1 1] >>", false},
      {"<< /Subtype (Highlight) /Rect [0 0 1 1] >>", false},
      {"<< /Subtype /highlight /Rect [0 0 1 1] >>", false},
      {"<< /Subtype /Square /Rect [0 0 100] >>", false},
      {"<< /Subtype /Square /Rect [0 0 (a) 5] >>", false},
      {"<< /Subtype /Square /Rect [0 0 100 50 7] >>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dict);
    EXPECT_EQ(Annotation::from_dict(parse(c.dict), std::nullopt).has_value(), c.listed);
  }
  // One dictionary with many odd values, to show that each is dropped or cut down alone and the
  // annotation is still read.
  auto a = Annotation::from_dict(
      parse("<< /Subtype /Ink /Rect [10 20 5 8] /C [1 0] /IC [1 0 0 0.5] /CA 2 /QuadPoints [1 2 (x) 3] "
            "/InkList [[1 2 3 4] 5 [6 7]] /Border [0 0 2 [3]] /Name /Approved /Parent 9 0 R /L [1 2 3 4] >>"),
      ObjectId{7, 0});
  ASSERT_TRUE(a);
  // Corners are kept as written, even though the second lies left of and below the first.
  EXPECT_EQ(a->rect, (AnnotRect{10, 20, 5, 8}));
  // Two components make no colour, so the field stays unset.
  EXPECT_FALSE(a->color);
  // Of four components the first three are taken as they are; there is no conversion from CMYK.
  EXPECT_EQ(*a->interior_color, (Rgb{1, 0, 0}));
  // Reading keeps the value out of range; it is with_opacity that limits it, as the last lines
  // show.
  EXPECT_EQ(*a->opacity, 2);
  // The string is left out and the numbers close up, so three remain.
  EXPECT_EQ(*a->quad_points, (std::vector<double>{1, 2, 3}));
  // The 5 between the strokes is not an array and is skipped, which puts [6 7] at index 1.
  ASSERT_EQ(a->ink_list->size(), 2u);
  EXPECT_EQ((*a->ink_list)[1], (std::vector<double>{6, 7}));
  // The width is the third element of /Border; the dash array after it does not disturb it.
  EXPECT_EQ(*a->border_width, 2);
  EXPECT_EQ(*a->name, "Approved");
  EXPECT_EQ(a->parent, (ObjectId{9, 0}));
  EXPECT_EQ(a->object_id, (ObjectId{7, 0}));
  EXPECT_EQ(a->with_opacity(2).opacity, 1);
  EXPECT_EQ(a->with_opacity(-0.5).opacity, 0);
}

TEST(AnnotationRecord, ContentsFallBackToRichText) {
  struct Case {
    const char* dict;
    std::optional<std::string> contents;
  };
  // Blank /Contents counts as absent and lets /RC step in, but real text keeps its outer spaces,
  // while rich text is trimmed. Entities are decoded once: "&amp;lt;" becomes "&lt;" and not "<".
  // The references for CR and LF each give a line feed, hence two.
  const Case cases[] = {
      {"<< /Contents (   ) /RC (<p>Hi &amp;lt;you&amp;gt;</p>) >>", "Hi &lt;you&gt;"},
      {"<< /Contents (   ) >>", std::nullopt},
      {"<< /Contents (  note  ) >>", "  note  "},
      {"<< /RC ( <b>x</b> ) >>", "x"},
      {"<< /RC (a&#13;&#10;b) >>", "a\n\nb"},
      {"<< /Contents <FEFF00E9> >>", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dict);
    Object o = parse(c.dict);
    // Subtype and Rect are added here because from_dict refuses a dictionary without them, and the
    // result is dereferenced below.
    o.as_dictionary_mut()->set("Subtype", Object::name("Text"));
    o.as_dictionary_mut()->set("Rect", rect_to_array(0, 0, 1, 1));
    EXPECT_EQ(Annotation::from_dict(o, std::nullopt)->contents, c.contents);
  }
}

TEST(AnnotationRecord, WritesOnlyWhatIsSetAndNonAsciiTextAsUtf16) {
  Annotation bare;
  bare.kind = AnnotationKind::Square;
  bare.rect = {1, 2, 3, 4};
  const Object written = bare.to_dict();
  std::vector<std::string> keys;
  for (const auto& [k, v] : *written.as_dictionary()) keys.push_back(k.str());
  // F and Type are written although only kind and rect were set; unset fields leave no key behind.
  EXPECT_EQ(keys, (std::vector<std::string>{"F", "Rect", "Subtype", "Type"}));

  Annotation full = bare;
  full.border_width = 1.5;
  full.contents = "Caf\xC3\xA9";
  full.author = "Ann";
  const Object o = full.to_dict();
  const Array& border = *o.dict_get("Border")->as_array();
  // A whole number is written as an integer, and only the width of 1.5 needs a real.
  EXPECT_EQ(border[0].kind(), ObjectKind::Integer);
  EXPECT_EQ(border[2], Object::real(1.5));
  EXPECT_EQ(*o.dict_get("T")->as_string(), "Ann");
  const std::string& bytes = *o.dict_get("Contents")->as_string();
  // The accented letter forces UTF-16, marked by the bytes FE FF; the plain ASCII author above is
  // stored byte for byte.
  EXPECT_EQ(bytes.substr(0, 2), "\xFE\xFF");
  EXPECT_EQ(decode_text_string(bytes), "Caf\xC3\xA9");
  EXPECT_EQ(Annotation::from_dict(o, std::nullopt)->contents, full.contents);
}

TEST(PageAnnotations, HighlightGetsQuadPointsAndATranslucentAppearance) {
  Doc d;
  auto id = add_highlight(d.doc, 0, {100, 700, 200, 712});
  ASSERT_TRUE(id);
  const Object& a = d.annot(*id);
  // The corners run top left, top right, bottom left, bottom right, so both points with y = 712
  // come before those with 700.
  EXPECT_EQ(numbers(a.dict_get("QuadPoints")), (std::vector<double>{100, 712, 200, 712, 100, 700, 200, 700}));
  EXPECT_EQ(numbers(a.dict_get("C")), (std::vector<double>{1, 1, 0}));
  // The opacity is not in the annotation but in the graphics state of its appearance, checked
  // below.
  EXPECT_FALSE(a.dict_get("CA"));
  const Object* n = a.dict_get("AP")->as_dictionary()->get("N");
  const Object& ap = d.doc.resolve(*n);
  // The appearance has its own origin, so only the size counts: 200 - 100 = 100 wide and 712 - 700
  // = 12 high.
  EXPECT_EQ(numbers(ap.dict_get("BBox")), (std::vector<double>{0, 0, 100, 12}));
  EXPECT_EQ(data_of(d.doc, n), "/GS0 gs\n1 1 0 rg\n0 0 100 12 re f\n");
  const Object& gs = d.doc.resolve(*ap.dict_get("Resources")->dict_get("ExtGState")->dict_get("GS0"));
  EXPECT_EQ(gs.dict_get("ca")->as_number(), 0.35);
  // Multiply lets dark text show through the yellow fill.
  EXPECT_EQ(*gs.dict_get_name("BM"), "Multiply");
  EXPECT_EQ(numbers(d.page_annots()), std::vector<double>{-999});  // one reference
  d.check_with_qpdf("highlight.pdf");
}

TEST(PageAnnotations, MarkupAndInkAppearances) {
  struct Case {
    AnnotationKind kind;
    AnnotRect rect;
    std::optional<Rgb> color;
    std::optional<std::vector<std::vector<double>>> ink;
    std::string content;  // empty: no appearance
  };
  // Lines are drawn from the box's own corner: a strike-out 10 high runs at y = 5, and an
  // underline with x given as 50 to 0 is still 50 long. Ink points lose the corner (10, 10), so
  // (20, 30) becomes (10, 20). A stroke of a single point sets up the pen but draws no path, while
  // an empty ink list and a link get no appearance.
  const Case cases[] = {
      {AnnotationKind::StrikeOut, {0, 0, 50, 10}, Rgb{1, 0, 0}, {}, "/GS0 gs\n1 0 0 RG\n1 w\n0 5 m 50 5 l S\n"},
      {AnnotationKind::Underline, {50, 0, 0, 10}, Rgb{0, 1, 0}, {}, "/GS0 gs\n0 1 0 RG\n1 w\n0 0 m 50 0 l S\n"},
      {AnnotationKind::Ink, {10, 10, 40, 40}, {}, std::vector<std::vector<double>>{{10, 10, 20, 30}},
       "0 0 0 RG\n2 w\n1 J 1 j\n0 0 m\n10 20 l\nS\n"},
      {AnnotationKind::Ink, {10, 10, 40, 40}, {}, std::vector<std::vector<double>>{{10, 10}}, "0 0 0 RG\n2 w\n1 J 1 j\n"},
      {AnnotationKind::Ink, {10, 10, 40, 40}, {}, std::vector<std::vector<double>>{}, ""},
      {AnnotationKind::Link, {0, 0, 24, 24}, {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kind_name(c.kind)));
    Doc d;
    Annotation a;
    a.kind = c.kind;
    a.rect = c.rect;
    a.color = c.color;
    a.ink_list = c.ink;
    auto id = add_annotation(d.doc, 0, a);
    ASSERT_TRUE(id);
    const Object* ap = d.annot(*id).dict_get("AP");
    // Stops before the dereference below, as there is no /AP to look into.
    if (c.content.empty()) {
      EXPECT_FALSE(ap);
      continue;
    }
    ASSERT_TRUE(ap);
    EXPECT_EQ(data_of(d.doc, ap->as_dictionary()->get("N")), c.content);
  }
}

TEST(PageAnnotations, PageIndexIsCheckedBeforeAnythingIsStored) {
  Doc d;
  // Counted first, because an annotation brings several objects and a late failure would leave
  // some of them orphaned in the document.
  const std::size_t objects = d.doc.objects.size();
  // Indexes count from 0, so 1 is the first one past the single page.
  auto id = add_highlight(d.doc, 1, {0, 0, 1, 1});
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind, PdfErrorKind::PageIndex);
  EXPECT_FALSE(add_free_text(d.doc, 1, {0, 0, 1, 1}, "x", 12));
  EXPECT_FALSE(page_annotations(d.doc, 1));
  EXPECT_EQ(d.doc.objects.size(), objects);
}

TEST(PageAnnotations, AnnotsHeldByReferenceAreFollowed) {
  Doc d;
  // The page holds only a reference, and the list is an object of its own.
  const ObjectId array = *content::add_object(d.doc, Object::array({}));
  d.doc.objects[d.page].dict_of_mut()->set("Annots", Object::reference(array));
  auto first = add_highlight(d.doc, 0, {0, 0, 10, 10});
  auto second = add_free_text(d.doc, 0, {0, 0, 100, 30}, "x", 12);
  ASSERT_TRUE(first && second);
  // Both entries went into the referenced array; the page was not given a second list.
  EXPECT_EQ(d.doc.object(array).as_array()->size(), 2u);
  EXPECT_EQ(page_annotations(d.doc, 0)->size(), 2u);

  EXPECT_TRUE(*delete_annotation(d.doc, 0, *first));
  // Deleting removes the object itself as well as its place in the list.
  EXPECT_FALSE(d.doc.object_opt(*first));
  EXPECT_TRUE(*delete_annotation(d.doc, 0, *second));
  // With the last annotation gone, the page's /Annots key goes too.
  EXPECT_FALSE(d.doc.object(d.page).dict_get("Annots"));
  d.check_with_qpdf("indirect.pdf");

  // An /Annots of another form is reported, not passed over.
  d.doc.objects[d.page].dict_of_mut()->set("Annots", Object::integer(3));
  EXPECT_FALSE(add_highlight(d.doc, 0, {0, 0, 1, 1}));
}

TEST(PageAnnotations, DeletingActsOnlyOnWhatThePageLists) {
  Doc d;
  auto kept = add_highlight(d.doc, 0, {0, 0, 10, 10});
  // A copy, not a reference, so that a change to the catalog would be noticed.
  const Object catalog = d.doc.object(d.doc.root);
  // The catalog is a real object but not on the page's list, so the call succeeds with false and
  // touches nothing.
  auto removed = delete_annotation(d.doc, 0, d.doc.root);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  EXPECT_EQ(d.doc.object(d.doc.root), catalog);
  EXPECT_TRUE(d.doc.object_opt(*kept));
  // Moving takes no page index, so it has to refuse an id that is not an annotation by itself.
  EXPECT_EQ(move_annotation(d.doc, d.doc.root, {0, 0, 1, 1}).error().kind, PdfErrorKind::ObjectNotFound);
  EXPECT_FALSE(d.doc.object(d.doc.root).dict_get("Rect"));
}

TEST(PageAnnotations, ListingKeepsOrderIdsAndSkipsUnsupported) {
  Doc d;
  const ObjectId widget = *content::add_object(d.doc, parse("<< /Subtype /Widget /Rect [0 0 1 1] >>"));
  const ObjectId popup = *content::add_object(d.doc, parse("<< /Subtype /Popup /Rect [0 0 1 1] >>"));
  // The widget is unsupported and object 999 does not exist, so both are passed over. The square
  // stands in the array directly.
  Array annots{Object::reference(widget), Object::reference(ObjectId{999, 0}),
               parse("<< /Subtype /Square /Rect [1 2 3 4] >>"), Object::reference(popup)};
  d.doc.objects[d.page].dict_of_mut()->set("Annots", Object::array(annots));
  auto list = page_annotations(d.doc, 0);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].kind, AnnotationKind::Square);
  // A dictionary written straight into the array has no object number, so it can be listed but not
  // addressed by id.
  EXPECT_FALSE((*list)[0].object_id);
  EXPECT_EQ((*list)[1].object_id, popup);
}

TEST(PageAnnotations, MoveKeepsTheAppearanceUnlessTheSizeChanges) {
  Doc d;
  auto id = add_highlight(d.doc, 0, {100, 700, 200, 712});
  const Object* n = d.annot(*id).dict_get("AP")->as_dictionary()->get("N");
  // The id is copied because n points into the annotation, which the moves below change.
  const ObjectId ap = *n->as_reference();
  // A foreign appearance with an origin of its own.
  d.doc.objects[ap].as_stream_mut()->dict.set("BBox", rect_to_array(5, 5, 105, 17));

  // Still 100 by 12, so the drawing is left alone; the box starting at (5, 5) would have become
  // (0, 0) had it been redrawn.
  ASSERT_TRUE(move_annotation(d.doc, *id, {300, 100, 400, 112}));
  EXPECT_EQ(numbers(d.annot(*id).dict_get("Rect")), (std::vector<double>{300, 100, 400, 112}));
  EXPECT_EQ(numbers(d.doc.object(ap).dict_get("BBox")), (std::vector<double>{5, 5, 105, 17}));
  // Quad points stay where they were.
  EXPECT_EQ(numbers(d.annot(*id).dict_get("QuadPoints"))[0], 100);

  // Now 50 by 24, with x given in reverse. /Rect keeps the order passed in, and the redrawn
  // appearance uses the plain width and height.
  ASSERT_TRUE(move_annotation(d.doc, *id, {350, 100, 300, 124}));
  EXPECT_EQ(numbers(d.annot(*id).dict_get("Rect")), (std::vector<double>{350, 100, 300, 124}));
  EXPECT_EQ(numbers(d.doc.object(ap).dict_get("BBox")), (std::vector<double>{0, 0, 50, 24}));
}

TEST(PageAnnotations, ConvenienceRecords) {
  Doc d;
  auto line = add_measurement_line(d.doc, 0, 50, 60, 10, 100, "");
  // The line spans x 10 to 50 and y 60 to 100; a margin of 4 on each side gives 6, 56, 54, 104. /L
  // below keeps the direction as drawn.
  EXPECT_EQ(numbers(d.annot(*line).dict_get("Rect")), (std::vector<double>{6, 56, 54, 104}));
  EXPECT_EQ(numbers(d.annot(*line).dict_get("L")), (std::vector<double>{50, 60, 10, 100}));
  // An empty label is still written, as an empty string.
  EXPECT_EQ(*d.annot(*line).dict_get("Contents")->as_string(), "");
  auto link = add_link(d.doc, 0, {1, 2, 3, 4}, "https://example.org");
  const Object& l = d.annot(*link);
  EXPECT_EQ(*l.dict_get("A")->dict_get("URI")->as_string(), "https://example.org");
  EXPECT_EQ(l.dict_get("Border")->as_array()->size(), 3u);
}

TEST(FreeTextAndStamps, FreeTextBoxWrapsAndEncodesWinAnsi) {
  // The box is 200 by 50. The border is inset by 0.4 on each side, leaving 199.20 by 49.20. The
  // text starts at 0.3 of the font size, 3.60, and its baseline lies at 50 - 3.60 - 10.20 = 36.20.
  const std::string hello(as_text(free_text_appearance_content({100, 100, 300, 150}, "Hello", 12)));
  for (const char* want : {"0 0 200.00 50.00 re\n", "0.4 0.4 199.20 49.20 re\n", "/Helv 12 Tf\n",
                           "1 0 0 1 3.60 36.20 Tm (Hello) Tj\n"}) {
    EXPECT_NE(hello.find(want), std::string::npos) << want << " in\n" << hello;
  }
  // A blank line takes a line step and writes nothing; a box too small for
  // every line keeps what fits.
  const std::string lines(as_text(free_text_appearance_content({0, 0, 200, 100}, "A\n\nB", 10)));
  EXPECT_NE(lines.find("Tm (A) Tj"), std::string::npos);
  // The first baseline is at 100 - 3 - 8.5 = 88.5. Two steps of 12 lead to 64.5, so the blank line
  // was counted.
  EXPECT_NE(lines.find("1 0 0 1 3.00 64.50 Tm (B) Tj"), std::string::npos) << lines;
  // In a box 20 high the first baseline is at 8.5 and the second would be at -3.5, below the edge.
  const std::string cut(as_text(free_text_appearance_content({0, 0, 60, 20}, "one\ntwo\nthree", 10)));
  EXPECT_EQ(cut.find("(two)"), std::string::npos);

  const std::string cafe(as_text(free_text_appearance_content({0, 0, 200, 50}, "Caf\xC3\xA9 (x)", 12)));
  // WinAnsi stores the accented letter as the single byte E9, and parentheses are escaped since
  // they delimit a PDF string.
  EXPECT_NE(cafe.find("(Caf\xE9 \\(x\\)) Tj"), std::string::npos) << cafe;

  Doc d;
  // The box is too small for text of size 30, so the appearance is made larger, 60 by 42.
  auto id = add_free_text(d.doc, 0, {0, 0, 20, 20}, "Caf\xC3\xA9", 30);
  ASSERT_TRUE(id);
  const Object& a = d.annot(*id);
  EXPECT_EQ(*a.dict_get("DA")->as_string(), "/Helv 30 Tf 0 0 0 rg");
  EXPECT_EQ(decode_text_string(*a.dict_get("Contents")->as_string()), "Caf\xC3\xA9");
  const Object& ap = d.doc.resolve(*a.dict_get("AP")->as_dictionary()->get("N"));
  EXPECT_EQ(numbers(ap.dict_get("BBox")), (std::vector<double>{0, 0, 60, 42}));
  const Object& font = d.doc.resolve(*ap.dict_get("Resources")->dict_get("Font")->dict_get("Helv"));
  EXPECT_EQ(*font.dict_get_name("Encoding"), "WinAnsiEncoding");
  // Pins the order of creation: the font gets its number first and the annotation comes two later.
  EXPECT_EQ(id->id, ap.dict_get("Resources")->dict_get("Font")->dict_get("Helv")->as_reference()->id + 2);
}

TEST(FreeTextAndStamps, StampDrawing) {
  const std::string plain = stamp_appearance_content(200, 60, "APPROVED", "green", std::nullopt);
  // The size is (200 - 20) / 5.557 = 32.39, where 5.557 is the width of APPROVED in Helvetica at
  // size 1. The baseline is 30 - 0.3 * 32.39 = 20.283, and x leaves equal room on both sides.
  EXPECT_EQ(plain,
            "0.9 0.98 0.9 rg 0 0 200 60 re f\n0.2 0.6 0.2 RG 2 w 0 0 200 60 re S\n0.2 0.6 0.2 rg\nBT\n/Helv 32.39 Tf\n"
            "1 0 0 1 10.004385 20.283 Tm\n(APPROVED) Tj\nET\n");
  // The word fits the box with the border's margin, at its real width.
  for (const auto& [w, h] : {std::pair{150.0, 50.0}, {200.0, 60.0}, {80.0, 30.0}}) {
    const std::string drawn = stamp_appearance_content(w, h, "APPROVED", "green", std::nullopt);
    // Skips the six characters of "/Helv " and lets stod read up to the next space.
    const double size = std::stod(drawn.substr(drawn.find("/Helv ") + 6));
    // The margin is 10 on each side; 19.9 instead of 20 allows for rounding of the printed size.
    EXPECT_LE(5.557 * size, w - 19.9) << w;
  }
  // Themes compare exactly; an unknown one is grey.
  EXPECT_EQ(stamp_appearance_content(200, 60, "X", "Red", std::nullopt).substr(0, 14), "0.95 0.95 0.95");
  // Narrow stamps and empty names fall back to the smallest size.
  EXPECT_NE(stamp_appearance_content(20, 60, "DRAFT", "blue", std::nullopt).find("/Helv 6 Tf"), std::string::npos);
  // An empty name has no width to fit, so a box 30 wide still allows 33.
  EXPECT_NE(stamp_appearance_content(30, 60, "", "blue", std::nullopt).find("/Helv 33 Tf"), std::string::npos);
  // At a width of 10 the margins leave no room at all, and the smallest size applies.
  EXPECT_NE(stamp_appearance_content(10, 60, "", "blue", std::nullopt).find("/Helv 6 Tf"), std::string::npos);
  // The optional second line goes through the same encoding and escaping as the name.
  const std::string dated = stamp_appearance_content(200, 60, "R\xC3\xA9vis\xC3\xA9", "red", std::string("(final)"));
  EXPECT_NE(dated.find("(R\xE9vis\xE9) Tj"), std::string::npos);
  EXPECT_NE(dated.find("(\\(final\\)) Tj"), std::string::npos);

  Doc d;
  // The rectangle is 200 by 60, the size for which the content was drawn; the stream is stored
  // unchanged, as checked below.
  auto id = add_stamp(d.doc, 0, {50, 50, 250, 110}, "APPROVED", plain);
  ASSERT_TRUE(id);
  const Object& ap = d.doc.resolve(*d.annot(*id).dict_get("AP")->as_dictionary()->get("N"));
  EXPECT_EQ(numbers(ap.dict_get("BBox")), (std::vector<double>{0, 0, 200, 60}));
  EXPECT_EQ(std::string(as_text(ap.as_stream()->data.copy())), plain);
  EXPECT_EQ(*d.annot(*id).dict_get_name("Name"), "APPROVED");
  d.check_with_qpdf("stamp.pdf");
}

TEST(ReviewFingerprint, NamesTheDocumentNotItsState) {
  Doc d;
  auto first = document_fingerprint(d.doc);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 64u);
  // Annotating and saving keep it: the package still belongs to the file.
  ASSERT_TRUE(add_highlight(d.doc, 0, {0, 0, 1, 1}));
  EXPECT_EQ(*first, *document_fingerprint(d.doc));
  // Without /ID the page contents decide; another drawing is another file.
  ASSERT_TRUE(d.doc.append_page_content(d.page.id, d.page.gen, as_bytes(std::string_view("0 0 1 1 re f\n"))));
  // Kept as a copy, to show that adding /ID changes the answer.
  const std::string drawn = *document_fingerprint(d.doc);
  EXPECT_NE(*first, drawn);
  // With /ID its first element decides, whatever the pages hold.
  d.doc.trailer.set("ID", Object::array({Object::string("abc"), Object::string("def")}));
  const std::string by_id = *document_fingerprint(d.doc);
  EXPECT_NE(by_id, drawn);
  ASSERT_TRUE(d.doc.append_page_content(d.page.id, d.page.gen, as_bytes(std::string_view("1 1 1 1 re f\n"))));
  EXPECT_EQ(by_id, *document_fingerprint(d.doc));
  // A save and a reopening must give the same result, since the first /ID element is meant to stay
  // with a file for good.
  auto reopened = Document::open(*engine::write(d.doc, engine::default_write_options(d.doc)));
  ASSERT_TRUE(reopened);
  EXPECT_EQ(by_id, *document_fingerprint(*reopened));
  // Only the first element differs from before, by one letter, and that alone makes it another
  // document.
  d.doc.trailer.set("ID", Object::array({Object::string("abd"), Object::string("def")}));
  EXPECT_NE(by_id, *document_fingerprint(d.doc));
}

}  // namespace
}  // namespace parvela::engine::annotations
