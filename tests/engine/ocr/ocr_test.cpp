#include "engine/ocr/ocr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/ocr/enhance.h"
#include "engine/ocr/tesseract.h"
#include "engine/render/images.h"
#include "engine/render/png.h"
#include "engine/render/renderer.h"
#include "engine/text/page_spans.h"
#include "engine/text/plain_text.h"
#include "engine/document/writer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine::ocr {
namespace {

OcrWord word(std::string text, double x, double y, double w, double h) { return OcrWord{std::move(text), x, y, w, h, 0.9}; }

// The last content stream of page `index`, as text.
std::string last_stream(const Document& doc, std::size_t index) {
  const ObjectId page = doc.page_ids().at(index);
  const auto ids = doc.page_content_ids(page.id, page.gen);
  EXPECT_FALSE(ids.empty());
  if (ids.empty()) return {};
  auto data = doc.stream_data(ids.back().id, ids.back().gen);
  return data ? std::string(data->begin(), data->end()) : std::string();
}

TEST(OcrLines, HeightAndOverlapDecideTheLine) {
  // 10 and 19 never share a line (ratio 1.9); 10 and 17 do when they
  // overlap by more than half the smaller height.
  auto lines = group_text_lines({word("a", 0, 100, 10, 10), word("b", 20, 100, 10, 19)});
  EXPECT_EQ(lines.size(), 2u);
  lines = group_text_lines({word("b", 20, 100, 10, 17), word("a", 0, 104, 10, 10)});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].words[0].text, "a");  // the line keeps its words by x
  EXPECT_DOUBLE_EQ(lines[0].x, 0);
  EXPECT_DOUBLE_EQ(lines[0].width, 30);
  EXPECT_DOUBLE_EQ(lines[0].height, 17);
  // Too little overlap: two lines, the higher one first. Blank words go.
  lines = group_text_lines({word("low", 0, 100, 10, 10), word(" \u00a0", 5, 100, 5, 10), word("high", 0, 106, 10, 10)});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].words[0].text, "high");
  // Words join in x order whatever order they arrive in.
  lines = group_text_lines({word("c", 50, 100, 10, 10), word("a", 0, 100, 10, 10), word("b", 25, 101, 10, 10)});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].words[0].text + lines[0].words[1].text + lines[0].words[2].text, "abc");
  EXPECT_DOUBLE_EQ(lines[0].width, 60);
}

TEST(OcrLayerText, LatinOneBytesAndFoldedPunctuation) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"caf\u00e9", "caf\xe9"},           // one WinAnsi byte, not two UTF-8 bytes
      {"\u00a1\u00ff", "\xa1\xff"},
      {"a\u0085b", "a?b"},                // C1 controls have no glyph
      {"\u65e5\u672c", "??"},
      {"\u201cx\u201d \u2013 it\u2019s\u2026", "\"x\" - it's..."},
      {"\u2022\u00b7", "**"},
      {"\u00a0 (a) ", "(a)"},
      {"\xff", "?"},                      // invalid UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(encode_layer_text(c.in), c.want);
  }
}

TEST(OcrLayer, EmptyRunStillRegistersTheFontAndWritesTheFrame) {
  Document doc = test::open_document(test::simple_pdf(1));
  const std::uint64_t before = doc.next_object_number;
  ASSERT_TRUE(add_ocr_text_layer(doc, 0, {}));
  EXPECT_EQ(last_stream(doc, 0), "q\n1 0 0 1 0.0000 0.0000 cm\nBT\n3 Tr\n100 Tz\nET\nQ\n");
  const Object& page = doc.object(doc.page_ids()[0]);
  const Object* font = doc.resolve(*doc.resolve(*page.dict_get("Resources")).dict_get("Font")).dict_get("F_OCR");
  ASSERT_NE(font, nullptr);
  const Object& dict = doc.resolve(*font);
  EXPECT_EQ(dict.dict_get_name("BaseFont"), std::optional<std::string_view>("Helvetica"));
  EXPECT_EQ(dict.dict_get_name("Encoding"), std::optional<std::string_view>("WinAnsiEncoding"));
  // A second run reuses the font: no new font object.
  EXPECT_EQ(doc.next_object_number, before + 2);
  const auto fonts = [&] {
    int n = 0;
    for (const auto& [id, object] : doc.objects) n += object.dict_get_name("Type") == std::optional<std::string_view>("Font");
    return n;
  };
  ASSERT_TRUE(add_ocr_text_layer(doc, 0, {word("x", 10, 10, 10, 10)}));
  EXPECT_EQ(fonts(), 1);
  EXPECT_FALSE(add_ocr_text_layer(doc, 1, {}).has_value());
}

