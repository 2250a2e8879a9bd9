/*
 * Exercises PDF redaction from number formatting up to whole documents that are saved and read by
 * outside tools. Low-level tests pass bare content strings or decoded images straight to the
 * rewriting and pixel code, while page tests build a document in memory, add marks or areas, run
 * the redaction and then inspect the content, the objects and the report. Page tests rely on
 * object numbering: a new document already holds objects 1 and 2, so the page becomes 3, its
 * contents 4 and the next stream 5. Resources can therefore name objects before they exist,
 * provided the creation order stays as it is. External tool checks skip themselves when a program
 * is not installed.
 */
#include "engine/redaction/redaction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/content/image.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/redaction/image_redact.h"
#include "engine/redaction/path_clip.h"
#include "engine/redaction/rewrite.h"
#include "engine/syntax/filters.h"
#include "engine/document/writer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

#define PARVELA_FUZZ_NO_MAIN
#include "tests/fuzz/redaction_fuzz.cpp"

namespace parvela::engine::redaction {
namespace {

const auto parse = &test::parse_object_text;

// Uses a non-fatal check because a fatal gtest assertion needs a void function. On failure the
// test goes on with a default id, so later checks are likely to fail as well.
ObjectId put(Document& doc, const std::string& text) {
  auto id = content::add_object(doc, parse(text));
  EXPECT_TRUE(id);
  return id ? *id : ObjectId{};
}

ObjectId put_stream(Document& doc, const std::string& dict, std::string_view data) {
  // Text that does not parse to a dictionary yields an empty stream dictionary instead of a null
  // dereference.
  const Object d = parse(dict);
  auto id = content::add_object(doc, Object::stream(d.as_dictionary() ? *d.as_dictionary() : Dictionary{},
                                                    Bytes(data.begin(), data.end())));
  EXPECT_TRUE(id);
  return id ? *id : ObjectId{};
}

// A one-page document whose page has `resources` and draws `content`.
struct OnePage {
  Document doc = Document::new_document();
  ObjectId page;

  // The contents stream is added right after the page, which is why objects added by a test start
  // at 5. Changing this order breaks every test that writes 5 0 R into its resources.
  OnePage(std::string_view content, const std::string& resources = "<< >>") {
    page = *doc.add_page(612, 792);
    const ObjectId contents = put_stream(doc, "<< >>", content);
    Dictionary* d = doc.objects[page].dict_of_mut();
    d->set("Contents", Object::reference(contents));
    d->set("Resources", parse(resources));
  }
  // Looks up /Contents at each call instead of keeping the id from construction, because a
  // redaction run can give the page a new stream.
  std::string content() const {
    const Object* c = doc.object(page).dict_get("Contents");
    return std::string(as_text(content::page_content_bytes(doc, *c)));
  }
};

// Sets the rectangle and leaves the rest at its defaults, which give an /IC of three zeros, hence
// the black fill.
RedactionArea black(Rect r) {
  RedactionArea a;
  a.rect = r;
  return a;
}

TEST(FormatNumber, IntegersFourDecimalsAndTheRest) {
  struct Case {
    double in;
    const char* want;
  };
  // Values are rounded to four decimals and trailing zeros are cut, so 0.1 + 0.2 gives 0.3. A tiny
  // negative keeps its sign as -0, a whole number too large for 64 bits is clamped to the largest
  // signed value, and infinity and NaN become 0 so that the output stays a valid PDF number.
  const Case cases[] = {{3, "3"},
                        {2.9999999, "3"},
                        {0.1 + 0.2, "0.3"},
                        {220.8, "220.8"},
                        {1.23456, "1.2346"},
                        {0.00001, "0"},
                        {-0.00001, "-0"},
                        {-12.5, "-12.5"},
                        {1e300, "9223372036854775807"},
                        {std::numeric_limits<double>::infinity(), "0"},
                        {std::nan(""), "0"}};
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(format_number(in), want);
  }
}

TEST(References, CountedWithoutTheObjectItselfAndCollectedWithDuplicates) {
  Document doc = Document::new_document();
  // The object refers to itself by the number it is about to get, which the next assertion
  // confirms.
  const ObjectId a = put(doc, "<< /Self 3 0 R >>");
  ASSERT_EQ(a, (ObjectId{3, 0}));
  put(doc, "[3 0 R << /X 3 0 R >> 4 0 R]");
  // Object 4 names object 3 twice, and both count. The /Self entry inside object 3 does not, so an
  // object that merely points at itself counts as unreferenced.
  EXPECT_EQ(count_references(doc, a), 2u);
  std::vector<ObjectId> all;
  // Collecting, unlike counting, filters nothing: the result keeps the duplicate and also the
  // array's reference to itself, in the order of appearance.
  collect_references(doc.object({4, 0}), all);
  EXPECT_EQ(all, (std::vector<ObjectId>{{3, 0}, {3, 0}, {4, 0}}));
  EXPECT_EQ(page_id(doc, 0).error().display(), "Invalid page index: 0 (document has 0 pages)");
}

// ------------------------------------------------------------------ Marks ---

TEST(Marks, WrittenAsGivenReadBackNormalisedAndAlwaysAttached) {
  OnePage p("");
  // The corners are deliberately swapped. The stored /Rect must keep this order, while reading the
  // marks back must give 100, 200, 300, 400.
  RedactionArea area = black({300, 400, 100, 200});
  auto first = add_redaction(p.doc, 0, area);
  ASSERT_TRUE(first);
  // Without overlay text the mark has neither /OverlayText nor /DA, so its text size and colour
  // have to come from defaults when it is read back.
  EXPECT_EQ(p.doc.object(*first),
            parse("<< /Type /Annot /Subtype /Redact /Rect [300.0 400.0 100.0 200.0] /P 3 0 R /IC [0.0 0.0 0.0] /F 4 >>"));
  area.overlay_text = "Confidential";
  area.font_size = 9;
  area.text_color = {1, 0, 0};
  ASSERT_TRUE(add_redaction(p.doc, 0, area));

  auto marks = page_redact_annotations(p.doc, p.page);
  ASSERT_TRUE(marks);
  const auto areas = areas_from_redact_annotations(*marks);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0].rect, (Rect{100, 200, 300, 400}));
  // These are the fallbacks for a mark without /DA: 12 points and white, which is legible on the
  // black fill.
  EXPECT_EQ(areas[0].font_size, 12);
  EXPECT_EQ(areas[0].text_color, (Rgb{1, 1, 1}));
  // Size and colour travel through the /DA string: 9 and red are written here as operators and
  // parsed out again for the checks on the second area.
  EXPECT_EQ(*p.doc.object((*marks)[1].first).dict_get("DA"), Object::string("/Helv 9 Tf 1 0 0 rg"));
  EXPECT_EQ(areas[1].overlay_text, "Confidential");
  EXPECT_EQ(areas[1].font_size, 9);
  EXPECT_EQ(areas[1].text_color, (Rgb{1, 0, 0}));

  // A direct dictionary and a lower-case subtype are no marks; an /Annots
  // that holds no array is replaced, so the mark is not stored unattached.
  Array& annots = *p.doc.objects[p.page].dict_of_mut()->get_mut("Annots")->as_array_mut();
  annots.push_back(parse("<< /Subtype /Redact /Rect [0 0 9 9] >>"));
  annots.push_back(Object::reference(put(p.doc, "<< /Subtype /redact /Rect [0 0 9 9] >>")));
  // The array now has four entries, but the count stays at 2 because the inline dictionary and the
  // lower-case /redact are passed over.
  EXPECT_EQ(pending_redaction_count(p.doc), 2u);
  p.doc.objects[p.page].dict_of_mut()->set("Annots", Object::integer(7));
  ASSERT_TRUE(add_redaction(p.doc, 0, black({0, 0, 5, 5})));
  // The two earlier marks were reachable through the old array alone, so the count drops to the
  // one just added.
  EXPECT_EQ(pending_redaction_count(p.doc), 1u);
  // Through a referenced array.
  const ObjectId shared = put(p.doc, "[]");
  p.doc.objects[p.page].dict_of_mut()->set("Annots", Object::reference(shared));
  ASSERT_TRUE(add_redaction(p.doc, 0, black({0, 0, 5, 5})));
  // The mark is appended to the referenced array object itself; the page goes on pointing at the
  // same object.
  EXPECT_EQ(p.doc.object(shared).as_array()->size(), 1u);
  EXPECT_EQ(add_redaction(p.doc, 1, area).error().display(), "Invalid page index: 1 (document has 1 pages)");
}

