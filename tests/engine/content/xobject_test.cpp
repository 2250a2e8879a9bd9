#include "engine/content/xobject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/document/document.h"
#include "engine/content/interpreter.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

// A document whose object 10 is a resource dictionary and whose objects
// from 11 on are `objects` in order: (body, "") a plain object, (dictionary
// entries, data) a stream. Content runs against resources 10.
struct Fixture {
  Document doc;
  Object resources = Object::reference({10, 0});

  std::vector<ContentItem> run(std::string_view content, InterpretLimits limits = {}) {
    InterpreterContext ctx(&doc, &resources, limits);
    return interpret_with_default_state(ctx, as_bytes(content));
  }
};

Fixture make(const std::string& resources, const std::vector<std::pair<std::string, std::string>>& objects) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.add(10, resources);
  std::uint64_t id = 11;
  for (const auto& [dict, data] : objects) {
    if (data.empty()) {
      b.add(id++, dict);
    } else {
      b.add_stream(id++, dict, data);
    }
  }
  b.finish_table("/Root 1 0 R");
  return Fixture{test::open_document(b.text())};
}

std::vector<ContentItem::Kind> kinds(const std::vector<ContentItem>& items) {
  std::vector<ContentItem::Kind> out;
  for (const ContentItem& i : items) out.push_back(i.kind());
  return out;
}

using K = ContentItem::Kind;

TEST(FormXObjectTest, GroupDecisionClipAndPlacement) {
  // Object 11: a transparency-group form with a swapped BBox and a Matrix.
  Fixture f = make("<< /XObject << /Fm 11 0 R /Iso 12 0 R /Plain 13 0 R >> "
                   "/ExtGState << /Half << /ca 0.5 >> >> >>",
                   {{"/Subtype /Form /BBox [100 100 0 0] /Matrix [2 0 0 2 10 10] /Group << /S /Transparency >>",
                     "0 0 1 1 re f"},
                    {"/Subtype /Form /Group << /S /Transparency /K true /I true >>", "0 0 1 1 re f"},
                    {"/Subtype /Form /Group << /S /Other >>", "0 0 1 1 re f"}});
  // Opaque: no group; the form's items are placed by Matrix then CTM.
  auto items = f.run("1 0 0 1 5 5 cm /Fm Do");
  ASSERT_EQ(kinds(items), (std::vector{K::Save, K::Clip, K::Fill, K::Restore}));
  const auto& clip = *items[1].get_if<ContentItem::Clip>();
  EXPECT_EQ(clip.path[0].v[0], 0);
  EXPECT_EQ(clip.path[2].v[0], 100);
  EXPECT_EQ(clip.ctm, (Matrix{2, 0, 0, 2, 15, 15}));
  EXPECT_EQ(items[2].get_if<ContentItem::Fill>()->ctm, (Matrix{2, 0, 0, 2, 15, 15}));

  // Under ca 0.5 the group carries the opacity; the form itself paints at 1.
  items = f.run("/Half gs /Fm Do");
  ASSERT_EQ(kinds(items), (std::vector{K::Save, K::GroupBegin, K::SoftMask, K::Clip, K::Fill, K::GroupEnd, K::Restore}));
  EXPECT_DOUBLE_EQ(items[1].get_if<ContentItem::GroupBegin>()->opacity, 0.5);
  EXPECT_DOUBLE_EQ(items[4].get_if<ContentItem::Fill>()->color.a, 1.0);

  // Knockout and isolated groups are made even when opaque.
  items = f.run("/Iso Do");
  ASSERT_EQ(items[1].kind(), K::GroupBegin);
  EXPECT_TRUE(items[1].get_if<ContentItem::GroupBegin>()->isolated);
  EXPECT_TRUE(items[1].get_if<ContentItem::GroupBegin>()->knockout);

  // A group that is not a transparency group: the form inherits the alpha.
  items = f.run("/Half gs /Plain Do");
  ASSERT_EQ(kinds(items), (std::vector{K::Save, K::Fill, K::Restore}));
  EXPECT_DOUBLE_EQ(items[1].get_if<ContentItem::Fill>()->color.a, 0.5);
}

