#include "engine/render/text_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "engine/render/annotations_render.h"
#include "engine/document/document.h"
#include "engine/content/font_info.h"
#include "engine/render/glyph_cache.h"
#include "engine/syntax/context.h"
#include "engine/render/renderer.h"
#include "engine/render/system_fonts.h"
#include "engine/fonts/truetype.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/rendered_pages.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

using Pixel = std::array<int, 3>;

Pixel pixel_at(const RenderedPage& p, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * p.width + x) * 4;
  return {p.pixels[at], p.pixels[at + 1], p.pixels[at + 2]};
}

// Pixels inside [x0, x1) x [y0, y1) (device rows from the top) that are
// not white.
std::size_t ink_in(const RenderedPage& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  std::size_t n = 0;
  for (std::uint32_t y = y0; y < std::min(y1, p.height); ++y) {
    for (std::uint32_t x = x0; x < std::min(x1, p.width); ++x) {
      if (pixel_at(p, x, y) != Pixel{255, 255, 255}) ++n;
    }
  }
  return n;
}

// One 200 x 200 page; `resources` and `page_extra` go into the page
// dictionary, `objects` are further "id body" pairs.
std::string page_pdf(const std::string& content, const std::string& resources,
                     const std::vector<std::pair<std::uint64_t, std::string>>& objects = {},
                     const std::string& page_extra = "",
                     const std::vector<std::tuple<std::uint64_t, std::string, std::string>>& streams = {}) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << " + resources +
               " >> " + page_extra + " >>");
  b.add_stream(4, "", content);
  for (const auto& [id, body] : objects) b.add(id, body);
  for (const auto& [id, dict, data] : streams) b.add_stream(id, dict, data);
  b.finish_table("/Root 1 0 R");
  return b.text();
}

using test::render_first_page;

const std::string kHelvetica = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";

// ---- Drawing fonts ----

TEST(DrawingFontTest, StandardNamesUseTheBuiltInFacesWithoutInstalledFonts) {
  struct Case {
    const char* name;
    std::uint32_t style;
    const char* face;
  };
  const Case cases[] = {
      {"Helvetica", 0, "LiberationSans-Regular"},
      {"ABCDEF+Helvetica-BoldOblique", 0, "LiberationSans-BoldItalic"},
      {"Times-Roman", 0, "LiberationSerif-Regular"},
      {"Times-Bold", 0, "LiberationSerif-Bold"},
      {"Courier-Oblique", 0, "LiberationMono-Italic"},
      {"Arial,Bold", 0, "LiberationSans-Bold"},
      // Unknown names go by the descriptor's style bits.
      {"QWERTY", kStyleSerif | kStyleItalic, "LiberationSerif-Italic"},
      {"QWERTY", kStyleFixedPitch, "LiberationMono-Regular"},
      // A name that looks like a path is only ever a key in our index.
      {"../../etc/passwd", 0, "LiberationSans-Regular"},
  };
  for (const Case& c : cases) {
    auto font = find_drawing_font(default_context(), {c.name, c.style, false}, false);
    ASSERT_TRUE(font.has_value()) << c.name;
    EXPECT_EQ(font->name, c.face) << c.name;
    EXPECT_GT(font->data.size(), 10000u) << c.name;
  }
  EXPECT_EQ(normalized_font_name("ABCDEF+Times New Roman,Bold"), "timesnewromanbold");
  EXPECT_EQ(normalized_font_name("abcdef+X"), "abcdef+x");  // not a subset tag
}

TEST(DrawingFontTest, SymbolAndDingbatsMapToFacesWithTheirGlyphs) {
  auto dingbats = find_drawing_font(default_context(), {"ZapfDingbats", 0, false});
  auto symbol = find_drawing_font(default_context(), {"Symbol", 0, false});
  ASSERT_TRUE(dingbats && symbol);
  if (dingbats->name != "D050000L") GTEST_SKIP() << "fonts-urw-base35 not installed";
  EXPECT_EQ(symbol->name, "StandardSymbolsPS");
  // The check mark of a form field ("4" in ZapfDingbats) draws.
  const std::string pdf = page_pdf("BT /F1 40 Tf 20 20 Td (4) Tj ET",
                                   "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >> >>");
  const RenderedPage page = render_first_page(pdf);
  EXPECT_GT(ink_in(page, 20, 140, 60, 180), 50u);
}