TEST(Marks, DefaultAppearanceReadings) {
  struct Case {
    const char* da;
    double size;
    Rgb color;
  };
  // Size is the number before Tf and colour the three numbers before rg, each with its own
  // fallback. A size of 0 or a missing one reads as 12. Two numbers, or a word among the three,
  // give white without disturbing the size: the fourth case still reads 8. Tabs and newlines
  // separate tokens just as spaces do.
  const Case cases[] = {{"/Helv 10.5 Tf 0.2 0.25 0.3333 rg", 10.5, {0.2, 0.25, 0.3333}},
                        {"/Helv 0 Tf 1 0 0 rg", 12, {1, 0, 0}},
                        {"Tf 1 0 0 rg", 12, {1, 0, 0}},
                        {"/Helv 8 Tf 0 0 rg", 8, {1, 1, 1}},
                        {"/Helv\t7\nTf 0 x 0 rg", 7, {1, 1, 1}}};
  for (const auto& [da, size, color] : cases) {
    SCOPED_TRACE(da);
    Dictionary d;
    d.set("DA", Object::string(da));
    EXPECT_EQ(default_appearance_font_size(d), size);
    EXPECT_EQ(default_appearance_text_color(d), color);
  }
  Dictionary utf16;
  utf16.set("OverlayText", Object::string("\xFE\xFF\x00" "A"));
  // An /IC with too few entries and a string among them falls back to black as a whole; the
  // leading 1 is not used as red.
  utf16.set("IC", parse("[1 (x)]"));
  // The dictionary has no /Rect, yet it still yields an area, so front() has an element to return.
  const auto area = areas_from_redact_annotations({{ObjectId{1, 0}, utf16}}).front();
  EXPECT_EQ(area.overlay_text, "\xEF\xBF\xBD\xEF\xBF\xBD\x00" "A");
  EXPECT_EQ(area.interior_color, (Rgb{0, 0, 0}));
}

// -------------------------------------------------------- Content rewrite ---

// A simple font whose A, B and C are 400, 500 and 600 thousandths wide.
constexpr const char* kFontResources =
    "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Test /FirstChar 65 /LastChar 67 "
    "/Widths [400 500 600] >> >> >>";

// Runs the rewriter without a page. The identity matrix makes content coordinates equal to area
// coordinates, so expected positions can be worked out straight from the operators.
std::string rewrite(std::string_view content, std::vector<Rect> areas, bool images_only = false) {
  Document doc = Document::new_document();
  RewriteContext context(doc);
  context.areas = std::move(areas);
  context.images_only = images_only;
  ResourceScope scope;
  scope.resources = parse(kFontResources);
  const RewriteResult r = rewrite_content(context, as_bytes(content), {1, 0, 0, 1, 0, 0}, scope, 0);
  return std::string(as_text(r.content));
}