TEST(OcrLayer, WordsAreScaledToTheirBoxesAndEscaped) {
  Document doc = test::open_document(test::simple_pdf(1));
  // Boxes 10 high: size 10 / (0.718 + 0.207) = 10.81, so that the shown
  // word's box is the word's; its baseline 0.2555 of that below the box's
  // centre (705). "(a)" is (333+556+333)/1000*10.81 = 13.2 pt wide
  // naturally: 100 pt clamps at 300 %. A space follows every word of a
  // line but its last.
  ASSERT_TRUE(add_ocr_text_layer(doc, 0, {word("(a)", 72, 700, 100, 10), word("caf\u00e9", 200, 700, 1, 10)}));
  const std::string s = last_stream(doc, 0);
  EXPECT_NE(s.find("/F_OCR 10.81 Tf\n300.0 Tz\n1 0 0 1 72.00 702.24 Tm\n(\\(a\\) ) Tj\n"), std::string::npos) << s;
  EXPECT_NE(s.find("35.0 Tz\n1 0 0 1 200.00 702.24 Tm\n(caf\\351) Tj\n"), std::string::npos) << s;
}

// An engine that names its lines keeps them, however far a tilted line's
// words drift; each word stays in its own box, undone by the line's tilt.
TEST(OcrLayer, EngineLinesOnATiltedPage) {
  const auto tilted = [](std::string text, double x, double y, std::uint64_t line) {
    OcrWord w{std::move(text), x, y, 40, 13.5, 0.9};
    w.line = line;
    return w;
  };
  // Two lines 14 pt apart rising 5 pt a word (about 7 degrees): by height
  // and overlap their words would mix.
  const std::vector<OcrWord> words = {tilted("one", 72, 700, 1), tilted("two", 122, 705, 1),
                                      tilted("three", 172, 710, 1), tilted("four", 72, 686, 2),
                                      tilted("five", 122, 691, 2), tilted("six", 172, 696, 2)};
  const auto lines = group_text_lines(words);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].words.size(), 3u);
  EXPECT_EQ(lines[1].words[0].text, "four");
  Document doc = test::open_document(test::simple_pdf(1));
  ASSERT_TRUE(add_ocr_text_layer(doc, 0, words));
  const auto spans = page_text_spans(doc, 0);
  ASSERT_TRUE(spans);
  for (const OcrWord& w : words) {
    const auto it = std::find_if(spans->begin(), spans->end(), [&](const TextSpan& t) { return t.text.find(w.text) == 0; });
    ASSERT_NE(it, spans->end()) << w.text;
    // Centred on the word's box, and no taller than it.
    EXPECT_NEAR(it->y + it->height / 2, w.y + w.height / 2, 0.5) << w.text;
    EXPECT_LE(it->height, w.height) << w.text;
  }
}

// Words of lines tilted by `degrees` whose baselines start at (72, y) for
// each y of `starts`: each word 40 pt wide upright and 8 pt from the next,
// its letters from 3 below the baseline to 9 above, boxed as an engine
// boxes tilted letters (the upright box around them).
std::vector<OcrWord> tilted_lines(const std::vector<std::vector<std::string>>& lines,
                                  const std::vector<double>& starts, double degrees) {
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  std::vector<OcrWord> words;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const OcrBaseline baseline{72, starts[l], std::tan(a), 9, 3};
    for (std::size_t k = 0; k < lines[l].size(); ++k) {
      double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
      for (const double along : {48.0 * k, 48.0 * k + 40}) {
        for (const double across : {-3.0, 9.0}) {
          const double x = 72 + along * c - across * s, y = starts[l] + along * s + across * c;
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
      }
      OcrWord w{lines[l][k], x0, y0, x1 - x0, y1 - y0, 0.9};
      w.line = l + 1;
      w.baseline = baseline;
      words.push_back(w);
    }
  }
  return words;
}

