/*
 * Paints small canvases and whole PDF pages, then compares pixels, sizes and error texts with
 * values worked out by hand or with pdftoppm's output. The painter tests build a list of
 * ContentItem values, run paint_items over it on a 20 x 20 white canvas and read pixels back. The
 * page tests go a longer way: a PDF is assembled as text, opened as a Document and rendered, to
 * RGBA pixels or to a PNG. Device rows count from the top while page coordinates count from the
 * bottom, so a check near page y 0 reads a high row number.
 */
#include "engine/render/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/render/images.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/rendered_pages.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

using Pixel = std::array<int, 4>;

// Pixels lie row after row, four bytes each, with no padding between rows. On a canvas 20 wide,
// pixel (5, 5) starts at byte (5 * 20 + 5) * 4 = 420. Nothing checks x or y: an x at or past the
// width reads from a later row, and a y at or past the height reads outside the buffer.
Pixel pixel_of(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * width + x) * 4;
  return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}
Pixel pixel_of(const Canvas& c, std::uint32_t x, std::uint32_t y) {
  return pixel_of(c.pixels, static_cast<std::uint32_t>(c.width), x, y);
}
Pixel pixel_of(const RenderedPage& p, std::uint32_t x, std::uint32_t y) { return pixel_of(p.pixels, p.width, x, y); }

constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kRed{255, 0, 0, 255};

Path rect(double x, double y, double w, double h) {
  PathBuilder b;
  b.rect(x, y, w, h);
  return b.take();
}

// Without further arguments this is an opaque red fill with coordinates taken as canvas units,
// which is why so many checks below expect kRed.
ContentItem fill(Path path, Rgba color = {1, 0, 0, 1}, Matrix ctm = kIdentityMatrix) {
  return {ContentItem::Fill{std::move(path), color, ctm, false}};
}