TEST(Rewrite, CoveredGlyphsLeaveAndTheRestKeepTheirPlaces) {
  // At size 10 from x 100: A spans 100-104, B 104-109, C 109-115.
  const Rect over_b{104.5, 95, 108.5, 112};
  struct Case {
    const char* content;
    const char* want;
  };
  // A removed glyph is replaced by a TJ adjustment of its own width, negative because TJ
  // subtracts. B is 500 wide, so -500 moves the pen 5 points at size 10 and C still starts at 109.
  // In the third case the existing -100 merges with it to -600. The quote operator becomes T* plus
  // TJ, keeping its line move, and the trailing -500 holds the place for text that follows. Mode 3
  // text is invisible but can still be extracted, so it is removed as well.
  const Case cases[] = {
      {"BT /F1 10 Tf 100 100 Td (ABC) Tj ET", "BT\n/F1 10 Tf\n100 100 Td\n[<41> -500 <43>] TJ\nET\n"},
      {"BT /F1 10 Tf 100 100 Td [(A) -500 (BC)] TJ ET", "BT\n/F1 10 Tf\n100 100 Td\n[(A) -500 (BC)] TJ\nET\n"},
      {"BT /F1 10 Tf 100 100 Td [(AB) -100 (C)] TJ ET", "BT\n/F1 10 Tf\n100 100 Td\n[<41> -600 <43>] TJ\nET\n"},
      // A stray operand before the array: the array is what readers show.
      {"BT /F1 10 Tf 100 100 Td 0 [(ABC)] TJ ET", "BT\n/F1 10 Tf\n100 100 Td\n[<41> -500 <43>] TJ\nET\n"},
      {"BT /F1 10 Tf 10 TL 100 110 Td (AB) ' ET", "BT\n/F1 10 Tf\n10 TL\n100 110 Td\nT* [<41> -500 ] TJ\nET\n"},
      {"BT /F1 10 Tf 3 Tr 100 100 Td (AB) Tj ET", "BT\n/F1 10 Tf\n3 Tr\n100 100 Td\n[<41> -500 ] TJ\nET\n"},
      // A Q without its q is dropped, a q left open is closed.
      {"Q q 1 0 0 1 0 0 cm", "q\n1 0 0 1 0 0 cm\nQ\n"},
  };
  for (const auto& [content, want] : cases) {
    SCOPED_TRACE(content);
    EXPECT_EQ(rewrite(content, {over_b}), want);
  }
  // The second case moves the B right by 5 points, out of the area.
  EXPECT_EQ(rewrite("BT /F1 10 Tf 100 100 Td (ABC) Tj ET", {over_b}, true),
            "BT\n/F1 10 Tf\n100 100 Td\n(ABC) Tj\nET\n");
}

// Type 3 glyphs are as wide as the font matrix makes their widths: these
// are those of F1 in a glyph space of 500 units to the em.
TEST(Rewrite, Type3GlyphsAreMeasuredThroughTheFontMatrix) {
  // B's width of 250 times 0.002 is 0.5 em, which is 5 points at size 10 and gives the same -500
  // as F1. Were the widths read as thousandths, B would span 102 to 104.5 and the area would hit C
  // instead.
  Document doc = Document::new_document();
  RewriteContext context(doc);
  context.areas = {{104.5, 95, 108.5, 112}};
  ResourceScope scope;
  scope.resources = parse(
      "<< /Font << /F3 << /Type /Font /Subtype /Type3 /FontMatrix [0.002 0 0 0.002 0 0] /FontBBox [0 0 500 500] "
      "/CharProcs << >> /Encoding << /Differences [65 /A /B /C] >> /FirstChar 65 /LastChar 67 "
      "/Widths [200 250 300] >> >> >>");
  const std::string_view content = "BT /F3 10 Tf 100 100 Td (ABC) Tj ET";
  const RewriteResult r = rewrite_content(context, as_bytes(content), {1, 0, 0, 1, 0, 0}, scope, 0);
  EXPECT_EQ(as_text(r.content), "BT\n/F3 10 Tf\n100 100 Td\n[<41> -500 <43>] TJ\nET\n");
}

TEST(Rewrite, ReplacementTextsOfSequencesThatLostGlyphsGo) {
  // The area covers the first B, at 100 to 105, and misses the second one at 300. /ActualText
  // repeats the removed text in readable form, so it has to go with the glyph, but /Lang in the
  // same dictionary stays. The second sequence lost nothing and keeps its /Alt.
  const std::string out = rewrite(
      "/Span <</ActualText (SECRET) /Lang (en)>> BDC BT /F1 10 Tf 100 100 Td (B) Tj ET EMC "
      "/Span <</Alt (kept)>> BDC BT /F1 10 Tf 300 100 Td (B) Tj ET EMC",
      {{100, 95, 106, 112}});
  EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
  EXPECT_NE(out.find("/Lang (en)"), std::string::npos) << out;
  EXPECT_NE(out.find("/Alt (kept)"), std::string::npos) << out;
}