// The union of the boxes of the glyphs of the one match of `word` in a
// page reading.
std::array<double, 4> found_box(const PageReading& read, const std::string& word) {
  const std::size_t at = read.text.text.find(word);
  EXPECT_NE(at, std::string::npos) << word;
  EXPECT_EQ(at, read.text.text.rfind(word)) << word;
  std::array<double, 4> box{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  if (at == std::string::npos) return box;
  for (std::size_t i = at; i < at + word.size(); ++i) {
    const auto& b = read.boxes[read.text.glyph[i]];
    box = {std::min(box[0], b[0]), std::min(box[1], b[1]), std::max(box[2], b[2]), std::max(box[3], b[3])};
  }
  return box;
}

// Lines with the engine's baselines: laid along them, at the line's size
// whatever each word's own letters reach; a tilted one turned, its text
// the /ActualText of the line, so that our reading and poppler's both get
// each line whole and in order, and each word's box is where its letters
// are.
TEST(OcrLayer, LinesLieAlongTheEnginesBaselines) {
  const std::vector<std::vector<std::string>> lines = {{"alpha", "bravo", "charlie", "delta", "echo"},
                                                       {"foxtrot", "golf", "hotel", "india", "juliet"}};
  for (const double degrees : {0.0, 1.5, 5.0}) {
    SCOPED_TRACE(degrees);
    const std::vector<OcrWord> words = tilted_lines(lines, {700, 660}, degrees);
    Document doc = test::open_document(test::simple_pdf(1));
    ASSERT_TRUE(add_ocr_text_layer(doc, 0, words));
    const std::string stream = last_stream(doc, 0);
    const bool turned = degrees != 0;
    EXPECT_EQ(stream.find("/Span << /ActualText (alpha bravo charlie delta echo) >> BDC\n/F_OCR") !=
                  std::string::npos, turned) << stream;
    EXPECT_EQ(stream.find("EMC") != std::string::npos, turned) << stream;
    const PageReading read = read_page(doc, 0, PageReach::MediaBox).value();
    std::string flat;
    for (const char ch : read.text.text) flat += ch == '\n' ? ' ' : ch;
    while (flat.find("  ") != std::string::npos) flat.erase(flat.find("  "), 1);
    EXPECT_EQ(flat, "alpha bravo charlie delta echo foxtrot golf hotel india juliet");
    for (const OcrWord& w : words) {
      const auto box = found_box(read, w.text);
      // Within two points on every side: our glyph box reaches a little
      // higher above the baseline than the layer font's letters.
      EXPECT_NEAR(box[0], w.x, 2) << w.text;
      EXPECT_NEAR(box[1], w.y, 2) << w.text;
      EXPECT_NEAR(box[2], w.x + w.width, 2) << w.text;
      EXPECT_NEAR(box[3], w.y + w.height, 2) << w.text;
    }
    if (!test::programs_or_skip({"pdftotext"})) continue;
    auto bytes = engine::write(doc, engine::default_write_options(doc));
    ASSERT_TRUE(bytes);
    test::TempDir dir("ocr-baselines");
    const auto file = dir.path() / "layer.pdf";
    test::write_file(file, *bytes);
    auto text = test::run_command("pdftotext " + test::shell_quote(file.string()) + " -");
    ASSERT_EQ(text.exit_code, 0);
    EXPECT_NE(text.output.find("alpha bravo charlie delta echo\n"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("foxtrot golf hotel india juliet\n"), std::string::npos) << text.output;
    EXPECT_LT(text.output.find("echo"), text.output.find("foxtrot")) << text.output;
  }
}

TEST(OcrLayer, AccentedWordsReadBackInAnotherReader) {
  if (!test::programs_or_skip({"pdftotext", "qpdf"})) return;
  Document doc = test::open_document(test::simple_pdf(1));
  ASSERT_TRUE(add_ocr_text_layer(doc, 0, {word("caf\u00e9", 72, 700, 40, 12), word("na\u00efve", 130, 700, 40, 12),
                                          word("\u201cquoted\u201d", 72, 600, 60, 12)}));
  auto bytes = engine::write(doc, engine::default_write_options(doc));
  ASSERT_TRUE(bytes);
  test::TempDir dir("ocr-layer");
  const auto file = dir.path() / "layer.pdf";
  test::write_file(file, *bytes);
  auto check = test::run_command("qpdf --check " + test::shell_quote(file.string()));
  EXPECT_EQ(check.exit_code, 0) << check.output;
  auto text = test::run_command("pdftotext -layout " + test::shell_quote(file.string()) + " -");
  ASSERT_EQ(text.exit_code, 0);
  EXPECT_NE(text.output.find("caf\u00e9"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("na\u00efve"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("\"quoted\""), std::string::npos) << text.output;
}

TEST(OcrLayer, RotationAndBoxGiveTheFrameMatrix) {
  struct Case {
    std::string page_entries;
    std::string want;
  };
  const Case cases[] = {
      {"/Rotate 90", "0 1 -1 0 612.0000 0.0000 cm\n"},
      {"/Rotate 450", "0 1 -1 0 612.0000 0.0000 cm\n"},
      {"/Rotate 180", "-1 0 0 -1 612.0000 792.0000 cm\n"},
      {"/Rotate -90", "0 -1 1 0 0.0000 792.0000 cm\n"},
      {"/CropBox [10 20 110 220]", "1 0 0 1 10.0000 20.0000 cm\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page_entries);
    test::PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + c.page_entries + " >>");
    b.finish_table("/Root 1 0 R");
    Document doc = test::open_document(b.text());
    ASSERT_TRUE(add_ocr_text_layer(doc, 0, {}));
    EXPECT_EQ(last_stream(doc, 0).substr(2, c.want.size()), c.want);
  }
}

TEST(OcrLayer, SharedAndInheritedResourcesKeepWorking) {
  // Page 3 names its resources by reference; page 4 inherits the tree's.
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources << /XObject << /Im1 6 0 R >> /Font 7 0 R >> >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources 5 0 R >>");
  b.add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  b.add(5, "<< /ProcSet [/PDF] >>");
  b.add_stream(6, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "\x80");
  b.add(7, "<< /F1 8 0 R >>");
  b.add(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  b.finish_table("/Root 1 0 R");
  Document doc = test::open_document(b.text());
  ASSERT_TRUE(add_ocr_text_layer(doc, 0, {}));
  const Object& shared = doc.object({5, 0});
  ASSERT_NE(shared.dict_get("Font"), nullptr);
  EXPECT_NE(doc.resolve(*shared.dict_get("Font")).dict_get("F_OCR"), nullptr);

  ASSERT_TRUE(add_ocr_text_layer(doc, 1, {}));
  const Object& page = doc.object({4, 0});
  const Object& own = doc.resolve(*page.dict_get("Resources"));
  ASSERT_NE(own.dict_get("XObject"), nullptr);
  const Object& fonts = doc.resolve(*own.dict_get("Font"));
  EXPECT_NE(fonts.dict_get("F1"), nullptr);
  EXPECT_NE(fonts.dict_get("F_OCR"), nullptr);
  // The tree's shared font dictionary did not get the name.
  EXPECT_EQ(doc.object({7, 0}).dict_get("F_OCR"), nullptr);
}

class ScriptedEngine final : public OcrEngine {
 public:
  Result<std::vector<OcrWord>> recognize(const RenderedPage& image, std::uint32_t dpi) override {
    seen_width = image.width;
    seen_height = image.height;
    seen_dpi = dpi;
    seen_bytes = image.pixels.size();
    return answer;
  }
  std::vector<std::string> languages() const override { return {"eng"}; }

  Result<std::vector<OcrWord>> answer = std::vector<OcrWord>{};
  std::uint32_t seen_width = 0, seen_height = 0, seen_dpi = 0;
  std::size_t seen_bytes = 0;
};

TEST(OcrPage, RendersRecognisesAndLeavesTheDocumentAloneOnFailure) {
  Document doc = test::open_document(test::simple_pdf(1));
  ScriptedEngine engine;
  engine.answer = std::vector<OcrWord>{word("Hello", 10, 10, 30, 10), word("", 50, 10, 5, 10), word("world", 60, 10, 30, 10)};
  auto result = ocr_page(doc, 0, engine, 72, OcrEnhanceOptions::all(true));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, "Hello  world");
  EXPECT_EQ(result->words.size(), 3u);
  EXPECT_EQ(engine.seen_width, 612u);  // crop and deskew stay off: the page's frame
  EXPECT_EQ(engine.seen_height, 792u);
  EXPECT_EQ(engine.seen_dpi, 72u);

  auto before = engine::write(doc, engine::default_write_options(doc));
  ASSERT_TRUE(before);
  engine.answer = std::unexpected(PdfError::other("Tesseract exited with status: 1. boom"));
  auto failed = ocr_page(doc, 0, engine, 72, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Tesseract exited with status: 1. boom");
  EXPECT_EQ(*engine::write(doc, engine::default_write_options(doc)), *before);
  EXPECT_FALSE(ocr_page(doc, 5, engine, 72, {}));
}

// A page of `w` x `h` points that draws one w_px x h_px grey picture by
// `placement`, with `extra` content after it.
std::string scan_pdf(int w, int h, int w_px, int h_px, const std::string& placement, const std::string& extra = "",
                     const std::string& page_extra = "") {
  std::string pixels;
  for (int y = 0; y < h_px; ++y) {
    for (int x = 0; x < w_px; ++x) pixels += static_cast<char>((x * 7 + y * 13) % 256);
  }
  const std::string content = "q " + placement + " cm /Im Do Q" + extra;
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /XObject << /Im 5 0 R >> >> "
                       "/Contents 4 0 R {}>>",
                       w, h, page_extra));
  b.add_stream(4, "", content);
  b.add_stream(5, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8",
                              w_px, h_px),
               pixels);
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// A scan at the recognition's resolution is handed over as the render
// would draw it, byte for byte; any other page is drawn.
TEST(OcrPage, AScanAtItsOwnResolutionIsTakenAsTheRenderWouldDrawIt) {
  RenderOptions render;
  render.dpi = 144;
  render.background = {1, 1, 1, 1};
  render.supersample = false;
  Document scan = test::open_document(scan_pdf(72, 36, 144, 72, "72 0 0 36 0 0"));
  auto taken = scan_pixels(scan, 0, 144);
  ASSERT_TRUE(taken);
  auto drawn = catch_render(scan, 0, render);
  ASSERT_TRUE(drawn) << drawn.error().display();
  EXPECT_EQ(taken->width, drawn->width);
  EXPECT_EQ(taken->height, drawn->height);
  EXPECT_TRUE(taken->pixels == drawn->pixels);

  struct Case {
    const char* name;
    std::string pdf;
    std::uint32_t dpi;
  };
  const Case drawn_cases[] = {
      {"another resolution", scan_pdf(72, 36, 144, 72, "72 0 0 36 0 0"), 72},
      {"not over the whole page", scan_pdf(72, 36, 144, 72, "36 0 0 36 0 0"), 144},
      {"turned over", scan_pdf(72, 36, 144, 72, "72 0 0 -36 0 36"), 144},
      {"more drawn on it", scan_pdf(72, 36, 144, 72, "72 0 0 36 0 0", " 0 0 1 rg 0 0 5 5 re f"), 144},
      {"a turned page", scan_pdf(72, 36, 144, 72, "72 0 0 36 0 0", "", "/Rotate 90 "), 144},
      {"an annotation", scan_pdf(72, 36, 144, 72, "72 0 0 36 0 0", "", "/Annots [<< /Subtype /Square /Rect [0 0 9 9] >>] "), 144},
  };
  for (const Case& c : drawn_cases) {
    Document doc = test::open_document(c.pdf);
    EXPECT_FALSE(scan_pixels(doc, 0, c.dpi)) << c.name;
  }
}

// ---- Enhancement --------------------------------------------------------

RgbaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  RgbaImage img{Bytes(static_cast<std::size_t>(w) * h * 4, v), w, h};
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
  return img;
}
void set(RgbaImage& img, std::uint32_t x, std::uint32_t y, std::uint8_t v) {
  std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
  p[0] = p[1] = p[2] = v;
}
std::uint8_t at(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  return img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
}

TEST(OcrEnhance, WhitenKeepsTextAndLeavesDarkBordersAlone) {
  RgbaImage grey = filled(20, 20, 220);
  set(grey, 10, 10, 240);  // within 28 of the paper
  set(grey, 11, 10, 30);   // text
  whiten_background(grey);
  EXPECT_EQ(at(grey, 0, 0), 255);
  EXPECT_EQ(at(grey, 10, 10), 255);
  EXPECT_EQ(at(grey, 11, 10), 30);
  // Black scanner borders: the corners are dark, and whitening around them
  // would erase the text, so the image stays as it is.
  RgbaImage bordered = filled(20, 20, 250);
  for (std::uint32_t i = 0; i < 20; ++i) {
    set(bordered, i, 0, 0), set(bordered, i, 19, 0), set(bordered, 0, i, 0), set(bordered, 19, i, 0);
  }
  set(bordered, 10, 10, 10);
  const Bytes before = bordered.pixels;
  whiten_background(bordered);
  EXPECT_EQ(bordered.pixels, before);
}

TEST(OcrEnhance, ContrastSpecksAndMargins) {
  RgbaImage img = filled(10, 10, 200);
  set(img, 1, 1, 40);
  stretch_contrast(img);
  EXPECT_EQ(at(img, 1, 1), 0);
  EXPECT_EQ(at(img, 5, 5), 255);

  RgbaImage specks = filled(10, 10, 255);
  set(specks, 2, 2, 0);
  // A speck goes; a 2 x 2 dot (three dark neighbours each) stays, and a
  // pair alone has one neighbour each, which counts as a speck.
  set(specks, 6, 6, 0), set(specks, 7, 6, 0), set(specks, 6, 7, 0), set(specks, 7, 7, 0);
  set(specks, 2, 6, 0), set(specks, 3, 6, 0);
  denoise(specks);
  EXPECT_EQ(at(specks, 2, 2), 255);
  EXPECT_EQ(at(specks, 6, 6), 0);
  EXPECT_EQ(at(specks, 7, 7), 0);
  EXPECT_EQ(at(specks, 2, 6), 255);

  // Ink from edge to edge across: the width would not shrink, so no crop.
  RgbaImage wide = filled(60, 60, 255);
  for (std::uint32_t x = 0; x < 60; ++x) set(wide, x, 30, 0);
  crop_margins(wide);
  EXPECT_EQ(wide.width, 60u);
  RgbaImage block = filled(60, 60, 255);
  set(block, 30, 30, 0);
  crop_margins(block);
  EXPECT_EQ(block.width, 17u);
  EXPECT_EQ(block.height, 17u);
}

// Rows of letter-sized marks (3 x 2 strokes, 4 apart) along lines tilted
// by `degrees`, inside a 400 x 300 page.
RgbaImage text_rows(double degrees) {
  RgbaImage img = filled(400, 300, 255);
  const double slope = std::tan(degrees * 3.14159265358979 / 180);
  for (int row = 40; row < 280; row += 30) {
    for (std::uint32_t x = 20; x < 380; x += 4) {
      const auto y = static_cast<std::uint32_t>(row + (x - 200.0) * slope);
      for (std::uint32_t dx = 0; dx < 3; ++dx) {
        set(img, x + dx, y, 0);
        set(img, x + dx, y + 1, 0);
      }
    }
  }
  return img;
}

TEST(OcrEnhance, DeskewStraightensATiltedPage) {
  RgbaImage img = text_rows(1.5);
  deskew(img);
  EXPECT_GT(img.width, 400u);
  EXPECT_EQ(at(img, 0, 0), 255);  // the new corners are white
  RgbaImage flat = text_rows(0);
  deskew(flat);
  EXPECT_EQ(flat.width, 400u);
}

// Straight text inside a black frame whose edges are tilted: the angle
// comes from the text alone, so nothing turns; the frame is cut away.
TEST(OcrEnhance, ABlackBorderNeitherTiltsNorStays) {
  RgbaImage page = text_rows(0);
  RgbaImage scan = filled(460, 360, 0);
  const double slope = std::tan(2.5 * 3.14159265358979 / 180);
  for (std::uint32_t y = 0; y < 300; ++y) {
    // The paper lies at a slant on the dark bed; its text is straight.
    const auto shift = static_cast<std::uint32_t>(30 + (y - 150.0) * slope * 0.5 + 4);
    for (std::uint32_t x = 0; x < 400; ++x) set(scan, x + shift, y + 30, at(page, x, y));
  }
  RgbaImage straight = scan;
  deskew(straight);
  EXPECT_EQ(straight.width, 460u) << "a straight page was turned";
  crop_margins(scan);
  EXPECT_LT(scan.width, 420u);
  EXPECT_LT(scan.height, 320u);
  for (std::uint32_t x = 0; x < scan.width; ++x) {
    EXPECT_NE(at(scan, x, 0), 0) << x;
    EXPECT_NE(at(scan, x, scan.height - 1), 0) << x;
  }
  for (std::uint32_t y = 0; y < scan.height; ++y) {
    EXPECT_NE(at(scan, 0, y), 0) << y;
    EXPECT_NE(at(scan, scan.width - 1, y), 0) << y;
  }
}

TEST(OcrEnhance, AllOffReturnsTheBytesAndBadInputFails) {
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  auto same = enhance_image(jpeg, {});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, jpeg);
  auto bad = enhance_image(Bytes{1, 2, 3, 4}, OcrEnhanceOptions::all(true));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Not a valid PNG file");
  // Pixels go through and come back the same size.
  auto prepared = prepare_ocr_image(filled(8, 6, 255), OcrEnhanceOptions::all(true));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->width, 8u);
  EXPECT_EQ(prepared->height, 6u);
}

