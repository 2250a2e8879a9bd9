#include "engine/content/shading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "engine/document/document.h"
#include "engine/syntax/parser.h"
#include "engine/render/renderer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/rendered_pages.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

// A shading from dictionary text; `data` makes it a stream.
std::optional<Shading> shading_of(const std::string& dict, const std::string& data = "") {
  Parser parser(as_bytes(dict));
  auto parsed = parser.parse_object(0);
  EXPECT_TRUE(parsed) << dict;
  if (!parsed) return std::nullopt;
  Object o = std::move(*parsed);
  if (!data.empty()) o = Object::stream(*o.dict_of(), Bytes(data.begin(), data.end()));
  return parse_shading(nullptr, o);
}

// Every triangle a mesh paints, patches cut up.
// Two Coons patches in 8-bit data: flag 0 with 12 points and 4 colours,
// then flag 1 with 8 points and 2 colours (the second starts on the first
// one's p03-p33 edge).
std::string two_coons_patches() {
  std::string coons;
  auto patch = [&](char flag, int points, int colors) {
    coons += flag;
    for (int k = 0; k < points * 2; ++k) coons += static_cast<char>(10 + k);
    for (int k = 0; k < colors; ++k) coons += static_cast<char>(200);
  };
  patch(0, 12, 4);
  patch(1, 8, 2);
  return coons;
}

std::vector<MeshTriangle> all_triangles(const Shading& s) {
  std::vector<MeshTriangle> out;
  visit_mesh_triangles(s, [&](std::span<const MeshTriangle> t) { out.insert(out.end(), t.begin(), t.end()); });
  return out;
}

constexpr const char* kRedToBlue = "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";

TEST(ShadingTest, AxialAndRadialParameters) {
  auto axial = shading_of(std::string("<< /ShadingType 2 /Coords [0 0 10 0] /Extend [false true] ") + kRedToBlue + " >>");
  ASSERT_TRUE(axial);
  EXPECT_EQ(axial->kind, ShadingKind::Axial);
  EXPECT_FALSE(shading_parameter_at(*axial, -1, 0));
  EXPECT_DOUBLE_EQ(*shading_parameter_at(*axial, 5, 7), 0.5);
  EXPECT_DOUBLE_EQ(*shading_parameter_at(*axial, 20, 0), 1.0);
  auto point = shading_of(std::string("<< /ShadingType 2 /Coords [3 3 3 3] ") + kRedToBlue + " >>");
  EXPECT_DOUBLE_EQ(*shading_parameter_at(*point, 100, -4), 0.0);

  auto radial = shading_of(std::string("<< /ShadingType 3 /Coords [0 0 0 0 0 10] ") + kRedToBlue + " >>");
  ASSERT_EQ(radial->kind, ShadingKind::Radial);
  EXPECT_NEAR(*shading_parameter_at(*radial, 3, 4), 0.5, 1e-12);
  EXPECT_FALSE(shading_parameter_at(*radial, 30, 0));
  auto same = shading_of(std::string("<< /ShadingType 3 /Coords [1 1 5 1 1 5] ") + kRedToBlue + " >>");
  EXPECT_FALSE(shading_parameter_at(*same, 2, 2));

  const double t = 0.5;
  const Rgba mid = shading_color_at(*axial, std::span(&t, 1));
  EXPECT_NEAR(mid.r, 0.5, 1e-9);
  EXPECT_NEAR(mid.b, 0.5, 1e-9);
}