TEST(Paths, FillsLoseTheAreaStrokesAreCutClipsStay) {
  const Rect area{40, 40, 60, 60};
  const std::string fill = rewrite("0 0 100 100 re f", {area});
  std::size_t polygons = 0;
  // Cutting a hole out of the middle of the square leaves four pieces around it. Each is closed by
  // an h, so counting those counts the pieces without fixing their order or coordinates, and one f
  // at the end fills them together.
  for (std::size_t at = fill.find("h\n"); at != std::string::npos; at = fill.find("h\n", at + 1)) ++polygons;
  EXPECT_EQ(polygons, 4u) << fill;
  EXPECT_TRUE(fill.ends_with("h\nf\n")) << fill;

  struct Case {
    const char* content;
    const char* want;
  };
  // A stroke is split where it enters and leaves the area, here at x 40 and 60, and one starting
  // inside begins at the exit point. A fill wholly inside vanishes along with its operator, while
  // a rectangle that merely touches the edge at 60 keeps its re form. The all-zero matrix
  // collapses the line onto (50, 50), inside the area, so it goes but the cm stays. Clip paths
  // pass unchanged, since they paint nothing and cutting them would alter what later drawing
  // shows.
  const Case cases[] = {
      {"0 50 m 100 50 l S", "0 50 m\n40 50 l\n60 50 m\n100 50 l\nS\n"},
      {"50 50 m 100 50 l S", "60 50 m\n100 50 l\nS\n"},
      {"0 0 100 100 re W n", "0 0 100 100 re\nW\nn\n"},
      {"45 45 10 10 re f", ""},
      {"60 0 10 10 re f", "60 0 10 10 re\nf\n"},
      {"0 0 0 0 50 50 cm 0 50 m 100 50 l S", "0 0 0 0 50 50 cm\n"},
      {"0 50 m 100 50 l W n 0 50 m 100 50 l S",
       "0 50 m\n100 50 l\nW\nn\n0 50 m\n40 50 l\n60 50 m\n100 50 l\nS\n"},
  };
  for (const auto& [content, want] : cases) {
    SCOPED_TRACE(content);
    EXPECT_EQ(rewrite(content, {area}), want);
  }
}

// ----------------------------------------------------------------- Images ---

DecodedImage white_rgb(std::uint32_t w, std::uint32_t h) {
  DecodedImage image;
  image.width = w;
  image.height = h;
  // Three bytes per pixel. Widening to size_t first keeps the product from wrapping in 32 bits.
  image.samples.assign(std::size_t{w} * h * 3, 255);
  return image;
}

TEST(Images, PixelsWhoseCentresLieInAnAreaTakeThatAreasColour) {
  DecodedImage image = white_rgb(10, 10);
  AreaFill black_fill{{250, 320, 400, 400}, false, {0, 0, 0}};
  AreaFill red_fill{{200, 300, 220, 305}, false, {1, 0, 0}};
  // The matrix puts the image at x 200 to 300 and y 300 to 350, so a pixel is 10 wide and 5 high,
  // with row 0 at the top. Column centres are 205 + 10j, and those from 250 on are j = 5 to 9. Row
  // centres are 347.5 - 5i, and those from 320 up are i = 0 to 5. That makes 30 black pixels. The
  // red area holds the centres of columns 0 and 1 in row 9, at y 302.5.
  blank_image_pixels(image, {100, 0, 0, 50, 200, 300}, {black_fill, red_fill});
  std::size_t black = 0, red = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    for (std::size_t j = 0; j < 10; ++j) {
      const std::uint8_t* px = &image.samples[(i * 10 + j) * 3];
      if (px[0] == 0 && px[1] == 0 && px[2] == 0) {
        ++black;
        EXPECT_TRUE(j >= 5 && i <= 5) << i << "," << j;
      }
      if (px[0] == 255 && px[1] == 0) {
        ++red;
        EXPECT_TRUE(j <= 1 && i == 9) << i << "," << j;
      }
    }
  }
  EXPECT_EQ(black, 30u);
  EXPECT_EQ(red, 2u);
  // A degenerate placement changes nothing.
  DecodedImage flat = white_rgb(4, 4);
  blank_image_pixels(flat, {1e-7, 0, 0, 1e-6, 0, 0}, {black_fill});
  EXPECT_EQ(flat.samples, white_rgb(4, 4).samples);
}

TEST(Images, SampledFillTakesTheUpperQuartileOfTheRing) {
  DecodedImage image = white_rgb(20, 20);
  // Green is lowered everywhere so that the surroundings are (255, 200, 255). A fill that used
  // plain white, or the black given in the area, would then be noticed.
  for (std::size_t p = 0; p < 400; ++p) image.samples[p * 3 + 1] = 200;
  image.samples[(10 * 20 + 10) * 3] = 0;
  // With a 20 by 20 placement one pixel is one unit. Pixel (10, 10) has its centre at (10.5, 9.5),
  // inside the area. The true flag asks for the colour around the area and overrides the black
  // that follows it.
  blank_image_pixels(image, {20, 0, 0, 20, 0, 0}, {{{8, 8, 12, 12}, true, {0, 0, 0}}});
  EXPECT_EQ(image.samples[(10 * 20 + 10) * 3], 255);
  EXPECT_EQ(image.samples[(10 * 20 + 10) * 3 + 1], 200);
}

