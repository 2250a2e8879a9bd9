#include "engine/content/optional_content.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/document/document.h"
#include "engine/render/renderer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/rendered_pages.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

using Rgb = std::array<int, 3>;

// A 100 x 100 page: catalog entries, page resources, content, and further
// objects from number 5 on.
std::string page_pdf(const std::string& catalog_entries, const std::string& resources, const std::string& content,
                     const std::vector<std::pair<std::uint64_t, std::string>>& objects,
                     const std::vector<std::pair<std::uint64_t, std::pair<std::string, std::string>>>& streams = {}) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_entries + " >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << " + resources +
               " >> >>");
  b.add_stream(4, "", content);
  for (const auto& [id, body] : objects) b.add(id, body);
  for (const auto& [id, stream] : streams) b.add_stream(id, stream.first, stream.second);
  b.finish_table("/Root 1 0 R");
  return b.text();
}

using test::render_first_page;

// The pixel at (x, y), y counted from the top.
Rgb pixel(const RenderedPage& page, std::uint32_t x, std::uint32_t y) {
  if (x >= page.width || y >= page.height) return {-1, -1, -1};
  const std::size_t at = (std::size_t{y} * page.width + x) * 4;
  return {page.pixels[at], page.pixels[at + 1], page.pixels[at + 2]};
}

// pdftoppm's pixel at (x, y) of page 1's crop box at 72 dpi, as we show
// it. A failing pdftoppm fails the test; callers check that it is installed
// first.
Rgb poppler_pixel(const std::string& pdf, std::uint32_t x, std::uint32_t y, const std::string& tag) {
  test::TempDir dir(tag);
  test::write_file(dir.path() / "in.pdf", pdf);
  auto r = test::run_tool(fmt::format("pdftoppm -r 72 -cropbox -x {} -y {} -W 1 -H 1 -singlefile {} {}", x, y,
                                      test::shell_quote((dir.path() / "in.pdf").string()),
                                      test::shell_quote((dir.path() / "out").string())));
  const Bytes data = test::read_file(dir.path() / "out.ppm");
  if (r.exit_code != 0 || data.size() < 3) {
    ADD_FAILURE() << "pdftoppm wrote no pixel at " << x << "," << y;
    return {-1, -1, -1};
  }
  const std::size_t n = data.size();
  return Rgb{data[n - 3], data[n - 2], data[n - 1]};
}

bool near(const Rgb& a, const Rgb& b, int tolerance = 2) {
  for (int k = 0; k < 3; ++k) {
    if (std::abs(a[k] - b[k]) > tolerance) return false;
  }
  return true;
}

// ---- Optional content ----

// Groups 5 (off in the configuration) and 6 (on); 7 needs both on. Red is
// marked with 5, green with 6, blue with 7, and the black form carries /OC
// 5; the purple square is drawn by a form inside a hidden sequence.
constexpr const char* kOcContent =
    "/OC /Hid BDC 1 0 0 rg 0 80 20 20 re f EMC\n"
    "/OC /Vis BDC 0 1 0 rg 30 80 20 20 re f EMC\n"
    "/OC /Both BDC 0 0 1 rg 60 80 20 20 re f EMC\n"
    "/F Do\n"
    "/OC /Hid BDC /OC /Vis BDC /G Do EMC EMC\n"
    "0 0 0 rg 0 0 10 10 re f\n";