// A white 20 x 20 canvas, one pixel per unit, page origin at the bottom left.
Canvas white_canvas(CanvasLimits limits = {}) {
  auto c = Canvas::create(20, 20, {1, 1, 1, 1}, limits);
  // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so compiles
  // only in functions returning void.
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// ---- Painter ----

TEST(PainterTest, ClipsHideUntilRestore) {
  // Two save/restore pairs run one after the other, each with its own clip. The second clip is set
  // after the first pair has closed, so a leftover left-half clip cannot be what hides the blue
  // fill.
  Canvas canvas = white_canvas();
  std::vector<ContentItem> items;
  items.push_back({ContentItem::Save{}});
  items.push_back({ContentItem::Clip{rect(0, 0, 10, 20), kIdentityMatrix, false}});
  items.push_back(fill(rect(0, 0, 20, 20)));  // left half only
  items.push_back({ContentItem::Restore{}});
  items.push_back({ContentItem::Save{}});
  items.push_back({ContentItem::Clip{Path{}, kIdentityMatrix, false}});  // empty clip: nothing shows
  items.push_back(fill(rect(0, 0, 20, 20), {0, 0, 1, 1}));
  items.push_back({ContentItem::TextClipEnd{}});  // no glyph collected: still nothing
  items.push_back({ContentItem::Restore{}});
  paint_items(canvas, items, {});
  // Red at x 5 proves two things: the first fill got through its clip, and the blue one, painted
  // later over the same place, did not.
  EXPECT_EQ(pixel_of(canvas, 5, 5), kRed);
  EXPECT_EQ(pixel_of(canvas, 15, 5), kWhite);

  // A restore with nothing saved drops the clip altogether.
  canvas.intersect_clip(std::nullopt);
  std::vector<ContentItem> more;
  // The list starts with a Restore that has no matching Save. The canvas still carries the clip
  // set just above, and it has to be gone before the blue fill comes.
  more.push_back({ContentItem::Restore{}});
  more.push_back(fill(rect(10, 0, 10, 20), {0, 0, 1, 1}));
  paint_items(canvas, more, {});
  // A null clip means nothing is clipped, a different state from a clip that is present but empty,
  // which hides everything.
  EXPECT_EQ(canvas.clip, nullptr);
  // The extra parentheses around Pixel{...} are needed: the preprocessor does not treat braces as
  // grouping, so the commas would otherwise split the macro's arguments.
  EXPECT_EQ(pixel_of(canvas, 15, 5), (Pixel{0, 0, 255, 255}));
}

TEST(PainterTest, StrokesAreAtLeastOnePixelAndDegenerateMatricesPaintNothing) {
  Canvas canvas = white_canvas();
  PathBuilder b;
  // The line runs through the middle of a pixel row. One pixel wide, it covers y 10 to 11, exactly
  // one row; at y 10 it would straddle two rows and darken both only in part.
  b.move_to(0, 10.5);
  b.line_to(20, 10.5);
  StrokeParams hairline;
  // A width of 0 asks for the thinnest line, and the painter widens it to one device pixel. Taken
  // literally it would cover no area and leave no mark.
  hairline.line_width = 0;
  std::vector<ContentItem> items;
  items.push_back({ContentItem::Stroke{b.segments(), hairline, {0, 0, 0, 1}, kIdentityMatrix}});
  // Scaled to nothing vertically: determinant 0.
  items.push_back({ContentItem::Stroke{b.segments(), StrokeParams{}, {1, 0, 0, 1}, Matrix{1, 0, 0, 0, 0, 5}}});
  paint_items(canvas, items, {});
  // y 10.5 in page space is device row 9 (rows from the top, 20 tall).
  EXPECT_EQ(pixel_of(canvas, 10, 9), (Pixel{0, 0, 0, 255}));
  // The row above stays pure white, so the hairline was widened to one pixel and no further.
  EXPECT_EQ(pixel_of(canvas, 10, 8), kWhite);
  // The matrix sends every y to 5, so the flattened line would lie on the border between device
  // rows 14 and 15, since 20 - 5 = 15.
  EXPECT_EQ(pixel_of(canvas, 10, 14), kWhite);  // where the degenerate stroke would be
  // Asked directly, stroke_mask gives no mask for the same matrix, so the painter has nothing to
  // fill through.
  EXPECT_FALSE(stroke_mask(canvas, b.segments(), StrokeStyle{}, Matrix{1, 0, 0, 0, 0, 5}).has_value());
}

TEST(PainterTest, GroupOpacityAndNesting) {
  Canvas canvas = white_canvas();
  std::vector<ContentItem> items;
  items.push_back({ContentItem::GroupEnd{}});  // nothing open: ignored
  // Opacity applies to the finished group: red at 0.5 over white keeps red at 255 and brings green
  // and blue to 255 * 0.5 = 127.5, rounded to 128.
  items.push_back({ContentItem::GroupBegin{0.5, nullptr, kBlendNormal, true, false}});
  items.push_back(fill(rect(0, 0, 10, 10)));
  items.push_back({ContentItem::GroupEnd{}});
  // Thirteen nested groups at opacity 0.5: only twelve composite as
  // groups, the innermost paints straight into the twelfth.
  for (int i = 0; i < 13; ++i) items.push_back({ContentItem::GroupBegin{i == 12 ? 0.0 : 1.0, nullptr, kBlendNormal, true, false}});
  // This fill sits inside the thirteenth group, the one with opacity 0. Were that group composited
  // on its own, the red would vanish.
  items.push_back(fill(rect(10, 10, 10, 10)));
  // One end goes in for each begin, also for the group that got no layer of its own. The painter
  // has to pair that end with its begin, or it would close an outer group too early.
  for (int i = 0; i < 13; ++i) items.push_back({ContentItem::GroupEnd{}});
  paint_items(canvas, items, {});
  // Page rectangle 0 to 10 in y is device rows 10 to 19, hence row 15 here. The second fill, at
  // page y 10 to 20, lands in rows 0 to 9 and is read at row 5 below.
  EXPECT_EQ(pixel_of(canvas, 5, 15), (Pixel{255, 128, 128, 255}));
  EXPECT_EQ(pixel_of(canvas, 15, 5), kRed);  // opacity 0 of the 13th group not applied
  // Each layer opened has been composited and removed, and the depth cap counts as no error: the
  // status is still good.
  EXPECT_TRUE(canvas.layers.empty());
  EXPECT_TRUE(canvas.status().has_value());
}

TEST(PainterTest, GroupsBeyondTheMemoryBudgetFailTheStatus) {
  // Room for the page and one layer, not two.
  Canvas canvas = white_canvas(CanvasLimits{20 * 20 * 4 + 100});
  std::vector<ContentItem> items;
  for (int i = 0; i < 3; ++i) items.push_back({ContentItem::GroupBegin{1.0, nullptr, kBlendNormal, true, false}});
  items.push_back(fill(rect(0, 0, 20, 20)));
  for (int i = 0; i < 3; ++i) items.push_back({ContentItem::GroupEnd{}});
  paint_items(canvas, items, {});
  // The painting call's result is not looked at here: the canvas keeps the failure, and a caller
  // learns of it by asking for the status after painting.
  auto status = canvas.status();
  ASSERT_FALSE(status.has_value());
  EXPECT_FALSE(status.error().display().empty());
}

// Builds a mask whose group draws nothing, so its value is the same everywhere and comes from the
// mask type and the backdrop alone.
SharedSoftMask empty_soft_mask(bool luminosity, Rgba backdrop) {
  auto def = std::make_shared<SoftMaskDef>();
  def->group = Object::stream(Dictionary{}, Bytes{});
  def->luminosity = luminosity;
  def->backdrop = backdrop;
  return def;
}

TEST(PainterTest, SoftMasksOfEmptyGroupsAndTheirCache) {
  struct Case {
    const char* name;
    bool luminosity;
    Rgba backdrop;
    Pixel want;
  };
  // Worked for the red backdrop: the mask lets 0.3 of the red fill through, so green and blue end
  // at 255 * (1 - 0.3) = 178.5, and the check allows one level either way. The alpha case has a
  // white backdrop too, which must not count, since nothing was painted in the group.
  const Case cases[] = {
      // Luminosity of a white backdrop lets everything through; of a grey
      // one (0.3 x 1 + 0.59 x 0 + 0.11 x 0 = 0.3) a little; alpha hides all.
      {"white luminosity", true, {1, 1, 1, 1}, kRed},
      {"red luminosity", true, {1, 0, 0, 1}, {255, 178, 178, 255}},
      {"alpha", false, {1, 1, 1, 1}, kWhite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas = white_canvas();
    SoftMaskCache cache;
    const SharedSoftMask def = empty_soft_mask(c.luminosity, c.backdrop);
    std::vector<ContentItem> items;
    // The same definition is set twice with a Restore between. The second use must find the first
    // one's result in the cache, so one entry remains for two uses.
    items.push_back({ContentItem::SoftMask{def, kBlendNormal}});
    items.push_back({ContentItem::Restore{}});
    items.push_back({ContentItem::SoftMask{def, kBlendNormal}});
    items.push_back(fill(rect(0, 0, 20, 20)));
    // The last member is the soft mask nesting depth, 0 at page level. The cache belongs to the
    // caller and can be inspected after painting.
    paint_items(canvas, items, PaintContext{nullptr, &cache, 0});
    EXPECT_EQ(cache.entries.size(), 1u);  // rendered once
    const Pixel got = pixel_of(canvas, 10, 10);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.want[k], 1) << k;
  }
  // Nested too deep: no mask at all.
  Canvas canvas = white_canvas();
  // Depth is compared before any work is done for the mask, and a null result stands for no mask.
  // The cap gives an end to masks whose groups use masks in turn.
  EXPECT_EQ(soft_mask_for(canvas, empty_soft_mask(false, {}), PaintContext{nullptr, nullptr, kMaxSoftMaskDepth}),
            nullptr);
}

TEST(PainterTest, SoftMaskGroupContentShapesTheMask) {
  // An alpha mask whose group fills the left half.
  auto def = std::make_shared<SoftMaskDef>();
  Dictionary dict;
  // The box is as large as the canvas, so the half that gets hidden is decided by the rectangle in
  // the stream and not by the box.
  dict.set("BBox", Object::array({Object::integer(0), Object::integer(0), Object::integer(20), Object::integer(20)}));
  // No colour is set, so the rectangle is black. For an alpha mask this makes no difference: what
  // counts is where the group painted, not in which colour.
  def->group = Object::stream(std::move(dict), test::to_bytes("0 0 10 20 re f"));
  Canvas canvas = white_canvas();
  std::vector<ContentItem> items;
  items.push_back({ContentItem::SoftMask{def, kBlendNormal}});
  items.push_back(fill(rect(0, 0, 20, 20)));
  paint_items(canvas, items, {});
  EXPECT_EQ(pixel_of(canvas, 5, 10), kRed);
  EXPECT_EQ(pixel_of(canvas, 15, 10), kWhite);
}

// ---- Page content ----

Document open_bytes(const std::string& text) {
  auto doc = Document::open(test::to_bytes(text));
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().display());
  return std::move(*doc);
}