TEST(Images, EncodedByWhatThePixelsHold) {
  DecodedImage colour = white_rgb(8, 8);
  // One pixel with unequal channels is enough to make the whole image need RGB.
  colour.samples[0] = 10;
  DecodedImage grey = white_rgb(8, 8);
  grey.samples[0] = grey.samples[1] = grey.samples[2] = 128;
  DecodedImage bilevel = white_rgb(9, 2);
  bilevel.samples[0] = bilevel.samples[1] = bilevel.samples[2] = 0;
  struct Case {
    const DecodedImage* image;
    bool jpeg;
    const char* space;
    std::int64_t bits;
    const char* filter;
  };
  // The encoder picks the smallest space that holds the pixels: RGB when channels differ, grey
  // when they agree, one bit when there is nothing but 0 and 255. The JPEG request applies to the
  // 8-bit forms; the bilevel image stays with Flate even though it asks for JPEG, because DCT has
  // no 1-bit form.
  const Case cases[] = {{&colour, true, "DeviceRGB", 8, "DCTDecode"},  {&colour, false, "DeviceRGB", 8, "FlateDecode"},
                        {&grey, true, "DeviceGray", 8, "DCTDecode"},   {&grey, false, "DeviceGray", 8, "FlateDecode"},
                        {&bilevel, true, "DeviceGray", 1, "FlateDecode"}};
  for (const auto& [image, jpeg, space, bits, filter] : cases) {
    SCOPED_TRACE(std::string(space) + filter);
    const EncodedImage e = encode_redacted_image(*image, jpeg);
    EXPECT_EQ(e.image.dict_get_name("ColorSpace"), std::optional<std::string_view>(space));
    EXPECT_EQ(e.image.dict_get("BitsPerComponent")->as_integer(), bits);
    EXPECT_EQ(e.image.dict_get_name("Filter"), std::optional<std::string_view>(filter));
    EXPECT_FALSE(e.soft_mask);
  }
  // Nine pixels take two bytes per row. The first row is one black bit followed by ones, 7F FF,
  // with the seven padding bits set to one as well; the second row is all white.
  const EncodedImage b = encode_redacted_image(bilevel, false);
  auto rows = flate_decode(b.image.as_stream()->data.copy());
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
  DecodedImage mask;
  mask.width = 3;
  mask.height = 1;
  mask.is_mask = true;
  // One value per pixel, not three. The bits are written inverted, 0 1 0 and then padding ones,
  // which is 5F. Without a /Decode entry a 0 bit paints, so a sample of 1 stands for a painted
  // pixel.
  mask.samples = {1, 0, 1};
  const EncodedImage m = encode_redacted_image(mask, true);
  EXPECT_EQ(*m.image.dict_get("ImageMask"), Object::boolean(true));
  EXPECT_EQ(m.image.dict_get("Decode"), nullptr);
  EXPECT_EQ(*flate_decode(m.image.as_stream()->data.copy()), (Bytes{0x5F}));
  // One alpha byte for each of the 64 pixels. The earlier cases have no alpha and must produce no
  // soft mask.
  colour.alpha = Bytes(64, 100);
  EXPECT_TRUE(encode_redacted_image(colour, false).soft_mask);
}

// --------------------------------------------------------------- Page run ---

TEST(PageRun, PaintsTheAreasDropsTheMarksAndKeepsNoOrphans) {
  OnePage p("BT /F1 10 Tf 100 100 Td (ABC) Tj ET", kFontResources);
  const ObjectId old_contents = *p.doc.object(p.page).dict_get("Contents")->as_reference();
  const ObjectId thumb = put_stream(p.doc, "<< >>", "thumb");
  p.doc.objects[p.page].dict_of_mut()->set("Thumb", Object::reference(thumb));
  const auto ref = [](ObjectId id) { return std::to_string(id.id) + " 0 R"; };
  // The objects below refer to one another before they all exist, so their ids are counted from
  // here: note, popup at +1, field at +2, widget at +3, appearance at +4. Adding an object in
  // between would shift these references; the assertion on the appearance catches that.
  const ObjectId next = ObjectId{p.doc.next_object_number, 0};
  const ObjectId note = put(p.doc, "<< /Type /Annot /Subtype /Text /Rect [100 200 110 210] /Popup " +
                                       ref({next.id + 1, 0}) + " >>");
  const ObjectId popup =
      put(p.doc, "<< /Type /Annot /Subtype /Popup /Rect [400 400 500 500] /Parent " + ref(note) + " >>");
  // The secret is held in three places: the field's current value, its default value and the
  // widget's appearance stream. Removing the widget's picture alone would leave it readable in the
  // field.
  const ObjectId field = put(p.doc, "<< /FT /Tx /T (name) /V (SECRET) /DV (SECRET) /Kids [" +
                                        ref({next.id + 3, 0}) + "] >>");
  const ObjectId widget = put(p.doc, "<< /Type /Annot /Subtype /Widget /Rect [100 150 200 170] /Parent " +
                                         ref(field) + " /AP << /N " + ref({next.id + 4, 0}) + " >> >>");
  const ObjectId appearance = put_stream(p.doc, "<< /Subtype /Form /BBox [0 0 100 20] >>", "BT (SECRET) Tj ET");
  ASSERT_EQ(appearance.id, next.id + 4);
  p.doc.objects[p.doc.root].dict_of_mut()->set("AcroForm", parse("<< /Fields [" + ref(field) + "] >>"));
  p.doc.objects[p.page].dict_of_mut()->set("Annots",
                                           parse("[" + ref(note) + " " + ref(popup) + " " + ref(widget) + "]"));
  // Nothing refers to this stream even before the run. Its removal shows that the cleanup covers
  // the whole document and not just what this run detached.
  const ObjectId orphan = put_stream(p.doc, "<< >>", "left over from an earlier edit");

  RedactionArea with_text = black({104.5, 95, 108.5, 112});
  with_text.overlay_text = "\xC3\xA9t\xC3\xA9";
  ASSERT_TRUE(add_redaction(p.doc, 0, with_text));
  // This area meets the note and the widget. The popup at 400 lies outside it and has to go
  // because its parent note does.
  ASSERT_TRUE(add_redaction(p.doc, 0, black({90, 140, 210, 215})));
  auto report = apply_redactions(p.doc, 0);
  ASSERT_TRUE(report) << report.error().display();
  // The report is compared by position, so adding or reordering its fields changes what these
  // numbers check.
  EXPECT_EQ(*report, (RedactionReport{2, 4, 1, 0, 0, 0, 3}));

  const std::string content = p.content();
  // The old drawing is wrapped in q and Q so that a matrix, clip or colour it leaves behind cannot
  // affect the boxes painted after it.
  EXPECT_TRUE(content.starts_with("q\nBT\n/F1 10 Tf\n100 100 Td\n[<41> -500 <43>] TJ\nET\n\nQ\n")) << content;
  // The box is written as origin and size: 108.5 - 104.5 = 4 wide and 112 - 95 = 17 high.
  EXPECT_NE(content.find("q\n0 0 0 rg\n104.5 95 4 17 re f\nQ\n"), std::string::npos) << content;
  // Overlay text in the codes of the added Helvetica resource.
  EXPECT_NE(content.find("Td\n(\xE9t\xE9) Tj\n"), std::string::npos) << content;
  EXPECT_EQ(pending_redaction_count(p.doc), 0u);
  // The marks are gone along with the covered annotations, and the page keeps an empty array.
  EXPECT_EQ(p.doc.object(p.page).dict_get("Annots")->as_array()->size(), 0u);
  // A thumbnail would still show the page as it looked before the run.
  EXPECT_EQ(p.doc.object(p.page).dict_get("Thumb"), nullptr);
  // The field lost its last widget and with it its value.
  EXPECT_EQ(p.doc.object(field).dict_get("V"), nullptr);
  EXPECT_EQ(p.doc.object(field).dict_get("DV"), nullptr);
  // These must leave the object table, not merely become unreachable, or their data would still be
  // written to the file. The old contents stream, for one, still holds the B.
  for (ObjectId gone : {old_contents, orphan, note, popup, widget, appearance, thumb}) {
    EXPECT_FALSE(p.doc.objects.contains(gone)) << gone.id;
  }
  // A second run finds no marks and changes nothing.
  EXPECT_EQ(*apply_all_redactions(p.doc), RedactionReport{});
}

