#include "engine/appearance/made_appearance.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "engine/render/renderer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/rendered_pages.h"

namespace parvela::engine::appearance {
namespace {

using Pixel = std::array<int, 3>;

// A white 200 x 200 page showing the annotation `annot` (object 5).
std::string annotated_page(const std::string& annot) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [5 0 R] >>");
  b.add_stream(4, "", "");
  b.add(5, "<< /Type /Annot " + annot + " >>");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// The pixel over the user-space point (x, y) of a 200-point page drawn at
// one pixel a point.
Pixel pixel_at(const RenderedPage& p, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{200 - 1 - y} * p.width + x) * 4;
  return {p.pixels[at], p.pixels[at + 1], p.pixels[at + 2]};
}

struct Probe {
  std::uint32_t x, y;
  Pixel want;
};

TEST(MadeAppearance, AnnotationsWithoutAppearanceShowTheirMarks) {
  constexpr Pixel kWhite{255, 255, 255};
  struct Case {
    const char* annot;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      // Lines at the rectangle's bottom and middle, in /C or their default.
      {"/Subtype /Underline /Rect [20 50.5 180 70]", {{100, 50, {0, 0, 255}}, {100, 60, kWhite}}},
      {"/Subtype /StrikeOut /Rect [20 40 180 61] /C [0 1 0]", {{100, 50, {0, 255, 0}}, {100, 45, kWhite}}},
      // Ink at least 1.5 wide; /BS /W widens it.
      {"/Subtype /Ink /Rect [0 0 200 200] /InkList [[20 100.5 180 100.5]] /BS << /W 3 >>",
       {{100, 101, {0, 0, 204}}, {100, 99, {0, 0, 204}}, {100, 104, kWhite}}},
      // Leader lines carry the line 30.5 points up from where /L puts it.
      {"/Subtype /Line /Rect [0 0 200 200] /L [20.5 20 180 20] /LL 30.5",
       {{100, 50, {217, 26, 26}}, {100, 19, kWhite}, {20, 35, {217, 26, 26}}}},
      // Each shape blends on its own: the half-opaque border over the
      // half-opaque fill. The border lies inside the rectangle, as other
      // viewers draw it, and the fill inside the border's centre line.
      {"/Subtype /Square /Rect [50 50 150 150] /BS << /W 10 >> /IC [0 1 0] /C [0 0 1] /CA 0.5",
       {{100, 100, {128, 255, 128}}, {100, 143, {64, 128, 191}}, {100, 147, {128, 128, 255}}, {100, 152, kWhite}}},
      {"/Subtype /Circle /Rect [50 50 150 150] /IC [1 0 0] /BS << /W 0 >>",
       {{100, 100, {255, 0, 0}}, {52, 52, kWhite}}},
      {"/Subtype /Polygon /Rect [0 0 200 200] /Vertices [20 20 180 20 100 180] /IC [0 0 1] /Border [0 0 0]",
       {{100, 60, {0, 0, 255}}, {30, 150, kWhite}}},
      // A note's square at the top-left corner, nearly opaque.
      {"/Subtype /Text /Rect [20 150 40 180]", {{29, 171, {255, 235, 114}}, {39, 155, kWhite}}},
      {"/Subtype /FreeText /Rect [20 20 180 180]", {{100, 100, {255, 255, 247}}}},
      // A field's /MK frame: background and a 1-point border inside.
      {"/Subtype /Widget /Rect [20 20 180 60] /MK << /BG [0.5] /BC [1 0 0] >>",
       {{100, 40, {128, 128, 128}}, {20, 40, {255, 0, 0}}}},
      // A redaction mark: pale red box, its border reaching outside.
      {"/Subtype /Redact /Rect [50 50 150 150]", {{100, 70, {255, 217, 217}}, {49, 100, {255, 102, 102}}}},
      // Highlights: each quad filled, at most 0.35 opaque.
      {"/Subtype /Highlight /Rect [20 20 180 180] /C [0 0 1] /CA 0.2 /QuadPoints [20 40 60 40 20 20 60 20 100 40 140 "
       "40 100 20 140 20]",
       {{40, 30, {204, 204, 255}}, {120, 30, {204, 204, 255}}, {80, 30, kWhite}}},
      {"/Subtype /Highlight /Rect [20 20 180 180] /CA 0.9", {{100, 100, {255, 255, 166}}}},
  };
  for (const Case& c : cases) {
    const RenderedPage page = test::render_first_page(annotated_page(c.annot));
    ASSERT_EQ(page.width, 200u) << c.annot;
    for (const Probe& p : c.probes) {
      const Pixel got = pixel_at(page, p.x, p.y);
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(got[i], p.want[i], 2) << c.annot << " at " << p.x << "," << p.y << " channel " << i;
      }
    }
  }
}

TEST(MadeAppearance, NothingOfItsOwnGivesNoneAndViewingStoresNothing) {
  const std::array<double, 4> rect{10, 10, 50, 50};
  struct Case {
    const char* annot;
    AppearanceUse use;
    bool made;
  };
  const Case cases[] = {
      {"/Subtype /Link /Rect [10 10 50 50]", AppearanceUse::View, false},
      {"/Subtype /Popup /Rect [10 10 50 50]", AppearanceUse::View, false},
      {"/Subtype /Polygon /Rect [10 10 50 50] /Vertices [10 10 20]", AppearanceUse::View, false},
      {"/Subtype /Widget /Rect [10 10 50 50]", AppearanceUse::View, false},
      {"/Subtype /Ink /Rect [10 10 50 50] /InkList [[10 10]]", AppearanceUse::View, false},
      {"/Subtype /Square /Rect [10 10 50 50]", AppearanceUse::View, true},
      // Flattening draws only highlights and free text with words.
      {"/Subtype /Square /Rect [10 10 50 50]", AppearanceUse::Flatten, false},
      {"/Subtype /FreeText /Rect [10 10 50 50]", AppearanceUse::Flatten, false},
      {"/Subtype /FreeText /Rect [10 10 50 50] /Contents (Hi)", AppearanceUse::Flatten, true},
      {"/Subtype /Highlight /Rect [10 10 50 50]", AppearanceUse::Flatten, true},
  };
  for (const Case& c : cases) {
    auto doc = Document::open(as_bytes(annotated_page(c.annot)));
    ASSERT_TRUE(doc) << doc.error().display();
    const std::size_t objects = doc->objects.size();
    const Object& annot = doc->resolve(Object::reference({5, 0}));
    const auto made = make_annotation_appearance(*doc, annot, rect, c.use);
    EXPECT_EQ(made.has_value(), c.made) << c.annot;
    if (made && c.use == AppearanceUse::View) {
      // Placed in page space: its box is the rectangle.
      const Array* bbox = made->form.get("BBox")->as_array();
      ASSERT_NE(bbox, nullptr);
      EXPECT_EQ((*bbox)[0].as_number(), 10);
      EXPECT_EQ((*bbox)[3].as_number(), 50);
    }
    ASSERT_TRUE(rasterize_page(*doc, 0, {}));
    EXPECT_EQ(doc->objects.size(), objects) << c.annot;
    EXPECT_EQ(doc->resolve(Object::reference({5, 0})).dict_get("AP"), nullptr) << c.annot;
  }
}

}  // namespace
}  // namespace parvela::engine::appearance
