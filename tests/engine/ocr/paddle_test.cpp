/*
 * Checks the OCR engine in steps, from plain arithmetic to whole pages. The geometry and decoding
 * tests hand small made-up arrays to free functions and need no model files. The load, recognition
 * and runtime tests first call make_pack to put the installed models into a temporary folder, then
 * open them from there. Page images come from a PDF built in memory, so the expected text is
 * known. Recognition is held against pdftotext and raw model outputs against Node, each skipped
 * where that program is absent.
 */
#include "engine/ocr/paddle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "engine/render/renderer.h"
#include "tests/engine/ocr/paddle_support.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine::ocr {
namespace {

namespace fs = std::filesystem;

// One page of 612 x 792 points showing `text` in 18-point Helvetica.
std::string text_page_pdf(const std::string& text) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>");
  // The text goes into a PDF literal string as it is, so callers must pass none with backslashes
  // or unbalanced parentheses.
  b.add_stream(4, "", "BT /F1 18 Tf 72 700 Td (" + text + ") Tj ET");
  b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// Renders page 0 of a PDF held in memory. A function that returns a value cannot use the ASSERT
// macros, so a failure is recorded with EXPECT and an empty page is returned.
RenderedPage render_pixels(const std::string& pdf, double dpi) {
  auto doc = Document::open(ByteSpan(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()));
  EXPECT_TRUE(doc.has_value());
  if (!doc) return {};
  RenderOptions options;
  options.dpi = dpi;
  auto page = catch_render(*doc, 0, options);
  EXPECT_TRUE(page.has_value());
  return page ? std::move(*page) : RenderedPage{};
}

TEST(PaddleGeometry, DetectionAndRecognitionSizes) {
  // The longer side comes down to 960 and both sides go up to a multiple of 32: 2550 x 960 / 3300
  // is 741.8, which becomes 768. Small sides are raised to 32, and 100 becomes 128.
  EXPECT_EQ(paddle::detection_size(2550, 3300), std::make_pair(768u, 960u));
  EXPECT_EQ(paddle::detection_size(20, 10), std::make_pair(32u, 32u));
  EXPECT_EQ(paddle::detection_size(640, 100), std::make_pair(640u, 128u));
  struct Case {
    std::uint32_t cw, ch, rw;
  };
  // The natural width at 48 pixels high, up to the bound.
  for (const Case& c : {Case{600, 40, 720}, Case{5, 48, 8}, Case{100, 48, 104}, Case{1, 1, 48}, Case{100000, 10, 4096}}) {
    // Widths go up to a multiple of 8: 600 x 48 / 40 is 720 already, 5 becomes 8 and 100 becomes
    // 104. The last case would be 480000 wide and stops at 4096.
    EXPECT_EQ(paddle::recognition_width(c.cw, c.ch), c.rw) << c.cw << "x" << c.ch;
  }
}

TEST(PaddleGeometry, RegionsNeedThreeCellsEachWayAndGrowByTwoAndThree) {
  const std::uint32_t mw = 12, mh = 8;
  std::vector<float> map(mw * mh, 0.0f);
  const auto set = [&](std::uint32_t x, std::uint32_t y, float v) { map[y * mw + x] = v; };
  // Two cells wide: dropped.
  for (std::uint32_t y = 0; y < 4; ++y) {
    set(0, y, 0.9f);
    set(1, y, 0.9f);
  }
  // Three by three at (8..10, 1..3), joined through its four neighbours only;
  // a cell at exactly the threshold is not text.
  for (std::uint32_t y = 1; y <= 3; ++y) {
    for (std::uint32_t x = 8; x <= 10; ++x) set(x, y, 0.31f);
  }
  set(11, 4, 0.9f);  // touches the patch only diagonally
  set(5, 6, 0.3f);
  // The nine cells grow by ceil(9 x 1.5 / 12) = 2 on every side, 12 being the patch's perimeter.
  // Box ends are exclusive, so columns 8 to 10 give 8 and 11 before growth. Joining the diagonal
  // cell would have stretched the patch and changed the box.
  const auto boxes = paddle::map_regions(map, mw, mh);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], (paddle::Box{6, 0, 12, 6}));  // 6..13 x -1..6 before clipping at the edges

  // A line's core of 20 x 4 cells grows by ceil(80 x 1.5 / 48) = 3 cells on
  // every side.
  std::vector<float> line(40 * 12, 0.0f);
  for (std::uint32_t y = 4; y < 8; ++y)
    for (std::uint32_t x = 10; x < 30; ++x) line[y * 40 + x] = 0.9f;
  EXPECT_EQ(paddle::map_regions(line, 40, 12), (std::vector<paddle::Box>{{7, 1, 33, 11}}));
}