TEST(FormXObjectTest, ItemsSharingASoftMaskShareItAfterTheFormIsPlaced) {
  // Outer sets a soft mask and draws Inner, a transparency group that
  // carries the mask too: two items, one definition.
  Fixture f = make("<< /ExtGState << /GS 11 0 R >> /XObject << /Outer 13 0 R /Inner 14 0 R >> >>",
                   {{"<< /SMask << /S /Luminosity /G 12 0 R >> >>", ""},
                    {"/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "0 0 1 1 re f"},
                    {"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [2 0 0 2 5 5] /Resources 10 0 R",
                     "/GS gs /Inner Do"},
                    {"/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Group << /S /Transparency >> "
                     "/Resources 10 0 R",
                     "0 0 5 5 re f"}});
  const auto items = f.run("/Outer Do /Outer Do");
  std::vector<SharedSoftMask> masks;
  for (const ContentItem& item : items) {
    if (const auto* sm = item.get_if<ContentItem::SoftMask>(); sm && sm->soft_mask) masks.push_back(sm->soft_mask);
    if (const auto* g = item.get_if<ContentItem::GroupBegin>(); g && g->soft_mask) masks.push_back(g->soft_mask);
  }
  ASSERT_EQ(masks.size(), 4u);
  EXPECT_EQ(masks[0], masks[1]);
  EXPECT_EQ(masks[2], masks[3]);
  EXPECT_NE(masks[0], masks[2]);  // each drawing of Outer places its own
  for (const SharedSoftMask& m : masks) EXPECT_EQ(m->matrix, (Matrix{2, 0, 0, 2, 5, 5}));
}

TEST(FormXObjectTest, IgnoredXObjects) {
  Fixture f = make("<< /XObject << /Ref 11 0 R /PS 13 0 R >> >>",
                   {{"/Subtype 12 0 R", "0 0 1 1 re f"}, {"/Form", ""}, {"/Subtype /PS", "0 0 1 1 re f"}});
  EXPECT_TRUE(f.run("/Ref Do /PS Do /Missing Do").empty());
}

TEST(FormXObjectTest, SelfDrawingFormsStopAtDepthAndFanOut) {
  // Drawn once per level: exactly 16 levels of fills.
  Fixture once = make("<< /XObject << /X 11 0 R >> >>",
                      {{"/Subtype /Form /Resources 10 0 R", "0 0 1 1 re f /X Do"}});
  auto items = once.run("/X Do");
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const ContentItem& i) { return i.kind() == K::Fill; }), 16);

  // Drawn twice per level: 2^16 forms without the fan-out bound; the page
  // ends with part of them.
  Fixture twice = make("<< /XObject << /X 11 0 R >> >>",
                       {{"/Subtype /Form /Resources 10 0 R", "0 0 1 1 re f /X Do /X Do"}});
  items = twice.run("/X Do 1 0 0 rg 5 5 1 1 re f");
  ASSERT_FALSE(items.empty());
  // Every form drawn would make 2^16 items.
  EXPECT_LT(items.size(), std::size_t{1} << 16);
  // Content after the spent forms still draws.
  ASSERT_EQ(items.back().kind(), K::Fill);
  EXPECT_EQ(items.back().get_if<ContentItem::Fill>()->color, (Rgba{1, 0, 0, 1}));
}