TEST(OptionalContentTest, HiddenGroupsDrawNothingAsPopplerDoes) {
  const bool poppler = test::programs_or_skip({"pdftoppm"});
  const std::string resources =
      "/Properties << /Hid 5 0 R /Vis 6 0 R /Both 7 0 R >> /XObject << /F 8 0 R /G 9 0 R >>";
  const std::vector<std::pair<std::uint64_t, std::string>> objects = {
      {5, "<< /Type /OCG /Name (hidden) >>"},
      {6, "<< /Type /OCG /Name (shown) >>"},
      {7, "<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AllOn >>"}};
  const std::vector<std::pair<std::uint64_t, std::pair<std::string, std::string>>> streams = {
      {8, {"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /OC 5 0 R", "0 0 0 rg 0 40 20 20 re f"}},
      {9, {"/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0.5 0 0.5 rg 60 40 20 20 re f"}}};
  // The same groups off through the OFF array, and through BaseState /OFF.
  const char* configurations[] = {"/D << /OFF [5 0 R] >>", "/D << /BaseState /OFF /ON [6 0 R] >>"};
  for (const char* config : configurations) {
    SCOPED_TRACE(config);
    const std::string pdf = page_pdf(std::string("/OCProperties << /OCGs [5 0 R 6 0 R] ") + config + " >>",
                                     resources, kOcContent, objects, streams);
    const RenderedPage page = render_first_page(pdf);
    const struct {
      std::uint32_t x, y;
      Rgb expected;
    } probes[] = {{10, 10, {255, 255, 255}}, {40, 10, {0, 255, 0}},    {70, 10, {255, 255, 255}},
                  {10, 50, {255, 255, 255}}, {70, 50, {255, 255, 255}}, {5, 95, {0, 0, 0}}};
    for (const auto& p : probes) {
      EXPECT_EQ(pixel(page, p.x, p.y), p.expected) << p.x << "," << p.y;
      if (!poppler) continue;
      EXPECT_TRUE(near(poppler_pixel(pdf, p.x, p.y, "oc-poppler"), p.expected))
          << "pdftoppm differs at " << p.x << "," << p.y;
    }
  }
  // Without /OCProperties every group is shown.
  const RenderedPage all = render_first_page(page_pdf("", resources, kOcContent, objects, streams));
  EXPECT_EQ(pixel(all, 10, 10), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(all, 70, 10), (Rgb{0, 0, 255}));
}

TEST(OptionalContentTest, MembershipPoliciesAndExpressions) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] >> >> >>");
  b.add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.add(5, "<< /Type /OCG /Name (off) >>");
  b.add(6, "<< /Type /OCG /Name (on) >>");
  b.finish_table("/Root 1 0 R");
  auto doc = Document::open(test::to_bytes(b.text()));
  ASSERT_TRUE(doc.has_value());
  const std::set<ObjectId> off = hidden_optional_content_groups(*doc);
  EXPECT_EQ(off, (std::set<ObjectId>{{5, 0}}));
  const struct {
    const char* oc;
    bool hidden;
  } cases[] = {
      {"5 0 R", true},
      {"6 0 R", false},
      {"<< /Type /OCMD /OCGs [5 0 R 6 0 R] >>", false},  // AnyOn by default
      {"<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AllOn >>", true},
      {"<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AnyOff >>", false},
      {"<< /Type /OCMD /OCGs [5 0 R 6 0 R] /P /AllOff >>", true},
      {"<< /Type /OCMD /OCGs 5 0 R >>", true},
      {"<< /Type /OCMD /OCGs [] >>", false},
      {"<< /Type /OCMD /OCGs 5 0 R /VE [/Not 5 0 R] >>", false},  // the expression wins
      {"<< /Type /OCMD /VE [/And 6 0 R [/Or 5 0 R [/Not 6 0 R]]] >>", true},
      {"<< /Type /OCMD /VE [/Or 5 0 R 6 0 R] >>", false},
      {"(junk)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(optional_content_hidden(&*doc, test::parse_object_text(c.oc), off), c.hidden) << c.oc;
  }
}

// ---- Extended graphics states ----

constexpr const char* kGroupForm = "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >>";