TEST(ShadingTest, FallbacksAndUnsupported) {
  EXPECT_FALSE(shading_of("<< /Coords [0 0 1 1] >>"));
  EXPECT_FALSE(shading_of("<< /ShadingType 2.0 >>"));
  auto few = shading_of(std::string("<< /ShadingType 2 /Coords [0 0 1] ") + kRedToBlue + " >>");
  ASSERT_TRUE(few);
  EXPECT_EQ(few->kind, ShadingKind::Unsupported);
  EXPECT_NEAR(shading_average_color(*few).r, 0.5, 1e-9);  // samples the function
  auto bare = shading_of("<< /ShadingType 2 /Coords [0 0 1 1] /ColorSpace /Foo /Background [0 1 0] >>");
  EXPECT_EQ(bare->kind, ShadingKind::Unsupported);
  EXPECT_EQ(bare->color_space.kind, ColorSpace::Kind::DeviceRGB);
  EXPECT_EQ(shading_average_color(*bare), (Rgba{0, 1, 0, 1}));
}

TEST(ShadingTest, MeshDecoding) {
  // Type 4: five vertices flagged 0 0 0 1 2 give (A B C), (B C D), (B D E).
  std::string free_form;
  for (int i = 0; i < 5; ++i) {
    const char flag = i == 3 ? 1 : i == 4 ? 2 : 0;
    free_form += {flag, static_cast<char>(i * 10), static_cast<char>(i * 20), static_cast<char>(i * 50)};
  }
  auto t4 = shading_of("<< /ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                       "/BitsPerFlag 8 /Decode [0 255 0 255 0 255] >>",
                       free_form);
  ASSERT_EQ(t4->kind, ShadingKind::Mesh);
  ASSERT_EQ(t4->triangles.size(), 3u);
  auto xs = [&](std::size_t i) {
    const auto& v = t4->triangles[i].v;
    return std::array<double, 3>{v[0].x, v[1].x, v[2].x};
  };
  EXPECT_EQ(xs(0), (std::array<double, 3>{0, 10, 20}));
  EXPECT_EQ(xs(1), (std::array<double, 3>{10, 20, 30}));
  EXPECT_EQ(xs(2), (std::array<double, 3>{10, 30, 40}));
  EXPECT_DOUBLE_EQ(t4->triangles[2].v[2].y, 80);

  // Too few Decode numbers, and a lattice of one vertex per row.
  EXPECT_EQ(shading_of("<< /ShadingType 4 /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
                       "/ColorSpace /DeviceGray /Decode [0 1 0 1] >>",
                       free_form)
                ->kind,
            ShadingKind::Unsupported);
  EXPECT_EQ(shading_of("<< /ShadingType 5 /VerticesPerRow 1 /ColorSpace /DeviceGray /BitsPerCoordinate 8 "
                       "/BitsPerComponent 8 /Decode [0 1 0 1 0 1] >>",
                       std::string(60, '\x10'))
                ->kind,
            ShadingKind::Unsupported);

  // Coons patches: flag 0 then flag 1, 200 triangles each; the second
  // starts on the first one's p03-p33 edge.
  const std::string coons = two_coons_patches();
  auto t6 = shading_of("<< /ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                       "/BitsPerFlag 8 /Decode [0 255 0 255 0 1] >>",
                       coons);
  ASSERT_EQ(mesh_triangle_count(*t6), 400u);
  const std::vector<MeshTriangle> t6_triangles = all_triangles(*t6);
  ASSERT_EQ(t6_triangles.size(), 400u);
  // p03 of the first patch is its fourth point: (16, 17).
  EXPECT_DOUBLE_EQ(t6_triangles[200].v[0].x, 16);
  EXPECT_DOUBLE_EQ(t6_triangles[200].v[0].y, 17);

  // A mesh cut short keeps what was complete.
  auto cut = shading_of("<< /ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                        "/BitsPerFlag 8 /Decode [0 255 0 255 0 1] >>",
                        coons.substr(0, coons.size() - 3));
  EXPECT_EQ(all_triangles(*cut).size(), 200u);
}