TEST(ImageXObjectTest, ImageItemsFromXObjectsAndInlineImages) {
  Fixture f = make("<< /XObject << /Im 11 0 R /Int 12 0 R /Bad 13 0 R >> /ExtGState << /Half << /ca 0.5 >> >> >>",
                   {{"/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                     "/Interpolate true",
                     std::string("\xff\x00\x00\x00\x00\xff", 6)},
                    {"/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Interpolate 1",
                     "\x80"},
                    {"/Subtype /Image /Width 0 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "\x80"}});
  // The fill colour's alpha and ca multiply into the opacity.
  auto items = f.run("/Half gs 1 0 0 rg 20 0 0 10 5 6 cm /Im Do /Int Do /Bad Do "
                     "BI /W 1 /H 1 /IM true ID \x80 EI");
  ASSERT_EQ(kinds(items), (std::vector{K::Image, K::Image, K::Image}));
  const auto& im = *items[0].get_if<ContentItem::Image>();
  EXPECT_EQ(im.width, 2u);
  EXPECT_EQ(im.samples, (Bytes{255, 0, 0, 0, 0, 255}));
  EXPECT_EQ(im.ctm, (Matrix{20, 0, 0, 10, 5, 6}));
  EXPECT_DOUBLE_EQ(im.opacity, 0.5);
  EXPECT_TRUE(im.interpolate);
  EXPECT_FALSE(items[1].get_if<ContentItem::Image>()->interpolate);  // an Integer is no Boolean
  const auto& stencil = *items[2].get_if<ContentItem::Image>();
  EXPECT_TRUE(stencil.is_mask);
  EXPECT_EQ(stencil.fill_color, (std::array<double, 3>{1, 0, 0}));
}

TEST(ShadingOperatorTest, ShItemsAndMeshBudget) {
  // One triangle: flag, x, y, gray per vertex.
  const std::string mesh("\x00\x00\x00\xff\x00\xff\x00\x00\x00\x00\xff\x00", 12);
  Fixture f = make("<< /Shading << /Ax 11 0 R /Tri 12 0 R >> >>",
                   {{"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] "
                     "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>",
                     ""},
                    {"/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                     "/BitsPerFlag 8 /Decode [0 255 0 255 0 1]",
                     mesh}});
  auto items = f.run("2 0 0 2 0 0 cm /Ax sh /Tri sh /Nothing sh");
  ASSERT_EQ(kinds(items), (std::vector{K::Shading, K::Shading}));
  const auto& sh = *items[0].get_if<ContentItem::Shading>();
  EXPECT_FALSE(sh.clip.has_value());
  EXPECT_FALSE(sh.background);
  EXPECT_EQ(sh.shading_matrix, (Matrix{2, 0, 0, 2, 0, 0}));
  EXPECT_EQ(items[1].get_if<ContentItem::Shading>()->shading->triangles.size(), 1u);

  // With the page's triangle allowance spent, meshes decode to nothing and
  // paint their average colour.
  InterpretLimits tight;
  tight.max_mesh_triangles = 1;
  items = f.run("/Tri sh /Tri sh", tight);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].get_if<ContentItem::Shading>()->shading->kind, ShadingKind::Mesh);
  EXPECT_EQ(items[1].get_if<ContentItem::Shading>()->shading->kind, ShadingKind::Unsupported);
}

TEST(ShadingOperatorTest, RepeatedShadingsShareOneParseWithinTheAllowance) {
  const std::string mesh("\x00\x00\x00\xff\x00\xff\x00\x00\x00\x00\xff\x00", 12);
  Fixture f = make("<< /Shading << /Tri 11 0 R >> /XObject << /Fm 12 0 R >> >>",
                   {{"/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                     "/BitsPerFlag 8 /Decode [0 255 0 255 0 1]",
                     mesh},
                    {"/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources 10 0 R", "/Tri sh"}});
  auto shading_of = [](const ContentItem& item) { return item.get_if<ContentItem::Shading>()->shading; };

  // Forms drawn from the page share the page's parses.
  auto items = f.run("/Tri sh /Fm Do /Fm Do");
  std::vector<std::shared_ptr<const Shading>> drawn;
  for (const ContentItem& item : items) {
    if (item.kind() == K::Shading) drawn.push_back(shading_of(item));
  }
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(drawn[0], drawn[1]);
  EXPECT_EQ(drawn[0], drawn[2]);

  // Every use is still charged: with room for three triangles the second
  // use reuses the parse, the third has too little room to be sure of the
  // same mesh and decodes again (its one triangle), the fourth gets none.
  InterpretLimits three;
  three.max_mesh_triangles = 3;
  items = f.run("/Tri sh /Tri sh /Tri sh /Tri sh", three);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(shading_of(items[0]), shading_of(items[1]));
  EXPECT_NE(shading_of(items[1]), shading_of(items[2]));
  EXPECT_EQ(shading_of(items[2])->triangles.size(), 1u);
  EXPECT_EQ(shading_of(items[3])->kind, ShadingKind::Unsupported);
}

}  // namespace
}  // namespace parvela::engine