TEST(ExtGStateTest, OpacityBlendModesSoftMasksAndTransfer) {
  const bool poppler = test::programs_or_skip({"pdftoppm"});
  const std::string states =
      "/ExtGState << /Half << /ca 0.5 >> /Mul << /BM /Multiply >> /Scr << /BM [/Unknown /Screen] >> "
      "/Lum << /SMask << /S /Luminosity /G 6 0 R >> >> /Alp << /SMask << /S /Alpha /G 7 0 R >> >> "
      "/Inv << /TR << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> >> "
      "/Wide << /LW 20 /LC 2 >> /None << /SMask /None /BM /Normal >> >>";
  const std::vector<std::pair<std::uint64_t, std::pair<std::string, std::string>>> streams = {
      {5, {kGroupForm, "1 0 0 rg 0 0 100 100 re f"}},
      // White on the left half, black elsewhere: masks the left half in.
      {6,
       {"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceRGB >>",
        "1 g 0 0 50 100 re f"}},
      // Opaque on the left half only.
      {7, {kGroupForm, "0 g 0 0 50 100 re f"}}};
  const struct {
    const char* content;
    Rgb left, right;  // pixels at (25, 50) and (75, 50)
  } cases[] = {
      // A group of opacity 0.5, red over white.
      {"/Half gs /F Do", {255, 128, 128}, {255, 128, 128}},
      {"0 0 1 rg 0 0 50 100 re f /Mul gs 1 1 0 rg 0 0 100 100 re f", {0, 0, 0}, {255, 255, 0}},
      // Screen over the transparent page backdrop leaves the paint's colour.
      {"0 0 1 rg 0 0 50 100 re f /Scr gs 1 0 0 rg 0 0 100 100 re f", {255, 0, 255}, {255, 0, 0}},
      {"/Lum gs 1 0 0 rg 0 0 100 100 re f", {255, 0, 0}, {255, 255, 255}},
      {"/Alp gs 1 0 0 rg 0 0 100 100 re f", {255, 0, 0}, {255, 255, 255}},
      // A masked, half-opaque group is masked and faded once, not twice.
      {"/Lum gs /Half gs /F Do", {255, 128, 128}, {255, 255, 255}},
      // The mask ends with the state that set it, and /None clears it.
      {"q /Lum gs Q 1 0 0 rg 0 0 100 100 re f", {255, 0, 0}, {255, 0, 0}},
      {"/Lum gs /None gs 1 0 0 rg 0 0 100 100 re f", {255, 0, 0}, {255, 0, 0}},
      {"/Inv gs 1 0 0 rg 0 0 100 100 re f", {0, 255, 255}, {0, 255, 255}},
      {"/Wide gs 0 0 1 RG 25 30 m 25 70 l S", {0, 0, 255}, {255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string pdf = page_pdf("", states + " /XObject << /F 5 0 R >>", c.content, {}, streams);
    const RenderedPage page = render_first_page(pdf);
    EXPECT_TRUE(near(pixel(page, 25, 50), c.left)) << pixel(page, 25, 50)[0] << " " << pixel(page, 25, 50)[1] << " "
                                                   << pixel(page, 25, 50)[2];
    EXPECT_TRUE(near(pixel(page, 75, 50), c.right));
    // The stroke's projecting cap reaches 10 units past its end.
    if (std::string(c.content).starts_with("/Wide")) {
      EXPECT_TRUE(near(pixel(page, 25, 25), {0, 0, 255}));
    }
    if (!poppler) continue;
    const Rgb theirs = poppler_pixel(pdf, 25, 50, "gs-poppler");
    EXPECT_TRUE(near(theirs, c.left, 3)) << "pdftoppm: " << theirs[0] << " " << theirs[1] << " " << theirs[2];
    const Rgb right = poppler_pixel(pdf, 75, 50, "gs-poppler");
    EXPECT_TRUE(near(right, c.right, 3)) << "pdftoppm: " << right[0] << " " << right[1] << " " << right[2];
  }
}

// ---- Tiling patterns ----

TEST(TilingPatternTest, CellsRepeatClippedToTheirBoxInTheirColour) {
  const bool poppler = test::programs_or_skip({"pdftoppm"});
  const std::string resources =
      "/ColorSpace << /PRGB [/Pattern /DeviceRGB] >> /Pattern << /C 5 0 R /U 6 0 R /Tiny 7 0 R /Own 8 0 R >>";
  const std::string cell = "/Type /Pattern /PatternType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 20 /YStep 20 ";
  const std::vector<std::pair<std::uint64_t, std::pair<std::string, std::string>>> streams = {
      // The blue square lies outside the cell's box and must not show.
      {5, {cell + "/PaintType 1", "1 0 0 rg 0 0 10 10 re f 0 0 1 rg 10 0 10 10 re f"}},
      // Uncoloured: painted in the colour given with it.
      {6, {cell + "/PaintType 2", "0 0 10 10 re f"}},
      // 100 x 100 cells over the page: more than the limit.
      {7, {"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1",
           "1 0 0 rg 0 0 1 1 re f"}},
      // An uncoloured cell's own colour operators do not count.
      {8, {cell + "/PaintType 2", "0 1 0 rg 0 0 10 10 re f"}}};
  const struct {
    const char* content;
    Rgb first, gap, second;  // user (5, 5), (15, 5), (25, 25)
    bool compare;
  } cases[] = {
      {"/Pattern cs /C scn 0 0 100 100 re f", {255, 0, 0}, {255, 255, 255}, {255, 0, 0}, true},
      {"/PRGB cs 0 0 1 /U scn 0 0 100 100 re f", {0, 0, 255}, {255, 255, 255}, {0, 0, 255}, true},
      {"/PRGB cs 0 0 1 /Own scn 0 0 100 100 re f", {0, 0, 255}, {255, 255, 255}, {0, 0, 255}, false},
      // A stroke paints the tiles under the stroked outline only.
      {"/Pattern CS /C SCN 30 w 0 5 m 100 5 l S", {255, 0, 0}, {255, 255, 255}, {255, 255, 255}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string pdf = page_pdf("", resources, c.content, {}, streams);
    const RenderedPage page = render_first_page(pdf);
    EXPECT_EQ(pixel(page, 5, 95), c.first);
    EXPECT_EQ(pixel(page, 15, 95), c.gap);
    EXPECT_EQ(pixel(page, 25, 75), c.second);
    if (!c.compare || !poppler) continue;
    for (const auto& [x, y] : {std::pair{5u, 95u}, std::pair{15u, 95u}, std::pair{25u, 75u}}) {
      const Rgb theirs = poppler_pixel(pdf, x, y, "tiling-poppler");
      EXPECT_TRUE(near(theirs, pixel(page, x, y), 3))
          << "pdftoppm differs at " << x << "," << y << ": " << theirs[0] << " " << theirs[1] << " " << theirs[2];
    }
  }
  // Beyond the tile limit the first rows are still painted.
  const RenderedPage tiny =
      render_first_page(page_pdf("", resources, "/Pattern cs /Tiny scn 0 0 100 100 re f", {}, streams));
  EXPECT_EQ(pixel(tiny, 50, 99), (Rgb{255, 0, 0}));
}


// Text shown with a pattern as its fill colour paints the pattern through
// the glyph shapes only. The stem of a 150-unit "I" spans about x 13 to 28:
// (22, 25) is inside it and on a red cell, (15, 25) inside it in the gap
// between cells, (45, 25) on a cell but outside the glyph.
TEST(TilingPatternTest, TextFilledWithAPatternShowsItThroughTheGlyphs) {
  const bool poppler = test::programs_or_skip({"pdftoppm"});
  const std::string resources =
      "/Font << /F << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
      "/Pattern << /C 5 0 R /S << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB "
      "/Coords [0 0 100 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> >>";
  const std::vector<std::pair<std::uint64_t, std::pair<std::string, std::string>>> streams = {
      {5,
       {"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 20 /YStep 20",
        "1 0 0 rg 0 0 10 10 re f"}}};
  const struct {
    const char* content;
    Rgb in_cell, in_gap, outside;
    bool compare;
  } cases[] = {
      {"/Pattern cs /C scn BT /F 150 Tf 0 10 Td (I) Tj ET", {255, 0, 0}, {255, 255, 255}, {255, 255, 255}, true},
      // Fill and clip: the pattern shows and the glyphs clip what follows
      // ET (pdftoppm loses that clip when the fill is a pattern).
      {"/Pattern cs /C scn BT 4 Tr /F 150 Tf 0 10 Td (I) Tj ET 0 1 0 rg 40 0 60 100 re f", {255, 0, 0},
       {255, 255, 255}, {255, 255, 255}, false},
      // A shading pattern, red to blue from left to right.
      {"/Pattern cs /S scn BT /F 150 Tf 0 10 Td (I) Tj ET", {198, 0, 57}, {216, 0, 39}, {255, 255, 255}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string pdf = page_pdf("", resources, c.content, {}, streams);
    const RenderedPage page = render_first_page(pdf);
    const std::pair<std::uint32_t, Rgb> probes[] = {{22, c.in_cell}, {15, c.in_gap}, {45, c.outside}};
    for (const auto& [x, expected] : probes) {
      const Rgb ours = pixel(page, x, 75);
      EXPECT_TRUE(near(ours, expected, 4)) << x << ": " << ours[0] << " " << ours[1] << " " << ours[2];
      if (!poppler || !c.compare) continue;
      const Rgb theirs = poppler_pixel(pdf, x, 75, "text-pattern-poppler");
      EXPECT_TRUE(near(theirs, expected, 4))
          << "pdftoppm differs at " << x << ": " << theirs[0] << " " << theirs[1] << " " << theirs[2];
    }
  }
}
// ---- Placement on the pixel grid ----

// Where fills and images land on the pixel grid, held against pdftoppm: a
// rectangle of no height (or width) still darkens an eighth of the row
// (column) it lies in; the page's top edge is the image's top edge when
// the page is a fraction of a pixel taller than whole rows; a crop box
// that starts a fraction of a pixel in moves the drawing by that fraction;
// an upright image covers every pixel it touches.
TEST(PixelGridTest, FlatFillsPageEdgesAndImageEdgesAsPopplerPlacesThem) {
  const bool poppler = test::programs_or_skip({"pdftoppm"});
  const struct {
    const char* media_box;
    const char* content;
    std::uint32_t x, y;
    int gray;
  } cases[] = {
      {"0 0 100 100", "10 50 80 0 re f", 50, 50, 223},
      {"0 0 100 100", "10 50 80 0 re f", 50, 49, 255},
      {"0 0 100 100", "20.3 30 0 20 re f", 20, 60, 223},
      {"0 0 100 100", "20.3 30 0 20 re f", 21, 60, 255},
      // Row 49 counted from the page's top edge (100.5 - 50.75 = 49.75).
      {"0 0 100 100.5", "10 50.75 80 0 re f", 50, 49, 223},
      {"0 0 100 100.5", "10 50.75 80 0 re f", 50, 50, 255},
      // Cropped from x 10.5: the unit-wide bar at 30.5 fills column 20.
      {"0 0 100 100] /CropBox [10.5 0 90.5 100", "30.5 0 1 100 re f", 20, 50, 0},
      // The image ends a quarter into the last row and still fills it.
      {"0 0 30 20.25", "30 0 0 20.25 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 /F /AHx ID 00> EI", 5, 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} / {}", c.media_box, c.content));
    test::PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [{}] /Contents 4 0 R >>", c.media_box));
    b.add_stream(4, "", c.content);
    b.finish_table("/Root 1 0 R");
    const std::string pdf = b.text();
    const RenderedPage page = render_first_page(pdf);
    const Rgb want{c.gray, c.gray, c.gray};
    const Rgb ours = pixel(page, c.x, c.y);
    EXPECT_TRUE(near(ours, want)) << ours[0];
    if (!poppler) continue;
    const Rgb theirs = poppler_pixel(pdf, c.x, c.y, "grid-poppler");
    EXPECT_TRUE(near(theirs, want)) << "pdftoppm: " << theirs[0];
  }
}

}  // namespace
}  // namespace parvela::engine