TEST(PageRun, ObjectsDrawnTwiceAreRedactedAtEveryPlacement) {
  // A form and a 2x1 image, each used by this page alone and drawn twice;
  // areas cover the first glyph of one form placement and the last of the
  // other, the left pixel of one image placement and the right of the
  // other. Each change must build on the other.
  OnePage p("q 1 0 0 1 100 100 cm /Fm Do Q q 1 0 0 1 100 130 cm /Fm Do Q "
            "q 20 0 0 10 300 100 cm /Im Do Q q 20 0 0 10 300 130 cm /Im Do Q",
            "<< /XObject << /Fm 5 0 R /Im 6 0 R >> >>");
  ASSERT_EQ(put_stream(p.doc,
                       "<< /Type /XObject /Subtype /Form /BBox [0 0 50 20] /Resources << /Font << /F1 << /Type /Font "
                       "/Subtype /Type1 /BaseFont /Test /FirstChar 65 /LastChar 67 /Widths [400 500 600] >> >> >> >>",
                       "BT /F1 10 Tf 0 5 Td (AC) Tj ET"),
            (ObjectId{5, 0}));
  ASSERT_EQ(put_stream(p.doc,
                       "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB "
                       "/BitsPerComponent 8 >>",
                       std::string_view("\xFF\x00\x00\xFF\x00\x00", 6)),
            (ObjectId{6, 0}));
  // At the first form placement A spans 100 to 104 and C 104 to 110, so this area takes A, and the
  // next takes C at the placement 30 points higher. The image's pixels are 10 wide with centres at
  // 305 and 315, and the last two areas take one each.
  ASSERT_TRUE(add_redaction(p.doc, 0, black({99, 95, 103, 115})));
  ASSERT_TRUE(add_redaction(p.doc, 0, black({105, 125, 109, 145})));
  ASSERT_TRUE(add_redaction(p.doc, 0, black({299, 95, 309, 115})));
  ASSERT_TRUE(add_redaction(p.doc, 0, black({311, 125, 321, 145})));
  auto report = apply_redactions(p.doc, 0);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->glyphs_removed, 2u);
  // Counts placements, not objects: one form drawn twice and changed both times gives 2, and the
  // image likewise.
  EXPECT_EQ(report->forms_modified, 2u);
  EXPECT_EQ(report->images_modified, 2u);
  auto form = p.doc.stream_data(5, 0);
  ASSERT_TRUE(form);
  // Both glyphs are gone from the single stored form, and their widths of 400 and 600 add up to
  // one adjustment. A second pass that started again from the original stream would have brought A
  // back.
  EXPECT_EQ(std::string(as_text(*form)), "BT\n/F1 10 Tf\n0 5 Td\n[ -1000 ] TJ\nET\n");
  auto image = decode_image(p.doc, p.doc.object({6, 0}), nullptr, 0);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->samples, (Bytes{0, 0, 0, 0, 0, 0}));
}