// The page pipeline cleans the rendered pixels where they lie; a page
// rendered to PNG and cleaned from that file (as scans are) gives the very
// same image, turned pages and every switch setting included.
TEST(OcrEnhance, RenderedPixelsCleanAsTheirPng) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
  const std::string resources = "/Resources << /Font << /F1 5 0 R >> >> >>";
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R " + resources);
  b.add_stream(4, "", "0.85 g 0 0 300 200 re f 0.3 g 5 5 2 2 re f 0 g BT /F1 24 Tf 20 120 Td (Grey paper) Tj "
                      "0 -50 Td 0.4 g (and specks) Tj ET");
  b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.add(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /CropBox [10 10 290 180] /Rotate 90 "
           "/Contents 4 0 R " + resources);
  b.finish_table("/Root 1 0 R");
  Document doc = test::open_document(b.text());
  RenderOptions render;
  render.dpi = 150;
  OcrEnhanceOptions in_place = OcrEnhanceOptions::all(true);
  in_place.deskew = in_place.crop_margins = false;
  for (std::size_t page : {0u, 1u}) {
    for (const OcrEnhanceOptions& options : {OcrEnhanceOptions{}, in_place, OcrEnhanceOptions::all(true)}) {
      SCOPED_TRACE(fmt::format("page {} deskew {} whiten {}", page, options.deskew, options.whiten_background));
      auto png = render_page_to_png(doc, page, render);
      ASSERT_TRUE(png);
      auto cleaned_png = enhance_image(*png, options);
      ASSERT_TRUE(cleaned_png);
      auto from_png = decode_rgba(*cleaned_png);
      ASSERT_TRUE(from_png);
      auto pixels = catch_render(doc, page, render);
      ASSERT_TRUE(pixels);
      auto from_pixels = prepare_ocr_image(std::move(*pixels), options);
      ASSERT_TRUE(from_pixels);
      EXPECT_EQ(from_pixels->width, from_png->width);
      EXPECT_EQ(from_pixels->height, from_png->height);
      EXPECT_TRUE(from_pixels->pixels == from_png->pixels);
      if (options.whiten_background) {
        // The clean-ups did run: the grey paper came out white.
        EXPECT_EQ(from_pixels->pixels[std::size_t{from_pixels->width} * 4 * (from_pixels->height / 2)], 255);
      }
    }
  }
}