TEST(PaddleGeometry, WordBoxesHugTheInk) {
  paddle::RgbImage image{20, 10, Bytes(20 * 10 * 3, 255)};
  for (std::uint32_t x = 5; x < 9; ++x) image.rgb[(3 * 20 + x) * 3 + 1] = 0;  // green-free: dark enough
  image.rgb[(6 * 20 + 7) * 3] = image.rgb[(6 * 20 + 7) * 3 + 1] = image.rgb[(6 * 20 + 7) * 3 + 2] = 170;  // light grey: no ink
  // The ink covers columns 5 to 8 of row 3, and the ends are exclusive, hence 9 and 4. If the grey
  // pixel at (7, 6) counted as ink, the bottom would be 7.
  EXPECT_EQ(paddle::ink_bounds(image, {0, 0, 20, 10}), (paddle::Box{5, 3, 9, 4}));
  EXPECT_EQ(paddle::ink_bounds(image, {10, 0, 20, 10}), (paddle::Box{10, 0, 20, 10}));  // no ink: the box itself
}

TEST(PaddleDecoding, GreedyCtcWithTheTrailingSpaceClass) {
  const std::vector<std::string> dict = {" ", "a", "b", "c", "d", "e", "f", "g"};
  const auto scores = [](const std::vector<std::size_t>& classes, std::size_t n) {
    std::vector<float> s(classes.size() * n, 0.0f);
    for (std::size_t t = 0; t < classes.size(); ++t) s[t * n + classes[t]] = 1.0f;
    return s;
  };
  // Class 0 is the blank and prints nothing, though the dictionary has an entry there. Repeats
  // collapse unless a blank parts them: 5 5 gives one e, the 5 after the blank a second, and 7 7
  // one g.
  auto text = paddle::ctc_decode(scores({0, 5, 5, 0, 5, 7, 7}, 8), 7, 8, dict);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "eeg");
  // One class more than the dictionary: the last one is a space.
  text = paddle::ctc_decode(scores({1, 8, 2}, 9), 3, 9, dict);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "a b");
  // Any other count is another model's dictionary.
  text = paddle::ctc_decode(scores({1}, 12), 1, 12, dict);
  ASSERT_FALSE(text.has_value());
  EXPECT_NE(text.error().display().find("12 classes"), std::string::npos) << text.error().display();
  EXPECT_FALSE(paddle::ctc_decode(std::vector<float>(8), 2, 8, dict).has_value());  // fewer values than the shape
}

TEST(PaddleDecoding, DictionaryLines) {
  // A line's position is its class number, so the empty line must stay: dropping it would shift
  // the characters after it. Carriage returns go, other spaces stay, and a final newline adds no
  // entry.
  EXPECT_EQ(paddle::dictionary_lines("a\r\nb\n\n c \n"), (std::vector<std::string>{"a", "b", "", " c "}));
  EXPECT_EQ(paddle::dictionary_lines("x"), (std::vector<std::string>{"x"}));
}

TEST(PaddleLoad, MissingDictionaryAndTruncatedModel) {
  test::TempDir dir("paddle-load");
  ASSERT_TRUE(test_paddle::make_pack(dir.path()));
  fs::remove(dir.path() / "dict.txt");
  auto engine = PaddleOcrEngine::load(dir.path());
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().display(), kPaddlePackMissing);

  ASSERT_TRUE(test_paddle::make_pack(dir.path()));
  const Bytes rec = test::read_file(dir.path() / "rec.onnx");
  // The link has to go before the write. Writing through it would cut the installed model itself
  // to a third and spoil later tests.
  fs::remove(dir.path() / "rec.onnx");
  test::write_file(dir.path() / "rec.onnx", Bytes(rec.begin(), rec.begin() + rec.size() / 3));
  auto truncated = PaddleOcrEngine::load(dir.path());
  ASSERT_FALSE(truncated.has_value());
  const std::string text = truncated.error().display();
  EXPECT_EQ(text.rfind("ONNX model " + (dir.path() / "rec.onnx").string() + ": ", 0), 0u) << text;
}