TEST(PageRun, ImagesKeepTheirColourSpaceAndUntouchedSamples) {
  // 3x1 images drawn 30 x 10 at (300, 100); the area covers the middle
  // pixel. CMYK and an ICC profile keep their space; an Indexed image whose
  // palette has room gains the fill as a new entry; a full palette without
  // the fill gives way to its base space.
  struct Case {
    std::string space;
    std::string samples;
    std::string want_space;  // the /ColorSpace written back, as parsed text
    Bytes want;              // decoded samples afterwards
  };
  // 256 entries of four bytes, eight hex digits each, so every palette colour is 11 11 11 11. No
  // entry equals the fill and none can be added, so the indices are expanded to four CMYK bytes
  // per pixel.
  const std::string full_space = "[/Indexed /DeviceCMYK 255 <" + std::string(256 * 8, '1') + ">]";
  // Black in CMYK is 0, 0, 0, 255. The two-entry RGB palette grows by 000000, its highest index
  // goes from 1 to 2, and the middle sample becomes 2 while its neighbours keep their indices.
  const Case cases[] = {
      {"/DeviceCMYK", std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x01\x02\x03\x04", 12), "/DeviceCMYK",
       {0x10, 0x20, 0x30, 0x40, 0, 0, 0, 255, 0x01, 0x02, 0x03, 0x04}},
      {"[/Indexed /DeviceRGB 1 <FF0000 00FF00>]", std::string("\x00\x01\x00", 3),
       "[/Indexed /DeviceRGB 2 <FF000000FF00000000>]", {0, 2, 0}},
      {full_space, std::string("\x00\x01\x02", 3), "/DeviceCMYK",
       {0x11, 0x11, 0x11, 0x11, 0, 0, 0, 255, 0x11, 0x11, 0x11, 0x11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.space);
    OnePage p("q 30 0 0 10 300 100 cm /Im Do Q", "<< /XObject << /Im 5 0 R >> >>");
    ASSERT_EQ(put_stream(p.doc,
                         "<< /Type /XObject /Subtype /Image /Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace " +
                             c.space + " >>",
                         c.samples),
              (ObjectId{5, 0}));
    // Pixel centres lie at 305, 315 and 325, so just the middle one is inside, although the area
    // overlaps the other two by a point.
    ASSERT_TRUE(add_redaction(p.doc, 0, black({309, 95, 321, 115})));
    auto report = apply_redactions(p.doc, 0);
    ASSERT_TRUE(report) << report.error().display();
    const Object& image = p.doc.object({5, 0});
    EXPECT_EQ(*image.dict_get("ColorSpace"), parse(c.want_space));
    // Reads the samples in the image's own space. decode_image yields RGB, which would hide
    // whether the space and the palette indices were kept.
    auto samples = decode_image_samples(p.doc, image, nullptr);
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->data, c.want);
  }
}

TEST(PageRun, CopiedOrDroppedOriginalsThatNothingDrawsLeaveTheFile) {
  // Resources inherited from the page tree: the image is copied, and the
  // original, drawn by no other page, must not stay behind. The second
  // image cannot be decoded and is wholly dropped.
  OnePage p("q 100 0 0 100 100 100 cm /Im Do Q q 100 0 0 100 300 100 cm /Bad Do Q", "<< >>");
  // Without its own entry the page takes its resources from object 1, the root of the page tree.
  // Other pages could inherit the same dictionary, so its image must not be changed in place.
  p.doc.objects[p.page].dict_of_mut()->erase("Resources");
  const ObjectId good = put_stream(p.doc,
                                   "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB "
                                   "/BitsPerComponent 8 >>",
                                   std::string_view("\xFF\x00\x00\xFF\x00\x00", 6));
  const ObjectId bad = put_stream(p.doc,
                                  "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB "
                                  "/BitsPerComponent 8 /Filter /FlateDecode >>",
                                  "not deflate at all");
  p.doc.objects[{1, 0}].dict_of_mut()->set(
      "Resources", parse("<< /XObject << /Im " + std::to_string(good.id) + " 0 R /Bad " + std::to_string(bad.id) +
                         " 0 R >> >>"));
  // The image's two pixels are 50 wide with centres at 125 and 175, so the left one is blanked and
  // the right one stays red.
  ASSERT_TRUE(add_redaction(p.doc, 0, black({90, 90, 140, 210})));
  ASSERT_TRUE(add_redaction(p.doc, 0, black({290, 90, 340, 210})));
  auto report = apply_redactions(p.doc, 0);
  ASSERT_TRUE(report) << report.error().display();
  // The undecodable image counts as modified too. Its pixels cannot be blanked, so its drawing
  // operator is removed instead.
  EXPECT_EQ(report->images_modified, 2u);
  EXPECT_FALSE(p.doc.objects.contains(good));
  EXPECT_FALSE(p.doc.objects.contains(bad));
  const std::string content = p.content();
  EXPECT_NE(content.find("/TamselRdX1 Do"), std::string::npos) << content;
  EXPECT_EQ(content.find("/Bad Do"), std::string::npos) << content;
  // The copy is registered under its new name in the inherited dictionary, next to the old names,
  // so content that uses those names is not redirected to it.
  const Object* copy = p.doc.resolve(*p.doc.object({1, 0}).dict_get("Resources")).dict_get("XObject")->dict_get(
      "TamselRdX1");
  ASSERT_TRUE(copy);
  auto pixels = decode_image(p.doc, p.doc.resolve(*copy), nullptr, 0);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->samples, (Bytes{0, 0, 0, 255, 0, 0}));
}

TEST(PageRun, SharedStreamsAndOtherPagesStayAsTheyWere) {
  OnePage p("BT /F1 10 Tf 100 100 Td (ABC) Tj ET", kFontResources);
  const ObjectId shared = *p.doc.object(p.page).dict_get("Contents")->as_reference();
  const ObjectId second = *p.doc.add_page(612, 792);
  // Both pages now draw the same stream, and the mark is on the first page alone. The run must
  // give that page a stream of its own, because editing the shared one would strip text from the
  // second page as well.
  p.doc.objects[second].dict_of_mut()->set("Contents", Object::reference(shared));
  ASSERT_TRUE(add_redaction(p.doc, 0, black({100, 90, 120, 120})));
  ASSERT_TRUE(apply_all_redactions(p.doc));
  EXPECT_EQ(std::string(as_text(*p.doc.stream_data(shared.id, 0))), "BT /F1 10 Tf 100 100 Td (ABC) Tj ET");
}