// Checks how /Contents turns into one run of bytes. A newline follows each stream, so the last
// token of one and the first of the next cannot grow together into a single token. Values that are
// not content give empty text and no error.
TEST(PageContentTest, JoinsStreamsAndReadsNothingFromNonContent) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.add_stream(4, "", "A");
  // Hex-encoded, with the filter name given by reference.
  b.add_stream(5, "/Filter 9 0 R", "42>");
  b.add(6, "[4 0 R 5 0 R]");
  b.add(7, "6 0 R");
  b.add(8, "[4 0 R 8 0 R]");  // refers to itself
  b.add(9, "/ASCIIHexDecode");
  b.finish_table("/Root 1 0 R");
  Document doc = open_bytes(b.text());
  auto text = [&](const Object& o) {
    Bytes bytes = content::page_content_bytes(doc, o);
    return std::string(bytes.begin(), bytes.end());
  };
  // Builds references by hand, so a value reaches page_content_bytes just as it would stand in a
  // page's /Contents entry.
  const auto ref = [](std::uint64_t id) { return Object::reference({id, 0}); };
  EXPECT_EQ(text(Object::array({ref(4), ref(5)})), "A\nB\n");
  EXPECT_EQ(text(ref(6)), "A\nB\n");
  EXPECT_EQ(text(Object::null()), "");
  EXPECT_EQ(text(Object::integer(3)), "");
  // No object 77 was added to the file, and a dangling reference counts as no content.
  EXPECT_EQ(text(ref(77)), "");
  EXPECT_EQ(text(ref(7)), "");  // a reference to a reference
  // Object 8 lists stream 4 before itself, so at least "A" must come out. How often it repeats is
  // left open; what matters is that the walk stops.
  EXPECT_FALSE(text(ref(8)).empty());  // ends, bounded
}

// ---- Page rendering ----

std::string one_page_pdf(const std::string& page_entries, const std::string& content) {
  // Objects 1 to 4 are catalog, page tree, page and content. The page entries go into the page
  // dictionary as written, so a test must supply its own /MediaBox and any /Resources, and can put
  // in odd values on purpose.
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + page_entries + " >>");
  b.add_stream(4, "", content);
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// One page with the main vector operators: a plain fill, a closed stroke with sharp joins, a
// curve, a clip inside q and Q, a fill with stroke, and a dashed line. The Q matters, as without
// it the clip would cut off the last two shapes.
constexpr const char* kVectorContent =
    "1 0 0 rg 72 72 200 300 re f\n"
    "0 0 1 RG 8 w 300 400 m 500 700 l 550 100 l h S\n"
    "0 0.6 0 rg 400 400 m 400 500 500 600 580 500 c 520 300 l f\n"
    "q 100 500 150 150 re W n 0.5 g 50 450 300 300 re f Q\n"
    "1 1 0 rg 0 0 1 RG 4 w 300 80 250 120 re B\n"
    "0 0 0 RG 1 w [6 3] 0 d 40 760 m 570 760 l S\n";