TEST(DrawingFontTest, CjkTextFallsBackToAnInstalledCjkFace) {
  auto font = find_drawing_font(default_context(), {"MS-Mincho", 0, true});
  ASSERT_TRUE(font.has_value());
  if (font->name.find("Droid") == std::string::npos) GTEST_SKIP() << "fonts-droid-fallback not installed";
  // U+65E5 through a non-embedded Japan1 font (CID 2378 in Adobe-Japan1 is
  // not needed: the UCS-2 CMap gives the character directly).
  const std::string pdf = page_pdf(
      "BT /F1 40 Tf 20 20 Td <65E5> Tj ET",
      "/Font << /F1 << /Type /Font /Subtype /Type0 /BaseFont /MS-Mincho /Encoding /UniJIS-UCS2-H "
      "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /MS-Mincho "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >> >>] >> >>");
  EXPECT_GT(ink_in(render_first_page(pdf), 20, 140, 60, 180), 50u);
}

// ---- Text drawing ----

TEST(TextDrawTest, NonEmbeddedStandardFontMatchesPoppler) {
  const std::string pdf = page_pdf(
      "BT /F1 18 Tf 10 170 Td (Hamburgefonstiv) Tj 0 -30 Td /F2 18 Tf (Hamburgefonstiv) Tj "
      "0 -30 Td /F3 18 Tf (Hamburgefonstiv) Tj ET",
      "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
      "/F2 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> "
      "/F3 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >>");
  const RenderedPage page = render_first_page(pdf);
  ASSERT_EQ(page.width, 200u);
  EXPECT_GT(ink_in(page, 10, 10, 190, 35), 200u);   // Helvetica line
  EXPECT_GT(ink_in(page, 10, 40, 190, 65), 200u);   // Times line
  EXPECT_GT(ink_in(page, 10, 70, 190, 95), 200u);   // Courier line
  EXPECT_EQ(ink_in(page, 0, 120, 200, 200), 0u);    // nothing below
  if (!test::have_program("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed";
  test::TempDir dir("text-poppler");
  test::write_file(dir.path() / "in.pdf", pdf);
  auto r = test::run_command("pdftoppm -r 72 -singlefile " + test::shell_quote((dir.path() / "in.pdf").string()) +
                             " " + test::shell_quote((dir.path() / "out").string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const Bytes ppm = test::read_file(dir.path() / "out.ppm");
  const std::size_t start = ppm.size() - std::size_t{200} * 200 * 3;
  double squared = 0;
  for (std::size_t i = 0; i < std::size_t{200} * 200; ++i) {
    for (int k = 0; k < 3; ++k) {
      const double d = double(page.pixels[i * 4 + k]) - double(ppm[start + i * 3 + k]);
      squared += d * d;
    }
  }
  const double mse = squared / (200.0 * 200 * 3);
  // pdftoppm draws these names with the faces its own font configuration
  // picks, whose shapes differ a little from ours.
  EXPECT_GE(mse == 0 ? 99 : 10 * std::log10(255.0 * 255 / mse), 20.0);
}

// PSNR over RGB of our first page of `pdf` against pdftoppm's at 72 dpi;
// none (after a test failure) when poppler's page is missing or of another
// size.
std::optional<double> psnr_against_poppler(const std::string& pdf, const RenderedPage& ours) {
  test::TempDir dir("text-psnr");
  test::write_file(dir.path() / "in.pdf", pdf);
  const auto r = test::run_command("pdftoppm -r 72 -singlefile " + test::shell_quote((dir.path() / "in.pdf").string()) +
                                   " " + test::shell_quote((dir.path() / "out").string()));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const auto theirs = test::read_ppm(dir.path() / "out.ppm");
  EXPECT_TRUE(theirs && theirs->width == ours.width && theirs->height == ours.height);
  if (!theirs || theirs->width != ours.width || theirs->height != ours.height) return std::nullopt;
  double squared = 0;
  for (std::size_t i = 0; i < ours.pixels.size(); i += 4) {
    for (std::size_t k = 0; k < 3; ++k) {
      const double d = double(ours.pixels[i + k]) - double(theirs->pixels[i + k]);
      squared += d * d;
    }
  }
  const double mse = squared / (double(ours.pixels.size()) / 4 * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255 / mse);
}

// A code outside a font's Widths array advances by the descriptor's
// MissingWidth, 0 when there is none, whatever the standard font's metrics.
TEST(TextDrawTest, CodesOutsideTheWidthsAdvanceByTheMissingWidth) {
  const std::string type3 =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << /Box 5 0 R >> /Encoding << /Type /Encoding /Differences [65 /Box] >> "
      "/FirstChar 65 /LastChar 65 /Widths [1000] >>";
  struct Case {
    const char* name;
    std::string font;
    std::string text;
    std::uint32_t second_glyph_x;  // where the second glyph's ink starts
  };
  const Case cases[] = {
      {"type 3, code 32 not in Widths", type3, "(A A)", 30},
      {"type 3 with word spacing", type3, "(A A)", 30},
      {"standard font, code 2 below FirstChar", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
       "/FirstChar 65 /LastChar 65 /Widths [1000] >>", "(A\002A)", 30},
      {"standard font with MissingWidth", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
       "/FirstChar 65 /LastChar 65 /Widths [1000] /FontDescriptor 6 0 R >>", "(A\002A)", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tw = std::string(c.name).find("word") != std::string::npos ? "10 Tw " : "";
    const std::string pdf = page_pdf("0 0 1 rg BT /F1 20 Tf " + tw + "10 100 Td " + c.text + " Tj ET",
                                     "/Font << /F1 " + c.font + " >>",
                                     {{6, "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /MissingWidth 1000 "
                                          "/FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 700 /Descent 0 "
                                          "/CapHeight 700 /StemV 80 >>"}},
                                     "", {{5, "", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"}});
    const RenderedPage page = render_first_page(pdf);
    const std::uint32_t second = c.second_glyph_x + (tw.empty() ? 0 : 10);
    // Nothing between the first glyph's cell and the second's, ink right after.
    EXPECT_EQ(ink_in(page, 31, 200 - 115, second - 1, 200 - 102), 0u);
    EXPECT_GT(ink_in(page, second, 200 - 115, second + 8, 200 - 102), 0u);
    if (!test::have_program("pdftoppm")) continue;
    const auto db = psnr_against_poppler(pdf, page);
    // pdftoppm draws Helvetica with a face of its own choice.
    if (db) {
      EXPECT_GE(*db, c.font.find("Type3") != std::string::npos ? 30.0 : 20.0);
    }
  }
  if (!test::have_program("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed: positions checked, not poppler";
}

// A symbolic TrueType font that is not embedded and names no encoding
// draws its codes as the standard encoding's characters.
TEST(TextDrawTest, NonEmbeddedSymbolicFontDrawsItsCodesAsText) {
  const std::string pdf = page_pdf(
      "BT /F1 24 Tf 10 100 Td (Hello) Tj ET",
      "/Font << /F1 << /Type /Font /Subtype /TrueType /BaseFont /Arial-ItalicMT /FirstChar 32 /LastChar 32 "
      "/Widths [278] /FontDescriptor 6 0 R >> >>",
      {{6, "<< /Type /FontDescriptor /FontName /Arial-ItalicMT /Flags 4 /FontBBox [0 0 625 625] /ItalicAngle 0 "
           "/Ascent 625 /Descent 0 /CapHeight 625 /StemV 93 /MissingWidth 750 >>"}});
  const RenderedPage page = render_first_page(pdf);
  // Five glyphs 18 units apart: ink in each cell.
  for (std::uint32_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_GT(ink_in(page, 10 + 18 * k, 200 - 118, 10 + 18 * k + 16, 200 - 99), 5u);
  }
  if (!test::have_program("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed: ink checked, not poppler";
  const auto db = psnr_against_poppler(pdf, page);
  // pdftoppm draws the text with a face of its own choice.
  if (db) {
    EXPECT_GE(*db, 20.0);
  }
}

TEST(TextDrawTest, RenderModesPaintFillStrokeOrNothing) {
  struct Case {
    int mode;
    Pixel ink;  // the darkest kind of pixel expected inside the glyph
    bool any;
  };
  // Fill red, stroke blue.
  const Case cases[] = {{0, {255, 0, 0}, true}, {1, {0, 0, 255}, true}, {3, {0, 0, 0}, false}, {7, {0, 0, 0}, false}};
  for (const Case& c : cases) {
    const std::string content = "1 0 0 rg 0 0 1 RG 3 w BT /F1 120 Tf " + std::to_string(c.mode) +
                                " Tr 20 40 Td (H) Tj ET";
    const RenderedPage page = render_first_page(page_pdf(content, kHelvetica));
    EXPECT_EQ(ink_in(page, 0, 0, 200, 200) > 0, c.any) << c.mode;
    if (!c.any) continue;
    bool found = false;
    for (std::uint32_t y = 0; y < 200 && !found; ++y) {
      for (std::uint32_t x = 0; x < 200 && !found; ++x) found = pixel_at(page, x, y) == c.ink;
    }
    EXPECT_TRUE(found) << c.mode;
  }
}

TEST(TextDrawTest, ClipOnlyModeThenFillPaintsInsideTheGlyphsOnly) {
  // "I" at 150 pt: a single stem, so the red must stay in a narrow band.
  const std::string content = "BT /F1 150 Tf 7 Tr 40 30 Td (I) Tj ET 1 0 0 rg 0 0 200 200 re f";
  const RenderedPage page = render_first_page(page_pdf(content, kHelvetica));
  std::size_t red = 0;
  std::uint32_t min_x = 200, max_x = 0;
  for (std::uint32_t y = 0; y < 200; ++y) {
    for (std::uint32_t x = 0; x < 200; ++x) {
      if (pixel_at(page, x, y) == Pixel{255, 0, 0}) {
        ++red;
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
      }
    }
  }
  EXPECT_GT(red, 500u);
  EXPECT_LT(max_x - min_x, 25u);  // the stem, not the page
  EXPECT_EQ(pixel_at(page, 5, 5), (Pixel{255, 255, 255}));
  EXPECT_EQ(pixel_at(page, 150, 100), (Pixel{255, 255, 255}));

  // A clipping mode whose font draws nothing clips everything away.
  const RenderedPage none =
      render_first_page(page_pdf("BT /F1 150 Tf 7 Tr 40 30 Td ( ) Tj ET 1 0 0 rg 0 0 200 200 re f", kHelvetica));
  EXPECT_EQ(ink_in(none, 0, 0, 200, 200), 0u);
}

TEST(TextDrawTest, EmbeddedTrueTypeProgramIsDrawn) {
  const auto path = std::filesystem::path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "DejaVu Sans not installed";
  const Bytes program = test::read_file(path);
  const std::string data(program.begin(), program.end());
  const auto gid = truetype_gid_for_unicode(program, U'H');
  ASSERT_TRUE(gid.has_value());
  const std::string gid_map{'\0', '\0', static_cast<char>(*gid >> 8), static_cast<char>(*gid & 0xFF)};
  // Named like a standard font, but an Identity collection without a
  // ToUnicode map: a substitute could not tell which character CID 1 is,
  // so only the embedded program draws it.
  const std::string pdf = page_pdf(
      "BT /F1 60 Tf 20 60 Td <01> Tj ET",
      "/Font << /F1 << /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H "
      "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /CIDToGIDMap 6 0 R "
      "/FontDescriptor << /Type /FontDescriptor /FontName /Helvetica /Flags 4 /FontFile2 5 0 R >> >>] >> >>",
      {}, "", {{5, "/Length1 " + std::to_string(data.size()), data}, {6, "", gid_map}});
  const RenderedPage page = render_first_page(pdf);
  // The H: two stems and a bar between x 20 and 65, baseline at y 60.
  EXPECT_GT(ink_in(page, 15, 200 - 110, 70, 200 - 55), 300u);
  EXPECT_EQ(ink_in(page, 0, 0, 200, 200 - 110), 0u);
}

// ---- Type 3 glyphs ----

// An OpenType program with CFF outlines in FontFile2 names its glyphs only
// in its CFF charset. A variant's name ("a.sc") draws that glyph, not the
// one the cmap gives the base character, as pdftoppm draws it.
TEST(TextDrawTest, VariantGlyphNameOfAnOpenTypeCffProgram) {
  if (!test::programs_or_skip({"pdftoppm"})) return;
  if (test::run_command("/usr/bin/python3 -c 'import fontTools'").exit_code != 0) GTEST_SKIP() << "no python3-fonttools";
  test::TempDir dir("otf-variant");
  const std::string script = R"(import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
def box(w, h):
    pen = T2CharStringPen(600, None)
    if w:
        pen.moveTo((0, 0)); pen.lineTo((w, 0)); pen.lineTo((w, h)); pen.lineTo((0, h)); pen.closePath()
    return pen.getCharString()
names = [".notdef", "a", "a.sc"]
fb = FontBuilder(1000, isTTF=False)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({ord("a"): "a"})
fb.setupCFF("Test", {"FullName": "Test"}, {".notdef": box(0, 0), "a": box(500, 250), "a.sc": box(500, 700)}, {})
fb.setupHorizontalMetrics({n: (600, 0) for n in names})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "Test", "styleName": "Regular"})
fb.setupOS2()
fb.setupPost(keepGlyphNames=False)
fb.save(sys.argv[1])
)";
  test::write_file(dir.path() / "make.py", script);
  const auto otf = dir.path() / "test.otf";
  const auto made = test::run_command("/usr/bin/python3 " + test::shell_quote((dir.path() / "make.py").string()) + " " +
                                      test::shell_quote(otf.string()));
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const Bytes program = test::read_file(otf);
  const std::string pdf = page_pdf(
      "0 0 1 rg BT /F1 100 Tf 20 20 Td (a) Tj ET", "/Font << /F1 5 0 R >>",
      {{5, "<< /Type /Font /Subtype /TrueType /BaseFont /Test /FirstChar 97 /LastChar 97 /Widths [600] "
           "/Encoding << /Type /Encoding /Differences [97 /a.sc] >> /FontDescriptor 6 0 R >>"},
       {6, "<< /Type /FontDescriptor /FontName /Test /Flags 32 /FontBBox [0 0 500 700] /ItalicAngle 0 "
           "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 7 0 R >>"}},
      "", {{7, "", std::string(program.begin(), program.end())}});
  const RenderedPage page = render_first_page(pdf);
  // The tall box reaches 70 pt above the baseline, the short one 25 pt.
  EXPECT_GT(ink_in(page, 25, 200 - 85, 65, 200 - 50), 1000u);
  const auto psnr = psnr_against_poppler(pdf, page);
  ASSERT_TRUE(psnr);
  EXPECT_GE(*psnr, 30.0);
}

TEST(Type3Test, GlyphsWithCmStrokesAndImageMasksAreDrawn) {
  // Glyph space 0..1000; the font matrix makes one glyph unit 1/1000 em.
  const std::string procs =
      "/Box 5 0 R /Line 6 0 R /Mask 7 0 R";
  const std::string font =
      "/Font << /T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << " + procs + " >> /Encoding << /Type /Encoding /Differences [65 /Box /Line /Mask] >> "
      "/FirstChar 65 /LastChar 67 /Widths [1000 1000 1000] /Resources << >> >> >>";
  const std::string pdf = page_pdf(
      "0 0 1 rg BT /T3 50 Tf 10 100 Td (ABC) Tj ET", font, {}, "",
      {{5, "", "1000 0 0 0 1000 1000 d1 q 2 0 0 2 0 0 cm 100 100 300 300 re f Q"},
       {6, "", "1000 0 0 0 1000 1000 d1 100 w 500 0 m 500 1000 l S"},
       {7, "", "1000 0 0 0 1000 1000 d1 q 1000 0 0 1000 0 0 cm BI /IM true /W 8 /H 8 /BPC 1 ID " +
                   std::string(8, '\0') + " EI Q"}});
  const RenderedPage page = render_first_page(pdf);
  // Box: the cm doubles the square, so 10..40 wide at x 10 + 10..10 + 40.
  EXPECT_EQ(pixel_at(page, 30, 200 - 120), (Pixel{0, 0, 255}));
  EXPECT_EQ(pixel_at(page, 45, 200 - 135), (Pixel{0, 0, 255}));  // inside only because of the cm
  // Line: a stroke down the middle of the second glyph (x 60 + 25).
  EXPECT_GT(ink_in(page, 82, 200 - 150, 89, 200 - 100), 20u);
  // Mask: all-zero samples paint where the mask is 0, the whole glyph cell.
  EXPECT_EQ(pixel_at(page, 135, 200 - 125), (Pixel{0, 0, 255}));
}

TEST(Type3Test, ClipOnlyModeClipsToTheFilledGlyphShapes) {
  const std::string font =
      "/Font << /T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << /Box 5 0 R >> /Encoding << /Type /Encoding /Differences [65 /Box] >> "
      "/FirstChar 65 /LastChar 65 /Widths [1000] >> >>";
  const RenderedPage page =
      render_first_page(page_pdf("BT /T3 100 Tf 7 Tr 50 50 Td (A) Tj ET 1 0 0 rg 0 0 200 200 re f", font, {}, "",
                                 {{5, "", "1000 0 0 0 1000 1000 d1 0 0 500 500 re f"}}));
  EXPECT_EQ(pixel_at(page, 75, 200 - 75), (Pixel{255, 0, 0}));       // inside the box glyph
  EXPECT_EQ(pixel_at(page, 125, 200 - 125), (Pixel{255, 255, 255}));  // outside it
  EXPECT_EQ(ink_in(page, 0, 0, 200, 200), 2500u);                      // nothing but the 50 x 50 box
}

// ---- Annotations ----

TEST(AnnotationTest, FallbacksStatesAndMalformedEntries) {
  const std::string annots =
      "/Annots [7 0 R 99 0 R 8 0 R 5 << /Subtype /Square >> 9 0 R 10 0 R 11 0 R]";
  const std::string pdf = page_pdf(
      "", "", {
          // A highlight without an appearance, over white.
          {7, "<< /Type /Annot /Subtype /Highlight /Rect [10 10 50 30] >>"},
          // An appearance that is not a stream: the fallback draws instead.
          {8, "<< /Type /Annot /Subtype /Square /Rect [60 10 90 30] /Border [0 0 0] /IC [0 0 1] /AP << /N 12 >> >>"},
          // A checkbox with two states and no /AS shows "Yes".
          {9, "<< /Type /Annot /Subtype /Widget /Rect [100 10 120 30] /AP << /N << /Yes 5 0 R /Off 6 0 R >> >> >>"},
          // Hidden: nothing.
          {10, "<< /Type /Annot /Subtype /Highlight /F 2 /Rect [130 10 150 30] >>"},
          // No Rect: nothing, and the page goes on.
          {11, "<< /Type /Annot /Subtype /Highlight >>"},
      },
      annots,
      {{5, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 1 0 rg 0 0 20 20 re f"},
       {6, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "1 0 0 rg 0 0 20 20 re f"}});
  const RenderedPage page = render_first_page(pdf);
  const Pixel highlight = pixel_at(page, 30, 180);
  EXPECT_EQ(highlight[0], 255);
  EXPECT_EQ(highlight[1], 255);
  EXPECT_NEAR(highlight[2], 166, 2);  // yellow at 0.35 over white
  EXPECT_EQ(pixel_at(page, 75, 180), (Pixel{0, 0, 255}));
  EXPECT_EQ(pixel_at(page, 110, 180), (Pixel{0, 255, 0}));
  EXPECT_EQ(pixel_at(page, 140, 180), (Pixel{255, 255, 255}));
}

TEST(AnnotationTest, AppearanceBoxGoesThroughTheMatrixAndOpacityApplies) {
  // A 40 x 10 form turned a quarter by its matrix becomes 10 x 40: fitted to a
  // 20 x 80 rectangle it fills it exactly (scale 2), not a distorted part of
  // it.
  const std::string pdf = page_pdf(
      "", "", {{7, "<< /Type /Annot /Subtype /Stamp /Rect [20 20 40 100] /CA 0.5 /AP << /N 5 0 R >> >>"}},
      "/Annots [7 0 R]",
      {{5, "/Type /XObject /Subtype /Form /BBox [0 0 40 10] /Matrix [0 1 -1 0 0 0]", "1 0 0 rg 0 0 40 10 re f"}});
  const RenderedPage page = render_first_page(pdf);
  for (const auto& [x, y] : {std::pair{21u, 200u - 21u}, {38u, 200u - 98u}, {30u, 200u - 60u}}) {
    const Pixel p = pixel_at(page, x, y);
    EXPECT_EQ(p[0], 255) << x << "," << y;
    EXPECT_NEAR(p[1], 128, 2) << x << "," << y;  // half-opaque red
  }
  EXPECT_EQ(pixel_at(page, 45, 200 - 60), (Pixel{255, 255, 255}));
}

}  // namespace
}  // namespace parvela::engine