TEST(RedactAreas, ErasesImagePixelsWithTheirSurroundingsAndLeavesTextAlone) {
  OnePage p("BT /F1 10 Tf 100 100 Td (ABC) Tj ET q 100 0 0 100 0 0 cm /Im Do Q",
            "<< /XObject << /Im 5 0 R >> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Test >> >> >>");
  std::string grey(16 * 16, '\xC8');
  // A single black sample among grey ones of 200. At 6.25 points per pixel its centre is at about
  // (53.1, 46.9).
  grey[8 * 16 + 8] = '\x00';
  ASSERT_EQ(put_stream(p.doc,
                       "<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray "
                       "/BitsPerComponent 8 >>",
                       grey),
            (ObjectId{5, 0}));
  const std::string before = p.content();
  // An area 0.005 points wide is treated as empty, which gives a report of zeros and not an error.
  auto none = redact_areas(p.doc, 0, {{300, 300, 300.005, 400}});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, RedactionReport{});
  // The corners are swapped again, so the area has to be normalised to 45 to 60 before any pixel
  // centre can fall inside it.
  auto report = redact_areas(p.doc, 0, {{60, 60, 45, 45}});
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->redactions_applied, 1u);
  EXPECT_EQ(report->images_modified, 1u);
  EXPECT_EQ(report->glyphs_removed, 0u);
  EXPECT_NE(p.content().find("(ABC) Tj"), std::string::npos);
  auto image = decode_image(p.doc, p.doc.object({5, 0}), nullptr, 0);
  ASSERT_TRUE(image);
  // Decoding turns the grey image into RGB, hence the factor 3. Both pixels lie inside the area
  // and take the surrounding 200, not black.
  EXPECT_EQ(image->samples[(7 * 16 + 8) * 3], 200);
  EXPECT_EQ(image->samples[(8 * 16 + 8) * 3], 200);
  // A page without images reports nothing and is not rewritten.
  OnePage text("BT /F1 10 Tf 100 100 Td (ABC) Tj ET", kFontResources);
  // The area covers the text completely, yet this call works on images alone, so the glyphs stay
  // and the content is byte for byte what it was.
  EXPECT_EQ(*redact_areas(text.doc, 0, {{0, 0, 300, 300}}), RedactionReport{});
  EXPECT_EQ(text.content(), "BT /F1 10 Tf 100 100 Td (ABC) Tj ET");
}

TEST(ToolChecks, QpdfReadsTheMarkRectAsGiven) {
  if (!test::have_program("qpdf") || !test::have_program("jq")) GTEST_SKIP() << "qpdf or jq is not installed";
  OnePage p("");
  ASSERT_TRUE(add_redaction(p.doc, 0, black({300, 400, 100, 200})));
  test::TempDir dir("redaction-rect");
  test::write_file(dir.path() / "marked.pdf", *engine::write(p.doc, engine::default_write_options(p.doc)));
  // Has an independent parser confirm that the swapped corners survive saving. The coordinates are
  // written with decimals such as 300.0, and floor turns them into integers so that the comparison
  // does not depend on number formatting.
  const auto r = test::run_command(
      "qpdf --json=2 " + test::shell_quote((dir.path() / "marked.pdf").string()) +
      " | jq -c '[.qpdf[1][] | objects | .value? // empty | select(.\"/Subtype\" == \"/Redact\") | "
      ".\"/Rect\" | map(floor)]'");
  EXPECT_EQ(r.output, "[[300,400,100,200]]\n");
}

TEST(ToolChecks, RedactAreasOverAScanTakesTheRingColour) {
  for (const char* tool : {"img2pdf", "pdfimages", "/usr/bin/python3"}) {
    if (!test::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  test::TempDir dir("redaction-scan");
  const std::string d = test::shell_quote(dir.path().string());
  // A light grey page of 200 x 100 pixels with a black block, scanned.
  const auto made = test::run_command(
      "cd " + d +
      " && /usr/bin/python3 -c \"from PIL import Image; im = Image.new('L', (200, 100), 230); "
      "im.paste(0, (90, 40, 110, 60)); im.save('scan.png', dpi=(72, 72))\" && img2pdf scan.png -o scan.pdf");
  if (made.exit_code != 0) GTEST_SKIP() << "python3-pil or img2pdf failed: " << made.output;
  auto doc = Document::open(test::read_file(dir.path() / "scan.pdf"));
  ASSERT_TRUE(doc);
  const std::string before = std::string(as_text(content::page_content_bytes(*doc, *doc->object(doc->page_ids()[0]).dict_get("Contents"))));
  // 72 dpi: a pixel is a point, rows from the top of the 100 pt page.
  auto report = redact_areas(*doc, 0, {{88, 38, 112, 62}});
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->images_modified, 1u);
  test::write_file(dir.path() / "out.pdf", *engine::write(*doc, engine::default_write_options(*doc)));
  // Extracts the image from the saved file and lists its distinct grey levels. A single value of
  // 230 means that the block is gone and that the fill matches the paper exactly.
  const auto checked = test::run_command(
      "cd " + d + " && pdfimages -png out.pdf img && /usr/bin/python3 -c \"from PIL import Image; "
      "im = Image.open('img-000.png').convert('L'); print(sorted(set(im.getdata())))\"");
  EXPECT_EQ(checked.output, "[230]\n");
  const std::string after = std::string(as_text(content::page_content_bytes(*doc, *doc->object(doc->page_ids()[0]).dict_get("Contents"))));
  // Everything up to and including the first Do must survive in one piece, which shows that the
  // image is still drawn with the same placement and name.
  EXPECT_NE(after.find(before.substr(0, before.find("Do") + 2)), std::string::npos) << before << "|" << after;
}

TEST(RedactionFuzzRegressions, KeptInputsReplayCleanly) {
  // The replay returns how many inputs it ran. Requiring more than zero keeps the test from
  // passing when no fixtures are found.
  EXPECT_GT(test::replay_fuzz_fixtures("redaction", redaction_fuzz_one), 0u);
}

}  // namespace
}  // namespace parvela::engine::redaction