TEST(ShadingTest, AllowanceUseTellsWhenAParseCanStandForAnother) {
  // Type 4: a strip of six vertices, four triangles. Type 5: a 3 x 3
  // lattice, eight triangles. Type 6: two Coons patches, 400 triangles.
  std::string strip, lattice;
  const std::string coons = two_coons_patches();
  for (int i = 0; i < 6; ++i) strip += {static_cast<char>(i < 3 ? 0 : 1), static_cast<char>(i * 10), static_cast<char>(i % 2 * 20), 'x'};
  for (int i = 0; i < 9; ++i) lattice += {static_cast<char>(i % 3 * 10), static_cast<char>(i / 3 * 10), 'y'};
  const std::string common = " /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 1]";
  struct Case {
    std::string dict;
    std::string data;
    std::size_t triangles;
  };
  const Case cases[] = {{"<< /ShadingType 4 /BitsPerFlag 8" + common + " >>", strip, 4},
                        {"<< /ShadingType 5 /VerticesPerRow 3" + common + " >>", lattice, 8},
                        {"<< /ShadingType 6 /BitsPerFlag 8" + common + " >>", coons, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    Parser parser(as_bytes(c.dict));
    auto parsed = parser.parse_object(0);
    ASSERT_TRUE(parsed);
    const Object o = Object::stream(*parsed->dict_of(), Bytes(c.data.begin(), c.data.end()));
    MeshAllowanceUse full;
    const auto whole = parse_shading(nullptr, o, 100'000, &full);
    ASSERT_TRUE(whole);
    const std::vector<MeshTriangle> want = all_triangles(*whole);
    ASSERT_EQ(want.size(), c.triangles);
    EXPECT_FALSE(full.cut);
    EXPECT_GE(full.needed, c.triangles);
    // Any allowance from `needed` on decodes the same mesh and says so.
    for (std::size_t allowance : {full.needed, full.needed + 1, std::size_t{99'999}}) {
      MeshAllowanceUse use;
      const auto again = parse_shading(nullptr, o, allowance, &use);
      EXPECT_FALSE(use.cut) << allowance;
      const std::vector<MeshTriangle> got = all_triangles(*again);
      ASSERT_EQ(got.size(), c.triangles) << allowance;
      EXPECT_EQ(std::memcmp(got.data(), want.data(), c.triangles * sizeof(MeshTriangle)), 0);
    }
    // One less is reported as cut, whatever it decoded.
    MeshAllowanceUse tight;
    const auto less = parse_shading(nullptr, o, full.needed - 1, &tight);
    EXPECT_TRUE(tight.cut);
    EXPECT_LE(mesh_triangle_count(*less), c.triangles);
  }
}

// ---- Painting ----

using Pixel = std::array<int, 4>;

Canvas canvas(std::int32_t w, std::int32_t h) {
  auto c = Canvas::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {1, 1, 1, 1});
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

Pixel at(const Canvas& c, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) + static_cast<std::size_t>(x)) * 4;
  return {c.pixels[i], c.pixels[i + 1], c.pixels[i + 2], c.pixels[i + 3]};
}

ContentItem::Image two_by_two(bool interpolate) {
  ContentItem::Image im;
  // Top row red, green; bottom row blue, white.
  im.samples = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  im.width = 2;
  im.height = 2;
  im.ctm = {100, 0, 0, 100, 0, 0};
  im.interpolate = interpolate;
  return im;
}

TEST(ImagePaintTest, NearestQuartersAndInterpolatedRamps) {
  Canvas flat = canvas(100, 100);
  paint_image_item(flat, two_by_two(false));
  EXPECT_EQ(at(flat, 0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(at(flat, 49, 49), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(at(flat, 50, 0), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(at(flat, 0, 99), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(at(flat, 99, 99), (Pixel{255, 255, 255, 255}));

  Canvas smooth = canvas(100, 100);
  paint_image_item(smooth, two_by_two(true));
  // The outer half source pixel is flat; between the centres the top row
  // ramps from red to green without steps.
  EXPECT_EQ(at(smooth, 5, 5), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(at(smooth, 95, 5), (Pixel{0, 255, 0, 255}));
  int previous = 256;
  for (int x = 25; x < 75; ++x) {
    const int red = at(smooth, x, 0)[0];
    EXPECT_LT(red, previous);
    EXPECT_LE(previous - red, 8);
    previous = red;
  }
}

TEST(ImagePaintTest, OpacityStencilsAndDegenerateMatrices) {
  // Fill opacity applies to ordinary images as to any paint.
  Canvas c = canvas(10, 10);
  ContentItem::Image im;
  im.samples = {0, 0, 0};
  im.width = im.height = 1;
  im.ctm = {10, 0, 0, 10, 0, 0};
  im.opacity = 0.5;
  paint_image_item(c, im);
  EXPECT_NEAR(at(c, 5, 5)[0], 128, 1);

  // A stencil paints the fill colour where its samples are set.
  Canvas s = canvas(10, 10);
  ContentItem::Image stencil;
  stencil.samples = {1, 0};
  stencil.width = 2;
  stencil.height = 1;
  stencil.is_mask = true;
  stencil.fill_color = {1, 0, 0};
  stencil.opacity = 0.5;
  stencil.ctm = {10, 0, 0, 10, 0, 0};
  paint_image_item(s, stencil);
  EXPECT_EQ(at(s, 2, 5), (Pixel{255, 128, 128, 255}));
  EXPECT_EQ(at(s, 7, 5), (Pixel{255, 255, 255, 255}));

  Canvas d = canvas(10, 10);
  im.opacity = 1;
  im.ctm = {10, 10, 10, 10, 0, 0};  // the unit square on a line
  paint_image_item(d, im);
  EXPECT_EQ(at(d, 5, 5), (Pixel{255, 255, 255, 255}));
}

TEST(ShadingPaintTest, ShPaintsNoBackgroundAndLeavesUnextendedPixels) {
  auto parsed = shading_of(std::string("<< /ShadingType 2 /Coords [0 0 5 0] /Background [0 1 0] ") + kRedToBlue + " >>");
  ContentItem::Shading item;
  item.shading = std::make_shared<const Shading>(*parsed);
  Canvas sh = canvas(10, 2);
  paint_shading_item(sh, item);
  EXPECT_EQ(at(sh, 0, 0), (Pixel{230, 0, 26, 255}));  // t = 0.1 at the first pixel centre
  EXPECT_EQ(at(sh, 8, 0), (Pixel{255, 255, 255, 255}));  // beyond the end, no Extend

  // A shading pattern paints its background first.
  item.background = true;
  Canvas pattern = canvas(10, 2);
  paint_shading_item(pattern, item);
  EXPECT_EQ(at(pattern, 8, 0), (Pixel{0, 255, 0, 255}));
}

// ---- Against poppler, with fixtures written by ghostscript ----

double psnr(const RenderedPage& a, const RenderedPage& b) {
  double squared = 0;
  const std::size_t n = std::size_t{a.width} * a.height;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      const double d = double(a.pixels[i * 4 + k]) - double(b.pixels[i * 4 + k]);
      squared += d * d;
    }
  }
  const double mse = squared / double(n * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A 64 x 64 sampled function of two inputs, as hex.
std::string sampled_table() {
  std::string hex;
  for (int j = 0; j < 64; ++j) {
    for (int i = 0; i < 64; ++i) {
      const double x = i / 63.0, y = j / 63.0;
      char cell[8];
      std::snprintf(cell, sizeof cell, "%02x%02x%02x", int(255 * x), int(255 * y), int(255 * (1 - x * y)));
      hex += cell;
    }
  }
  return hex;
}

struct PsCase {
  const char* name;
  std::string shading;
};

TEST(ShadingPaintTest, GhostscriptFixturesMatchPoppler) {
  if (!test::have_program("ps2pdf") || !test::have_program("pdftoppm")) GTEST_SKIP() << "ghostscript or poppler missing";
  // Meshes reach past the page so that only the colouring is compared:
  // outline pixels follow each renderer's own coverage rule.
  const std::string coons_edge = "-5 -5  -5 15  -5 35  -5 125  30 125  90 125  125 125  125 60  125 30  125 -5  70 -5  20 -5";
  const PsCase cases[] = {
      {"function", "/ShadingType 1 /Domain [0 1 0 1] /Matrix [120 0 0 120 0 0] /Function << /FunctionType 0 "
                   "/Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [64 64] /BitsPerSample 8 /DataSource <" +
                       sampled_table() + "> >>"},
      {"axial", "/ShadingType 2 /Coords [20 10 100 90] /Extend [false true] /Function << /FunctionType 2 "
                "/Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>"},
      {"radial", "/ShadingType 3 /Coords [50 60 5 60 60 50] /Extend [true true] /Function << /FunctionType 2 "
                 "/Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 1] /N 1 >>"},
      {"free-form", "/ShadingType 4 /DataSource [0 60 60 1 1 1  0 -2 -2 1 0 0  0 122 -2 0 1 0  2 122 122 0 0 1  "
                    "2 -2 122 1 1 0  2 -2 -2 1 0 0]"},
      {"lattice", "/ShadingType 5 /VerticesPerRow 3 /DataSource [-2 -2 1 0 0  60 -2 0 1 0  122 -2 0 0 1  "
                  "-2 50 1 1 0  70 60 1 1 1  122 60 0 1 1  -2 122 1 0 1  60 122 0 0 0  122 122 1 0.5 0]"},
      {"coons", "/ShadingType 6 /DataSource [0 " + coons_edge + "  1 0 0  0 1 0  0 0 1  1 1 0]"},
      {"tensor", "/ShadingType 7 /DataSource [0 " + coons_edge + "  10 10  30 100  100 110  90 20  1 0 0  0 1 0  0 0 1  1 1 0]"},
  };
  for (const PsCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir(std::string("shading-") + c.name);
    const auto ps = dir.path() / "in.ps";
    const auto pdf = dir.path() / "in.pdf";
    test::write_file(ps, "%!PS\n<< /PageSize [120 120] >> setpagedevice\n<< /ColorSpace /DeviceRGB " + c.shading +
                             " >> shfill\nshowpage\n");
    auto made = test::run_command("ps2pdf " + test::shell_quote(ps.string()) + " " + test::shell_quote(pdf.string()));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    auto drawn = test::run_command("pdftoppm -r 72 -singlefile " + test::shell_quote(pdf.string()) + " " +
                                   test::shell_quote((dir.path() / "ref").string()));
    ASSERT_EQ(drawn.exit_code, 0) << drawn.output;
    auto reference = test::read_ppm(dir.path() / "ref.ppm");
    ASSERT_TRUE(reference);
    auto doc = Document::open(test::read_file(pdf));
    ASSERT_TRUE(doc.has_value());
    auto ours = rasterize_page(*doc, 0, {});
    ASSERT_TRUE(ours.has_value());
    ASSERT_EQ(ours->width, reference->width);
    ASSERT_EQ(ours->height, reference->height);
    const double db = psnr(*ours, *reference);
    RecordProperty(std::string("psnr_") + c.name, std::to_string(db));
    EXPECT_GE(db, 25.0);
  }
}

// A seeded random Coons mesh in 8-bit data over a 120 x 120 page: curved
// squares with random corner colours, some continuing their predecessor's
// edge (flags 1 to 3), then one patch folded over itself.
std::string random_coons_mesh(std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto below = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  const auto put = [](std::string& out, int v) { out += static_cast<char>(std::clamp(v, 0, 255)); };
  std::string data;
  for (int k = 0; k < 40; ++k) {
    const int flag = k % 4 == 0 ? 0 : below(4);
    put(data, flag);
    const int cx = 30 + below(196), cy = 30 + below(196), side = 20 + below(60);
    const int points = flag == 0 ? 12 : 8;
    // A square's outline from its lower-left corner, clockwise, jittered.
    const int corners[4][2] = {{cx - side / 2, cy - side / 2}, {cx - side / 2, cy + side / 2},
                               {cx + side / 2, cy + side / 2}, {cx + side / 2, cy - side / 2}};
    int outline[12][2];
    for (int e = 0; e < 4; ++e) {
      const auto& from = corners[e];
      const auto& to = corners[(e + 1) % 4];
      for (int t = 0; t < 3; ++t) {
        outline[e * 3 + t][0] = from[0] + (to[0] - from[0]) * t / 3 + below(side / 3 + 1) - side / 6;
        outline[e * 3 + t][1] = from[1] + (to[1] - from[1]) * t / 3 + below(side / 3 + 1) - side / 6;
      }
    }
    for (int i = 12 - points; i < 12; ++i) {
      put(data, outline[i][0]);
      put(data, outline[i][1]);
    }
    for (int c = 0; c < (flag == 0 ? 4 : 2) * 3; ++c) put(data, below(256));
  }
  // Folded: the far edge pulled back across the near one.
  put(data, 0);
  for (int v : {20, 60, 40, 100, 80, 140, 120, 180, 200, 190, 230, 140, 60, 30, 120, 20, 160, 120, 230, 230, 40, 200, 20, 120}) {
    put(data, v);
  }
  for (int v : {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0}) put(data, v);
  return data;
}

// The patches' outlines, their overlaps, shared edges and fold, and the
// colours across them, against poppler at 288 dpi (at 72 the outlines of
// 41 patches on 120 pixels are most of the picture, and each renderer
// draws them its own way). A fixed 10 x 10 cut of every patch stays near
// 19 dB here.
TEST(ShadingPaintTest, RandomCoonsMeshMatchesPoppler) {
  const std::string mesh = random_coons_mesh(77);
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 120] /Contents 4 0 R "
           "/Resources << /Shading << /Sh0 5 0 R >> >> >>");
  b.add_stream(4, "", "/Sh0 sh");
  b.add_stream(5, "/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
                  "/Decode [0 120 0 120 0 1 0 1 0 1]", mesh);
  b.finish_table("/Root 1 0 R");
  auto doc = Document::open(test::to_bytes(b.text()));
  ASSERT_TRUE(doc.has_value());
  RenderOptions options;
  options.dpi = 288;
  auto ours = rasterize_page(*doc, 0, options);
  ASSERT_TRUE(ours.has_value());
  if (!test::have_program("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed";
  test::TempDir dir("shading-random-mesh");
  test::write_file(dir.path() / "in.pdf", b.text());
  auto drawn = test::run_command("pdftoppm -r 288 -singlefile " + test::shell_quote((dir.path() / "in.pdf").string()) +
                                 " " + test::shell_quote((dir.path() / "ref").string()));
  ASSERT_EQ(drawn.exit_code, 0) << drawn.output;
  auto reference = test::read_ppm(dir.path() / "ref.ppm");
  ASSERT_TRUE(reference && reference->width == ours->width && reference->height == ours->height);
  const double db = psnr(*ours, *reference);
  RecordProperty("psnr", std::to_string(db));
  EXPECT_GE(db, 23.0);
}

// ---- Function-based shadings ----

// A one-page file of `side` x `side` units painted by `sh` with a type 1
// shading (object 5) whose function is object 6.
std::string function_shading_file(int side, const std::string& shading, const std::string& function_dict,
                                  const std::string& function_data) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(side) + " " + std::to_string(side) +
               "] /Contents 4 0 R /Resources << /Shading << /Sh0 5 0 R >> >> >>");
  b.add_stream(4, "", "/Sh0 sh");
  b.add(5, "<< /ShadingType 1 /Function 6 0 R " + shading + " >>");
  b.add_stream(6, function_dict, function_data);
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// An 8 x 8 table of seeded random 8-bit RGB samples.
std::string random_table(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string table;
  for (int i = 0; i < 8 * 8 * 3; ++i) table += static_cast<char>(rng() % 256);
  return table;
}

struct FunctionCase {
  const char* name;
  std::string shading;  // entries besides /ShadingType and /Function
  std::string function_dict;
  std::string function_data;
};

// The painter does not ask the function at every pixel; whatever it fills
// in must stay within a colour level or two of the function's own value at
// each pixel centre: across smooth gradients, steps, hairlines narrower
// than a pixel, a sampled table's cells and the domain's edge.
TEST(ShadingPaintTest, FunctionShadingsKeepTheFunctionsValueAtEveryPixel) {
  const std::string calculator = "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]";
  const FunctionCase cases[] = {
      {"sines", "/ColorSpace /DeviceRGB /Matrix [200 0 0 200 0 0]", calculator,
       "{ 2 copy 2 copy 540 mul cos exch 720 mul sin mul 1 add 2 div 5 1 roll add 2 div 3 1 roll mul 1 exch sub }"},
      {"chequerboard", "/ColorSpace /DeviceGray /Matrix [200 0 0 200 0 0]",
       "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{ 7 mul floor exch 7 mul floor add 2 mod }"},
      {"hairlines", "/ColorSpace /DeviceGray /Matrix [200 0 0 200 0 0]",
       "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]",
       "{ dup 11 mul dup floor sub 0.03 lt 3 1 roll 0.5 sub dup mul exch 0.5 sub dup mul add 0.1 sub abs 0.003 lt "
       "or { 0 } { 1 } ifelse }"},
      {"sampled", "/ColorSpace /DeviceRGB /Matrix [200 0 0 200 0 0] /Domain [0.1 0.9 0 0.7]",
       "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [8 8] /BitsPerSample 8", random_table(77)},
  };
  constexpr int kSide = 200;
  for (const FunctionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = function_shading_file(kSide, c.shading, c.function_dict, c.function_data);
    auto doc = Document::open(test::to_bytes(file));
    ASSERT_TRUE(doc.has_value());
    auto shading = parse_shading(&*doc, Object::reference({5, 0}));
    ASSERT_TRUE(shading && shading->kind == ShadingKind::Function);
    auto ours = rasterize_page(*doc, 0, {});
    ASSERT_TRUE(ours.has_value());
    ASSERT_EQ(ours->width, std::uint32_t{kSide});
    const auto& d = shading->xy_domain;
    int worst = 0, painted = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        // Pixel centre to the domain: the page maps one unit to a pixel,
        // the /Matrix scales the domain by kSide.
        const double in[2] = {(x + 0.5) / kSide, (kSide - y - 0.5) / kSide};
        const bool inside = in[0] >= d[0] && in[0] <= d[1] && in[1] >= d[2] && in[1] <= d[3];
        const Rgba e = inside ? shading_color_at(*shading, in) : Rgba{1, 1, 1, 1};
        painted += inside;
        const std::uint8_t* px = &ours->pixels[(std::size_t(y) * kSide + std::size_t(x)) * 4];
        const double want[3] = {e.r, e.g, e.b};
        for (int k = 0; k < 3; ++k) {
          worst = std::max(worst, std::abs(int(px[k]) - int(std::lround(std::clamp(want[k], 0.0, 1.0) * 255))));
        }
      }
    }
    EXPECT_GT(painted, kSide * kSide / 3);
    EXPECT_LE(worst, 2);
  }
}

// A calculator function and a smooth sampled table, turned and scaled off
// the pixel grid, against poppler. The domains reach past the page, so
// that the colours are compared and not each renderer's outline.
TEST(ShadingPaintTest, FunctionShadingsMatchPoppler) {
  if (!test::have_program("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed";
  const std::string hex = sampled_table();
  std::string table;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) table += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  const FunctionCase cases[] = {
      {"calculator", "/ColorSpace /DeviceRGB /Domain [-1 2 -1 2] /Matrix [70 70 -70 70 60 5]",
       "/FunctionType 4 /Domain [-1 2 -1 2] /Range [0 1 0 1 0 1]",
       "{ 2 copy 2 copy 540 mul cos exch 720 mul sin mul 1 add 2 div 5 1 roll add 2 div 3 1 roll mul 1 exch sub }"},
      {"sampled", "/ColorSpace /DeviceRGB /Domain [-1 2 -1 2] /Matrix [97.3 20 -20 97.3 15 3]",
       "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [64 64] /BitsPerSample 8", table},
  };
  for (const FunctionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = function_shading_file(120, c.shading, c.function_dict, c.function_data);
    auto doc = Document::open(test::to_bytes(file));
    ASSERT_TRUE(doc.has_value());
    RenderOptions options;
    options.dpi = 150;
    auto ours = rasterize_page(*doc, 0, options);
    ASSERT_TRUE(ours.has_value());
    test::TempDir dir(std::string("shading-function-") + c.name);
    test::write_file(dir.path() / "in.pdf", file);
    auto drawn = test::run_command("pdftoppm -r 150 -singlefile " + test::shell_quote((dir.path() / "in.pdf").string()) +
                                   " " + test::shell_quote((dir.path() / "ref").string()));
    ASSERT_EQ(drawn.exit_code, 0) << drawn.output;
    auto reference = test::read_ppm(dir.path() / "ref.ppm");
    ASSERT_TRUE(reference && reference->width == ours->width && reference->height == ours->height);
    const double db = psnr(*ours, *reference);
    RecordProperty(std::string("psnr_") + c.name, std::to_string(db));
    EXPECT_GE(db, 40.0);
  }
}

// A shading's BBox bounds what it paints, through `sh` and as a pattern.
TEST(ShadingPaintTest, BBoxBoundsTheShading) {
  const std::string shading =
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /BBox [60 60 20 20] /Coords [0 0 100 100] /Extend [true true] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>";
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"sh", "/Sh0 sh"},
      {"pattern", "/Pattern cs /P0 scn 0 0 100 100 re f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << /Shading << /Sh0 " +
                 shading + " >> /Pattern << /P0 << /PatternType 2 /Shading " + shading + " >> >> >> >>");
    b.add_stream(4, "", c.content);
    b.finish_table("/Root 1 0 R");
    auto doc = Document::open(test::to_bytes(b.text()));
    ASSERT_TRUE(doc.has_value());
    auto ours = rasterize_page(*doc, 0, {});
    ASSERT_TRUE(ours.has_value());
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
      const std::size_t i = (std::size_t{y} * ours->width + x) * 4;
      return Pixel{ours->pixels[i], ours->pixels[i + 1], ours->pixels[i + 2], ours->pixels[i + 3]};
    };
    EXPECT_NE(pixel(40, 60), (Pixel{255, 255, 255, 255}));  // inside the box
    EXPECT_EQ(pixel(80, 20), (Pixel{255, 255, 255, 255}));  // past it, though extended
    EXPECT_EQ(pixel(10, 90), (Pixel{255, 255, 255, 255}));
    if (!test::have_program("pdftoppm")) continue;
    test::TempDir dir(std::string("shading-bbox-") + c.name);
    test::write_file(dir.path() / "in.pdf", b.text());
    auto drawn = test::run_command("pdftoppm -r 72 -singlefile " + test::shell_quote((dir.path() / "in.pdf").string()) +
                                   " " + test::shell_quote((dir.path() / "ref").string()));
    ASSERT_EQ(drawn.exit_code, 0) << drawn.output;
    auto reference = test::read_ppm(dir.path() / "ref.ppm");
    ASSERT_TRUE(reference && reference->width == ours->width && reference->height == ours->height);
    // poppler also paints the pixel column that starts on the box's right
    // edge; the rest agrees.
    EXPECT_GE(psnr(*ours, *reference), 25.0);
  }
  if (!test::have_program("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed: pixels checked, not poppler";
}

}  // namespace
}  // namespace parvela::engine