struct Reference {
  // Meaningful only when `failure` is empty, so the tests assert on that before they look at the
  // page.
  RenderedPage page;
  std::string failure;
};

// pdftoppm's render of page 1 of `pdf` at `dpi`; `extra` are further flags.
Reference poppler_render(const std::string& pdf, int dpi, const std::string& tag, const std::string& extra = "") {
  test::TempDir dir(tag);
  test::write_file(dir.path() / "in.pdf", pdf);
  // With -singlefile pdftoppm adds no page number to the output name, so the result is exactly
  // out.ppm. The paths are quoted for the shell, while `extra` goes in unquoted so that it can
  // hold several flags.
  auto r = test::run_command("pdftoppm -r " + std::to_string(dpi) + " " + extra + " -f 1 -l 1 -singlefile " +
                             test::shell_quote((dir.path() / "in.pdf").string()) + " " +
                             test::shell_quote((dir.path() / "out").string()));
  if (r.exit_code != 0) return {{}, r.output};
  auto page = test::read_ppm(dir.path() / "out.ppm");
  if (!page) return {{}, "unreadable PPM"};
  return {std::move(*page), ""};
}

// Peak signal-to-noise ratio in decibels over red, green and blue; alpha is left out. The loop
// runs over the size of `a`, so `b` must not be smaller. A result of 30 means a mean squared error
// of 65025 / 1000 = 65, about 8 levels off per channel, and 40 means about 2.5 levels.
double psnr_rgb(const RenderedPage& a, const RenderedPage& b) {
  double squared = 0;
  const std::size_t n = std::size_t{a.width} * a.height;
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      const double d = double(a.pixels[i * 4 + k]) - double(b.pixels[i * 4 + k]);
      squared += d * d;
    }
  }
  const double mse = squared / double(n * 3);
  // Identical pages would divide by zero, so they get 99, above each threshold used here.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(RenderTest, VectorPageMatchesPoppler) {
  if (!test::have_program("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed";
  const std::string pdf = one_page_pdf("/MediaBox [0 0 612 792]", kVectorContent);
  Document doc = open_bytes(pdf);
  // The PNG path is checked for success alone; the comparison below uses the raw pixels. At the
  // default resolution one page unit is one pixel, which is why the sizes equal the media box.
  auto ours = render_page_to_png(doc, 0, {});
  ASSERT_TRUE(ours.has_value()) << ours.error().display();
  auto page = rasterize_page(doc, 0, {});
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->width, 612u);
  ASSERT_EQ(page->height, 792u);
  Reference ref = poppler_render(pdf, 72, "render-psnr");
  ASSERT_TRUE(ref.failure.empty()) << ref.failure;
  ASSERT_EQ(ref.page.width, 612u);
  ASSERT_EQ(ref.page.height, 792u);
  EXPECT_GE(psnr_rgb(*page, ref.page), 30.0);

  // Supersampling paints at twice the size and gives the same size back,
  // no further from the reference.
  RenderOptions super;
  super.supersample = true;
  auto smooth = rasterize_page(doc, 0, super);
  ASSERT_TRUE(smooth.has_value());
  EXPECT_EQ(smooth->width, 612u);
  EXPECT_EQ(smooth->height, 792u);
  EXPECT_GE(psnr_rgb(*smooth, ref.page), 30.0);
}