// ---- Tesseract's side ------------------------------------------------------

TEST(TesseractTsv, WordRowsInPagePoints) {
  const std::string tsv =
      "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\r\n"
      "1\t1\t0\t0\t0\t0\t0\t0\t2550\t3300\t-1\t\n"
      "5\t1\t1\t1\t1\t1\t100\t200\t50\t20\t96.5\tHello\r\n"
      "5\t1\t1\t1\t1\t2\t160\t200\t50\t20\t90\t   \n"
      "5\t1\t1\t1\t1\t3\tx\t200\t50\t20\t80\tcaf\u00e9\n"
      "5\t1\t1\t1\t1\t4\t1\t2\t3\n";
  auto words = parse_tesseract_tsv(tsv, 3300, 300);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "Hello");
  EXPECT_NEAR(words[0].x, 24, 1e-9);
  EXPECT_NEAR(words[0].y, 739.2, 1e-9);
  EXPECT_NEAR(words[0].width, 12, 1e-9);
  EXPECT_NEAR(words[0].height, 4.8, 1e-9);
  EXPECT_NEAR(words[0].confidence, 0.965, 1e-12);
  EXPECT_EQ(words[1].text, "caf\u00e9");
  EXPECT_EQ(words[1].x, 0);
}

// The hOCR lines give the words of the TSV line with their box the line's
// baseline, in page points; lines set in one size share ascenders and
// descenders, so a speck above one line does not make it taller.
TEST(TesseractTsv, BaselinesFromTheHocrLines) {
  const std::string tsv =
      "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
      "4\t1\t1\t1\t1\t0\t100\t200\t500\t60\t-1\t\n"
      "5\t1\t1\t1\t1\t1\t100\t210\t200\t50\t96\tone\n"
      "4\t1\t1\t1\t2\t0\t100\t300\t500\t70\t-1\t\n"
      "5\t1\t1\t1\t2\t1\t100\t300\t200\t60\t96\ttwo\n"
      "4\t1\t1\t1\t3\t0\t100\t400\t500\t60\t-1\t\n"
      "5\t1\t1\t1\t3\t1\t100\t400\t200\t60\t96\tthree\n"
      "4\t1\t1\t1\t4\t0\t100\t500\t500\t60\t-1\t\n"
      "5\t1\t1\t1\t4\t1\t100\t500\t200\t60\t96\tfour\n";
  const std::string hocr =
      "<span class='ocr_line' id='line_1_1' title=\"bbox 100 200 600 260; baseline -0.05 -12; x_size 50; "
      "x_descenders 12; x_ascenders 12\">\n"
      "<span class='ocrx_word' id='word_1_1' title='bbox 100 210 300 260; x_wconf 96'>one</span>\n"
      "<span class='ocr_header' id='line_1_2' title=\"bbox 100 300 600 370; baseline 0 -10; x_size 60; "
      "x_descenders 12; x_ascenders 22\">\n"
      "<span class='ocr_line' id='line_1_3' title=\"bbox 100 400 600 460; baseline 0 0; x_size 49; "
      "x_descenders 11; x_ascenders 12\">\n";
  const auto words = parse_tesseract_tsv(tsv, 3300, 300, hocr);
  ASSERT_EQ(words.size(), 4u);
  ASSERT_TRUE(words[0].baseline);
  const OcrBaseline& b = *words[0].baseline;
  EXPECT_NEAR(b.x, 24, 1e-9);
  EXPECT_NEAR(b.y, 792 - 248 * 0.24, 1e-9);  // 260 - 12 pixels from the top
  EXPECT_NEAR(b.slope, 0.05, 1e-12);         // rising to the right, y up
  EXPECT_NEAR(b.ascent, 38 * 0.24, 1e-9);
  EXPECT_NEAR(b.descent, 12 * 0.24, 1e-9);
  // The header's small letters are as high as the others' (26 pixels):
  // its ascenders are the median of the three lines'.
  ASSERT_TRUE(words[1].baseline);
  EXPECT_NEAR(words[1].baseline->ascent, (26 + 12) * 0.24, 1e-9);
  EXPECT_NEAR(words[1].baseline->descent, 12 * 0.24, 1e-9);
  // A line hOCR does not give has no baseline; without hOCR none has.
  EXPECT_TRUE(words[2].baseline);
  EXPECT_FALSE(words[3].baseline);
  EXPECT_FALSE(parse_tesseract_tsv(tsv, 3300, 300)[0].baseline);
}

TEST(TesseractArguments, DataFolderGetsASlashAndLanguagesSplit) {
  TesseractSettings s;
  EXPECT_EQ(tesseract_arguments(s, "/w/in.png", "/w/out", 300),
            (std::vector<std::string>{"/w/in.png", "/w/out", "-l", "eng", "--psm", "3", "--dpi", "300", "-c",
                                      "tessedit_create_tsv=1"}));
  s.tessdata = "/opt/tess/tessdata";
  const auto args = tesseract_arguments(s, "i", "o", 150);
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(args[8], "--tessdata-dir");
  EXPECT_EQ(args[9], "/opt/tess/tessdata/");
  EXPECT_EQ(tessdata_folder_text("/opt/tess/"), "/opt/tess/");
  EXPECT_EQ(tesseract_languages("eng+deu"), (std::vector<std::string>{"eng", "deu"}));
  EXPECT_EQ(tesseract_languages("eng+"), (std::vector<std::string>{"eng", ""}));
}

}  // namespace
}  // namespace parvela::engine::ocr