// A 300-dpi rendering of a line of text comes back with its spaces, and
// every word's centre as the text extractor places it lies in a found box.
TEST(PaddleRecognize, HelloWorldAt300Dpi) {
  if (!test::programs_or_skip({"pdftotext"})) return;
  test::TempDir dir("paddle-hello");
  ASSERT_TRUE(test_paddle::make_pack(dir.path() / "pack"));
  auto engine = PaddleOcrEngine::load(dir.path() / "pack");
  ASSERT_TRUE(engine.has_value()) << engine.error().display();
  EXPECT_EQ(engine->dictionary().size(), 6624u);

  const std::string pdf = text_page_pdf("Hello world 123");
  test::write_file(dir.path() / "hello.pdf", pdf);
  // The second argument repeats the rendering resolution, which relates the pixels to the points
  // compared below.
  auto words = engine->recognize(render_pixels(pdf, 300), 300);
  ASSERT_TRUE(words.has_value()) << words.error().display();
  ASSERT_EQ(words->size(), 1u);
  EXPECT_EQ((*words)[0].text, "Hello world 123");

  const auto bbox = test::run_command("pdftotext -bbox " + test::shell_quote((dir.path() / "hello.pdf").string()) + " -");
  ASSERT_EQ(bbox.exit_code, 0);
  const std::regex word_re(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  int seen = 0;
  for (auto it = std::sregex_iterator(bbox.output.begin(), bbox.output.end(), word_re); it != std::sregex_iterator();
       ++it, ++seen) {
    const double cx = (std::stod((*it)[1]) + std::stod((*it)[3])) / 2;
    const double cy = 792 - (std::stod((*it)[2]) + std::stod((*it)[4])) / 2;  // y upwards, as the words are
    const bool inside = std::any_of(words->begin(), words->end(), [&](const OcrWord& w) {
      return cx >= w.x && cx <= w.x + w.width && cy >= w.y && cy <= w.y + w.height;
    });
    EXPECT_TRUE(inside) << (*it)[5] << " centre " << cx << "," << cy;
  }
  // Without this count the loop would pass unnoticed if the pattern matched nothing.
  EXPECT_EQ(seen, 3);
}

// Reads raw floats in the machine's own byte order; a tail shorter than one float is dropped.
std::vector<float> read_floats(const fs::path& path) {
  const Bytes b = test::read_file(path);
  std::vector<float> out(b.size() / sizeof(float));
  std::memcpy(out.data(), b.data(), out.size() * sizeof(float));
  return out;
}

void write_floats(const fs::path& path, const std::vector<float>& v) {
  Bytes b(v.size() * sizeof(float));
  std::memcpy(b.data(), v.data(), b.size());
  test::write_file(path, b);
}

// Our binding and the runtime's own Node binding give the same outputs for
// the same inputs, for both models.
TEST(PaddleRuntime, OutputsMatchTheNodeBinding) {
  if (!test::programs_or_skip({"node"})) return;
  test::TempDir dir("paddle-node");
  ASSERT_TRUE(test_paddle::make_pack(dir.path()));
  const paddle::RgbImage image = paddle::rgb_of(render_pixels(text_page_pdf("Hello world 123"), 100));
  const auto [dw, dh] = paddle::detection_size(image.width, image.height);
  std::vector<float> det_in = paddle::detection_input(image, dw, dh);
  // The box is fixed by hand, so the recognition input does not depend on what detection finds. It
  // is 260 x 50, and 260 x 48 / 50 = 249.6 goes up to a width of 256.
  const paddle::Box box{90, 60, 350, 110};
  const std::uint32_t rw = paddle::recognition_width(box.x1 - box.x0, box.y1 - box.y0);
  std::vector<float> rec_in = paddle::recognition_input(image, box, rw);
  write_floats(dir.path() / "det.in", det_in);
  write_floats(dir.path() / "rec.in", rec_in);

  struct Model {
    const char* name;
    std::vector<std::int64_t> shape;
    std::vector<float>* input;
  };
  // Shapes run batch, channels, height, width, so the height comes before the width here, unlike
  // in the size functions.
  const Model models[] = {{"det", {1, 3, dh, dw}, &det_in}, {"rec", {1, 3, 48, rw}, &rec_in}};
  for (const Model& m : models) {
    auto session = onnx::Session::open(dir.path() / (std::string(m.name) + ".onnx"));
    ASSERT_TRUE(session.has_value()) << session.error().display();
    std::vector<float> copy = *m.input;
    auto ours = session->run(m.name, m.shape, copy);
    ASSERT_TRUE(ours.has_value()) << ours.error().display();
    std::string dims;
    for (std::int64_t d : m.shape) dims += (dims.empty() ? "" : ",") + std::to_string(d);
    // The raw input file has no header to hold its shape, which is why the shape is passed as
    // text, 1,3,960,768 for the detection model.
    const auto ran = test::run_command(
        "NODE_PATH=" + test::shell_quote(test_paddle::node_modules().string()) + " node " +
        test::shell_quote((test::source_dir() / "tests/engine/ocr/ort_reference.js").string()) + " " +
        test::shell_quote((dir.path() / (std::string(m.name) + ".onnx")).string()) + " " + dims + " " +
        test::shell_quote((dir.path() / (std::string(m.name) + ".in")).string()) + " " +
        test::shell_quote((dir.path() / (std::string(m.name) + ".out")).string()));
    ASSERT_EQ(ran.exit_code, 0) << ran.output;
    std::istringstream shape_line(ran.output);
    std::vector<std::int64_t> theirs_shape;
    for (std::int64_t d; shape_line >> d;) theirs_shape.push_back(d);
    EXPECT_EQ(theirs_shape, ours->shape) << m.name;
    const std::vector<float> theirs = read_floats(dir.path() / (std::string(m.name) + ".out"));
    // Has to stop the test on a mismatch, since the loop below indexes both arrays with one
    // counter.
    ASSERT_EQ(theirs.size(), ours->values.size()) << m.name;
    double worst = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i) worst = std::max(worst, double(std::fabs(theirs[i] - ours->values[i])));
    EXPECT_LE(worst, 1e-5) << m.name;
  }
}

}  // namespace
}  // namespace parvela::engine::ocr