// The page group's backdrop is transparent: a blend mode gives the paint's
// own colour where nothing lies beneath, and blends where something does.
TEST(RenderTest, BlendModesComposeOverTheTransparentPageBackdrop) {
  // /BM appears once as a plain name and once as an array of names, and both forms must work. The
  // gray fill covers the left half, Difference the top half and Multiply the bottom half, so the
  // four quarters show each mode with and without something beneath.
  const std::string pdf = one_page_pdf(
      "/MediaBox [0 0 100 100] /Resources << /ExtGState << /D << /BM /Difference >> /M << /BM [/Multiply] >> >> >>",
      "0.5 g 0 0 50 100 re f\n"
      "q /D gs 1 0 0 rg 0 50 100 50 re f Q\n"
      "q /M gs 0 0 1 rg 0 0 100 50 re f Q\n");
  Document doc = open_bytes(pdf);
  auto page = rasterize_page(doc, 0, {});
  ASSERT_TRUE(page.has_value()) << page.error().display();
  const auto near = [&](std::uint32_t x, std::uint32_t y, Pixel want) {
    const Pixel got = pixel_of(*page, x, y);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1) << "at " << x << "," << y << " channel " << k;
  };
  near(75, 25, {255, 0, 0, 255});    // nothing beneath: the paint's colour
  // Per channel: |0.5 - 1|, |0.5 - 0| and |0.5 - 0| are all 0.5, or 128. Multiply below gives 0.5
  // * 0, 0.5 * 0 and 0.5 * 1, which leaves a blue of 128.
  near(25, 25, {128, 128, 128, 255});  // |gray - red|
  near(75, 75, {0, 0, 255, 255});
  near(25, 75, {0, 0, 128, 255});  // gray x blue
  // The skip comes after the hand-worked checks, so those still run on a machine without pdftoppm.
  if (!test::have_program("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed";
  Reference ref = poppler_render(pdf, 72, "render-blend");
  ASSERT_TRUE(ref.failure.empty()) << ref.failure;
  ASSERT_EQ(ref.page.width, page->width);
  EXPECT_GE(psnr_rgb(*page, ref.page), 40.0);
}

// Files whose catalog or page tree is damaged in ways poppler reads past:
// we find the same page and draw it the same.
TEST(RenderTest, DamagedCatalogsAndPageTreesDrawAsPopplerDrawsThem) {
  struct Case {
    const char* what;
    const char* catalog;
    const char* pages;
    // An empty string leaves the /Type entry out of the page altogether.
    const char* page_type;
  };
  const Case cases[] = {
      {"catalog cut short", "<< /Type /Catalog /Pages 2 0 R >", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "/Page"},
      {"catalog with an open string", "<< /Type /Catalog /Pages 2 0 R /Lang (\xff >>",
       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "/Page"},
      {"catalog whose /Pages names the page", "<< /Type /Catalog /Pages 3 0 R >>",
       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "/Page"},
      {"page without /Type", "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", ""},
  };
  const bool poppler = test::have_program("pdftoppm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::PdfBuilder b("1.4");
    b.add(1, c.catalog);
    b.add(2, c.pages);
    b.add(3, std::string("<< ") + (*c.page_type ? "/Type " : "") + c.page_type +
                 " /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>");
    b.add_stream(4, "", "0 0 1 rg 20 20 60 40 re f");
    b.finish_table("/Root 1 0 R");
    Document doc = open_bytes(b.text());
    // Asserted before rendering: the damage must cost neither the page nor add a second one.
    ASSERT_EQ(doc.page_count(), 1u);
    auto page = rasterize_page(doc, 0, {});
    ASSERT_TRUE(page.has_value()) << page.error().display();
    EXPECT_EQ(pixel_of(*page, 50, 50), (Pixel{0, 0, 255, 255}));
    // Goes on to the next case instead of skipping, since a skip would return from the test and
    // leave the remaining cases unchecked. The skip is reported once, after the loop.
    if (!poppler) continue;
    Reference ref = poppler_render(b.text(), 72, "render-damaged-tree");
    ASSERT_TRUE(ref.failure.empty()) << ref.failure;
    ASSERT_EQ(ref.page.width, page->width);
    ASSERT_EQ(ref.page.height, page->height);
    EXPECT_GE(psnr_rgb(*page, ref.page), 40.0);
  }
  if (!poppler) GTEST_SKIP() << "pdftoppm not installed";
}

// A stroke in a shading pattern shows the shading along the line, not one
// colour for all of it.
TEST(RenderTest, StrokeInAShadingPatternPaintsTheShading) {
  // The shading runs from blue at x 0 to green at x 100, in a straight line since /N is 1. The
  // stroke is 20 wide around y 50, so it covers x 10 to 90 and y 40 to 60.
  const std::string pdf = one_page_pdf(
      "/MediaBox [0 0 100 100] /Resources << /Pattern << /P << /PatternType 2 /Shading << /ShadingType 2 "
      "/ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 1] "
      "/C1 [0 1 0] /N 1 >> /Extend [true true] >> >> >> >>",
      "/Pattern CS /P SCN 20 w 10 50 m 90 50 l S\n");
  Document doc = open_bytes(pdf);
  auto page = rasterize_page(doc, 0, {});
  ASSERT_TRUE(page.has_value()) << page.error().display();
  // At x 15 about 85 percent of the blue remains, roughly 216 of 255, and green is the same at x
  // 85. A single averaged colour would give about 128 in both and miss the bound of 180.
  const Pixel left = pixel_of(*page, 15, 50);
  const Pixel right = pixel_of(*page, 85, 50);
  EXPECT_GT(left[2], 180);  // blue end
  EXPECT_GT(right[1], 180);  // green end
  EXPECT_EQ(pixel_of(*page, 50, 20), (Pixel{255, 255, 255, 255})) << "nothing outside the line";
  if (!test::have_program("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed";
  Reference ref = poppler_render(pdf, 72, "render-stroke-shading");
  ASSERT_TRUE(ref.failure.empty()) << ref.failure;
  ASSERT_EQ(ref.page.width, page->width);
  EXPECT_GE(psnr_rgb(*page, ref.page), 35.0);
}

// Sizes are box size * dpi / 72, rounded up: 200 x 100 at 150 dpi is 416.67 x 208.33 and gives 417
// x 209. A quarter turn swaps the two afterwards: the 540 x 648 crop at 144 dpi is 1080 x 1296 and
// comes out as 1296 x 1080. Rotations count modulo 360, so 450 acts as 90.
TEST(RenderTest, SizesFollowBoxesRotationAndResolution) {
  struct Case {
    const char* page;
    double dpi;
    std::uint32_t w, h;
    bool check_poppler;  // pdftoppm -cropbox gives the same size
  };
  const Case cases[] = {
      {"/MediaBox [0 0 612 792]", 72, 612, 792, true},
      {"/MediaBox [0 0 612 792] /Rotate 90", 72, 792, 612, true},
      {"/MediaBox [0 0 612 792] /Rotate -90", 72, 792, 612, true},
      {"/MediaBox [0 0 612 792] /Rotate 450", 72, 792, 612, true},
      {"/MediaBox [0 0 612.3 792]", 72, 613, 792, false},
      {"/MediaBox [612 792 0 0]", 72, 612, 792, true},  // corners swapped
      {"/MediaBox [0 0 612 792] /CropBox [0 0 611.6 792]", 72, 612, 792, false},
      {"/MediaBox [0 0 612 792] /CropBox [0 0 611.4 792]", 72, 612, 792, true},  // crops; size rounds up
      {"/MediaBox [0 0 612 792] /CropBox [0 0 600.6 792]", 72, 601, 792, true},
      {"/MediaBox [0 0 612 792] /CropBox [61.2 28.8 550.8 763.2]", 72, 490, 735, true},
      {"/MediaBox [0 0 612 792] /CropBox [36 72 576 720]", 72, 540, 648, true},
      {"/MediaBox [0 0 612 792] /CropBox [576 720 36 72] /Rotate 270", 144, 1296, 1080, true},
      {"/MediaBox [0 0 200 100]", 150, 417, 209, true},
      // No area: the default page, as other renderers show it.
      {"/MediaBox [0 0 0 0]", 72, 612, 792, true},
      {"/MediaBox [0 0 612 0]", 72, 612, 792, false},
  };
  // The answer is kept and not acted on at once, so the sizes written in the table are checked in
  // any case.
  const bool poppler = test::programs_or_skip({"pdftoppm"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string pdf = one_page_pdf(c.page, "0 0 1 rg 10 10 50 50 re f");
    Document doc = open_bytes(pdf);
    RenderOptions options;
    options.dpi = c.dpi;
    auto page = rasterize_page(doc, 0, options);
    ASSERT_TRUE(page.has_value()) << page.error().display();
    EXPECT_EQ(page->width, c.w);
    EXPECT_EQ(page->height, c.h);
    // Four bytes per pixel and no row padding, as pixel_of and psnr_rgb rely on.
    EXPECT_EQ(page->pixels.size(), std::size_t{c.w} * c.h * 4);
    if (poppler && c.check_poppler) {
      // pdftoppm goes by the media box unless told otherwise, hence -cropbox. It is given a whole
      // number, so the cast loses nothing for 72, 144 and 150.
      Reference ref = poppler_render(pdf, static_cast<int>(c.dpi), "render-size", "-cropbox");
      ASSERT_TRUE(ref.failure.empty()) << ref.failure;
      EXPECT_EQ(ref.page.width, c.w);
      EXPECT_EQ(ref.page.height, c.h);
    }
  }
}

TEST(RenderTest, RotationAndSwappedBoxesPlaceContent) {
  // A red square at the page's bottom-left corner, 100 x 50 page.
  const std::string content = "1 0 0 rg 0 0 10 10 re f";
  struct Case {
    const char* page;
    std::uint32_t x, y;  // a pixel inside the square in the result
  };
  // /Rotate turns clockwise. The square's corner goes from bottom left to top left at 90, top
  // right at 180 and bottom right at 270. At 90 and 270 the result is 50 wide and 100 tall, so
  // (45, 95) is its bottom right. Swapped box corners must not mirror anything.
  const Case cases[] = {
      {"/MediaBox [0 0 100 50]", 5, 45},
      {"/MediaBox [100 50 0 0]", 5, 45},
      {"/MediaBox [0 0 100 50] /Rotate 90", 5, 5},
      {"/MediaBox [0 0 100 50] /Rotate 180", 95, 5},
      {"/MediaBox [0 0 100 50] /Rotate 270", 45, 95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    Document doc = open_bytes(one_page_pdf(c.page, content));
    auto page = rasterize_page(doc, 0, {});
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(pixel_of(*page, c.x, c.y), kRed);
  }
}

// A cropped or turned page is written into the PNG row by row from the
// painted pixels; the file must hold exactly the cropped, turned pixels.
TEST(RenderTest, CroppedAndTurnedPagePngHoldsThoseExactPixels) {
  // Three rectangles of different colour and size on a 31 x 23 page: with no symmetry and unequal
  // sides, a wrong turn, a mirrored row or swapped width and height changes some pixel.
  const std::string content = "1 0 0 rg 0 0 10 6 re f 0 0 1 rg 20 14 7 5 re f 0 1 0 rg 3 15 4 4 re f";
  // No crop, a crop inside the page, one running off it, one outside it.
  const char* boxes[] = {"", "/CropBox [3 2 25 20]", "/CropBox [20 10 40 30]", "/CropBox [40 40 50 50]"};
  const char* rotations[] = {"", "/Rotate 90", "/Rotate 180", "/Rotate 270", "/Rotate -90"};
  for (const char* box : boxes) {
    for (const char* rotate : rotations) {
      SCOPED_TRACE(testing::Message() << box << " " << rotate);
      Document doc = open_bytes(one_page_pdf(std::string("/MediaBox [0 0 31 23] ") + box + " " + rotate, content));
      RenderOptions options;
      options.background = {1, 1, 1, 0.5};  // alpha must survive the turn too
      // Painted once as raw pixels, which serve as the expected result, and once more through the
      // PNG writer with the same options.
      auto page = rasterize_page(doc, 0, options);
      ASSERT_TRUE(page.has_value());
      auto png = render_page_to_png(doc, 0, options);
      ASSERT_TRUE(png.has_value()) << png.error().display();
      auto image = read_png(std::move(*png));
      ASSERT_TRUE(image.has_value()) << image.error().display();
      ASSERT_EQ(image->width, page->width);
      ASSERT_EQ(image->height, page->height);
      // The background is half transparent, so the file has to carry an alpha channel. The reader
      // hands it back apart from the colour, three bytes per pixel in one buffer and one byte in
      // the other, while the rendered page interleaves four.
      ASSERT_TRUE(image->alpha.has_value());
      const std::size_t n = std::size_t{page->width} * page->height;
      ASSERT_EQ(image->data.size(), n * 3);
      // Differences are counted and checked once, so a wrong turn gives one failure with a number
      // and not one for each pixel.
      std::size_t differ = 0;
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < 3; ++k) differ += image->data[i * 3 + k] != page->pixels[i * 4 + k];
        differ += (*image->alpha)[i] != page->pixels[i * 4 + 3];
      }
      EXPECT_EQ(differ, 0u);
    }
  }
}

TEST(RenderTest, Errors) {
  Document big = open_bytes(one_page_pdf("/MediaBox [0 0 10000 10000]", ""));
  RenderOptions at300;
  at300.dpi = 300;
  // 10000 units at 300 dpi are 10000 * 300 / 72 = 41666.7, rounded up to 41667 a side, or about
  // 1.7 billion pixels.
  auto r = rasterize_page(big, 0, at300);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Page render of 41667x41667 px exceeds the 150000000 pixel limit; lower the DPI");
  // Supersampling doubles the painted size, and the limit applies to it.
  RenderOptions super;
  // Chosen to lie between the two sizes: 1000 units become 6200 pixels a side, or 38.4 million,
  // well within the limit. Doubled to 12400 a side they make 153.8 million, just over it.
  super.dpi = 72 * 6.2;
  super.supersample = true;
  EXPECT_FALSE(rasterize_page(open_bytes(one_page_pdf("/MediaBox [0 0 1000 1000]", "")), 0, super).has_value());

  // Page indexes start at 0, so index 1 is the first one past the end of a one-page document.
  auto past = catch_render(big, 1, {});
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind, PdfErrorKind::PageIndex);
  EXPECT_EQ(past.error().display(), "Invalid page index: 1 (document has 1 pages)");

  // A media box without area is the default page; a resolution of zero
  // leaves nothing to draw on.
  RenderOptions no_dpi;
  no_dpi.dpi = 0;
  auto flat = rasterize_page(open_bytes(one_page_pdf("/MediaBox [0 0 612 792]", "")), 0, no_dpi);
  ASSERT_FALSE(flat.has_value());
  EXPECT_EQ(flat.error().display(), "Page has zero dimensions");

  // Empty input, text without a PDF header, and a header followed by an unfinished object. Each
  // must come back as an error with a message and not as a blank page.
  for (const char* junk : {"", "garbage, not a PDF at all", "%PDF-1.7\n1 0 obj << /Linearized 1 >>\n"}) {
    SCOPED_TRACE(junk);
    auto g = open_and_render_first_page(test::to_bytes(junk), {});
    ASSERT_FALSE(g.has_value());
    EXPECT_FALSE(g.error().display().empty());
  }
}

TEST(RenderTest, PageWithoutContentsOrWithBrokenContentIsBackground) {
  // After the empty stream come a number too large for a double in a path that is never painted,
  // followed by a string left open, and then three saves without a restore plus a clip that ends
  // in n. None of them paints anything, and none may fail the render.
  for (const char* content : {"", "1 0 0 rg 0 0 m 1e400 5 l (abc", "q q q 0 0 10 10 re W* n"}) {
    SCOPED_TRACE(content);
    auto page = open_and_render_first_page(test::to_bytes(one_page_pdf("/MediaBox [0 0 30 30]", content)), {});
    ASSERT_TRUE(page.has_value()) << page.error().display();
    EXPECT_EQ(pixel_of(*page, 20, 5), kWhite);
  }
}

TEST(PixelOpsTest, DownsampleCropAndRotate) {
  // 3 x 2 source: values 0..5 in every channel.
  RenderedPage src{Bytes(24), 3, 2};
  // Pixel i holds i * 10 in its four channels: 0, 10, 20 in the top row and 30, 40, 50 in the
  // bottom row, so a value tells where its pixel came from.
  for (std::size_t i = 0; i < 6; ++i) std::fill_n(src.pixels.begin() + i * 4, 4, static_cast<std::uint8_t>(i * 10));
  // Three columns halve to two, rounded up, and the last one has a single source column. Its
  // average must divide by 2, giving 35; dividing by 4 would darken the edge to 17.
  RenderedPage half = downsample_2x(src, 2, 1);
  EXPECT_EQ(pixel_of(half, 0, 0)[0], (0 + 10 + 30 + 40) / 4);
  EXPECT_EQ(pixel_of(half, 1, 0)[0], (20 + 50) / 2);  // only the pixels that exist

  // Starting at (1, 1), 5 x 5 pixels are asked for but only 2 x 1 exist there, the values 40 and
  // 50.
  auto crop = crop_pixels(src, 1, 1, 5, 5);  // clipped to the image
  ASSERT_TRUE(crop.has_value());
  EXPECT_EQ(crop->width, 2u);
  EXPECT_EQ(crop->height, 1u);
  EXPECT_EQ(pixel_of(*crop, 0, 0)[0], 40);
  // Column 3 is one past the last, so no pixel is left, and a width of 0 leaves none either. Both
  // give no result, not an empty image.
  EXPECT_FALSE(crop_pixels(src, 3, 0, 1, 1).has_value());
  EXPECT_FALSE(crop_pixels(src, 0, 0, 0, 1).has_value());

  // The turns are clockwise. One corner followed through the three of them tells a turn from a
  // mirror image and 90 from 270.
  const RenderedPage r90 = rotate_pixels_90(src);
  const RenderedPage r180 = rotate_pixels_180(src);
  const RenderedPage r270 = rotate_pixels_270(src);
  EXPECT_EQ(r90.width, 2u);
  EXPECT_EQ(r90.height, 3u);
  EXPECT_EQ(pixel_of(r90, 1, 0)[0], 0);   // top-left goes top-right
  EXPECT_EQ(pixel_of(r180, 2, 1)[0], 0);  // ... bottom-right
  EXPECT_EQ(pixel_of(r270, 0, 2)[0], 0);  // ... bottom-left
  // The source's top right pixel, 20, comes to the top left.
  EXPECT_EQ(pixel_of(r270, 0, 0)[0], 20);
}

// A large page is painted, faulted in and reduced on several threads; every
// pixel must be what one thread gives, supersampled or not, for text, an
// image, a shading, a clip and a transparency group with opacity.
TEST(RenderTest, PaintingOnSeveralThreadsGivesTheOneThreadPixels) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << "
        "/Font << /F1 5 0 R >> /XObject << /Im1 6 0 R /Fm1 7 0 R >> /Shading << /Sh1 8 0 R >> "
        "/ExtGState << /Half << /ca 0.5 /CA 0.5 >> >> >> >>");
  b.add_stream(4, "",
               "0.85 0.25 0.6 rg 36 36 540 640 re f\n"
               "q 100 500 m 500 520 l 300 760 l h W n /Sh1 sh Q\n"
               "q 400 0 0 300 100 150 cm /Im1 Do Q\n"
               "q /Half gs /Fm1 Do Q\n"
               "q 0 0 1 RG 3 w 40 40 m 570 700 l S Q\n"
               "0 0 0 rg BT /F1 40 Tf 72 710 Td (Banded pages) Tj ET\n");
  b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // The length 12 is spelled out because the data contains zero bytes; built from the bare
  // literal, the string would end at the first of them.
  b.add_stream(6, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
               std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00", 12));
  // As a transparency group the form is painted into its own layer and then composited at the 0.5
  // set by /Half, so layers are split among threads as well as the page.
  b.add_stream(7,
               "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /I true >> "
               "/Resources << /Font << /F1 5 0 R >> >>",
               "0 0.5 0 rg 60 60 480 300 re f 1 1 0 rg 200 200 300 400 re f "
               "0 0 0 rg BT /F1 60 Tf 90 300 Td (Group) Tj ET");
  b.add(8, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [100 500 500 760] "
           "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> /Extend [true true] >>");
  b.finish_table("/Root 1 0 R");
  Document doc = open_bytes(b.text());
  for (const bool supersample : {false, true}) {
    SCOPED_TRACE(supersample ? "supersampled" : "plain");
    RenderOptions one;
    one.dpi = 300;
    one.supersample = supersample;
    one.max_threads = 1;
    // A copy of the first options with just the thread count changed, so any difference in the
    // pixels comes from threading.
    RenderOptions many = one;
    many.max_threads = kMaxWorkThreads;
    auto alone = rasterize_page(doc, 0, one);
    auto shared = rasterize_page(doc, 0, many);
    ASSERT_TRUE(alone.has_value()) << alone.error().display();
    ASSERT_TRUE(shared.has_value()) << shared.error().display();
    // 612 * 300 / 72 = 2550 and 792 * 300 / 72 = 3300. Supersampled, the page is painted at 5100 x
    // 6600 and reduced to the same size.
    ASSERT_EQ(shared->width, 2550u);
    ASSERT_EQ(shared->height, 3300u);
    // The page is drawn at all: the image's red corner, the margin white.
    const Pixel image = pixel_of(*alone, 625, 1550);
    // Pixel (625, 1550) is page point (150, 420), since 1550 * 72 / 300 = 372 down from 792. It
    // lies in the upper left of the image and left of the group's yellow rectangle, so nothing
    // later tints it.
    EXPECT_GT(image[0], 200);
    EXPECT_LT(image[1], 100);
    // About 7 units from the corner, well outside the fill that starts 36 units in.
    EXPECT_EQ(pixel_of(*alone, 30, 30), kWhite);
    // An exact comparison of the whole buffer, alpha included and with no tolerance: a seam
    // between two bands of even one level would fail it.
    EXPECT_TRUE(alone->pixels == shared->pixels);
  }
}

}  // namespace
}  // namespace parvela::engine
