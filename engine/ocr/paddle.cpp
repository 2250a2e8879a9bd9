/*
 * Turns a rendered page into positioned words in two model passes. Pixels are cut to RGB, shrunk
 * and normalised for detection; the probability map that comes back is flood-filled into boxes,
 * which are scaled to image pixels and sorted from the top. Each box is then resampled to a fixed
 * height, read in batches of similar width and decoded against the dictionary. Box and text stay
 * paired by index until the end, where blank texts are dropped and the rest become words in
 * points. Loading must succeed first, since it supplies both sessions and the dictionary whose
 * order gives the classes their meaning.
 */
#include "engine/ocr/paddle.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "engine/fonts/text_string.h"
#include "engine/render/renderer.h"
#include "engine/syntax/file_io.h"

namespace parvela::engine::ocr {

namespace fs = std::filesystem;

namespace {

PdfError fail(std::string text) { return PdfError::other(std::move(text)); }

// Used per channel for the detection input only; recognition crops are scaled to -1..1 in
// fill_crop, so the two inputs are not interchangeable.
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};
// A detection cell above this probability is text.
constexpr float kTextThreshold = 0.3f;
constexpr double kUnclipRatio = 1.5;
// Below this luminance (x 1000, as 299 R + 587 G + 114 B) a pixel is ink.
constexpr std::uint32_t kInkLuminance = 160000;
// Given to every word alike, because ctc_decode returns only text and the model's scores are not
// carried further.
constexpr float kWordConfidence = 0.85f;
// The dictionary file is a few tens of kilobytes; a larger one is not ours.
constexpr std::uint64_t kMaxDictionaryBytes = 16u << 20;

// An index past the buffer reads as 255, so an image with too few bytes looks white there and adds
// neither ink nor an out-of-range read.
std::uint8_t byte_at(const paddle::RgbImage& image, std::size_t index) {
  return index < image.rgb.size() ? image.rgb[index] : 255;
}

// Rounds half away from zero; negatives become 0.
std::uint32_t round_side(float v) {
  // Written as a negated comparison so that NaN also gives 0.
  if (!(v > 0)) return 0;
  return static_cast<std::uint32_t>(std::round(v));
}

std::uint32_t truncate_nonneg(float v) {
  if (!(v > 0)) return 0;
  // As a float the 32-bit maximum rounds up to 2^32, so this catches each value that would not
  // fit; converting such a float to an integer is undefined behaviour.
  if (v >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

namespace paddle {

bool pack_complete(const fs::path& folder) {
  for (std::string_view name : kPaddlePackFiles) {
    std::error_code ec;
    // A file whose presence cannot be determined counts as missing. Nothing is opened here, so
    // load still has to handle a file that exists but cannot be used.
    if (!fs::exists(folder / name, ec) || ec) return false;
  }
  return true;
}

RgbImage rgb_of(const RenderedPage& page) {
  const std::size_t pixels = std::size_t{page.width} * page.height;
  RgbImage out{page.width, page.height, Bytes(pixels * 3)};
  // Prepared pages hold every row; a short buffer reads as white past its end.
  const std::size_t whole = std::min(pixels, page.pixels.size() / 4);
  // Only the first three of each pixel's four bytes are copied. Alpha is dropped without blending,
  // so a transparent pixel keeps its stored colour.
  for (std::size_t i = 0; i < whole; ++i) std::memcpy(&out.rgb[i * 3], &page.pixels[i * 4], 3);
  std::fill(out.rgb.begin() + static_cast<std::ptrdiff_t>(whole * 3), out.rgb.end(), std::uint8_t{255});
  return out;
}

std::pair<std::uint32_t, std::uint32_t> detection_size(std::uint32_t width, std::uint32_t height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // The cap at 1 means a small page is never enlarged by the scale, only by the rounding below. A
  // 1700 x 2200 page gets 960 / 2200, giving 742 x 960 and then 768 x 960.
  const float scale = std::min(static_cast<float>(kPaddleDetectSide) / std::max(w, h), 1.0f);
  const auto side = [&](float v) {
    const std::uint32_t n = round_side(v * scale);
    // Rounds up to a multiple of 32, at least 32: 32 stays 32 and 33 becomes 64. Width and height
    // round separately, so the proportions shift a little, and recognize scales x and y back by
    // separate factors.
    return n < 33 ? 32u : (n + 31) / 32 * 32;
  };
  return {side(w), side(h)};
}

std::vector<float> detection_input(const RgbImage& image, std::uint32_t dw, std::uint32_t dh) {
  const std::size_t plane = std::size_t{dw} * dh;
  std::vector<float> out(plane * 3);
  const float w = static_cast<float>(image.width);
  const float h = static_cast<float>(image.height);
  for (std::uint32_t y = 0; y < dh; ++y) {
    // Nearest-neighbour sampling: y / dh is below 1, and truncating the product picks a source
    // row. Columns work the same way.
    const std::size_t sy = static_cast<std::size_t>(h * (static_cast<float>(y) / static_cast<float>(dh)));
    for (std::uint32_t x = 0; x < dw; ++x) {
      const std::size_t sx = static_cast<std::size_t>(w * (static_cast<float>(x) / static_cast<float>(dw)));
      const std::size_t src = (sy * image.width + sx) * 3;
      for (std::size_t c = 0; c < 3; ++c) {
        const float v = static_cast<float>(byte_at(image, src + c)) / 255.0f;
        // The output is planar: all red values, then all green, then all blue, while the source
        // interleaves them.
        out[c * plane + std::size_t{y} * dw + x] = (v - kMean[c]) / kStd[c];
      }
    }
  }
  return out;
}

// Finds connected groups of cells above the threshold with a flood fill and returns one grown box
// for each. An explicit stack replaces recursion, so a large region cannot exhaust the call stack.
// Cells join through their four sides only; two that touch at a corner start separate regions. A
// map shorter than mw x mh gives no boxes.
std::vector<Box> map_regions(const std::vector<float>& map, std::uint32_t mw, std::uint32_t mh) {
  std::vector<Box> boxes;
  const std::size_t cells = std::size_t{mw} * mh;
  if (map.size() < cells) return boxes;
  std::vector<std::uint8_t> visited(cells, 0);
  std::vector<std::size_t> stack;
  for (std::size_t start = 0; start < cells; ++start) {
    if (visited[start] || !(map[start] > kTextThreshold)) continue;
    visited[start] = 1;
    stack.assign(1, start);
    std::uint32_t min_x = mw, min_y = mh, max_x = 0, max_y = 0;
    while (!stack.empty()) {
      const std::size_t cell = stack.back();
      stack.pop_back();
      const std::uint32_t x = static_cast<std::uint32_t>(cell % mw);
      const std::uint32_t y = static_cast<std::uint32_t>(cell / mw);
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
      const auto visit = [&](std::size_t n) {
        if (!visited[n] && map[n] > kTextThreshold) {
          // Marked when pushed, not when popped, so a cell reached from several neighbours enters
          // the stack once.
          visited[n] = 1;
          stack.push_back(n);
        }
      };
      if (x > 0) visit(cell - 1);
      if (x + 1 < mw) visit(cell + 1);
      if (y > 0) visit(cell - mw);
      if (y + 1 < mh) visit(cell + mw);
    }
    // Drops specks spanning fewer than three cells in either direction.
    if (max_x - min_x < 2 || max_y - min_y < 2) continue;
    // The model marks a shrunken core of each text line; it is grown back
    // by area x 1.5 / perimeter on every side (rounded up), as the model
    // was trained, or the crop would cut off the line's first and last
    // letters and the tops and tails of its glyphs.
    const double w = max_x - min_x + 1;
    const double h = max_y - min_y + 1;
    // A core of 100 x 10 cells gives 1000 x 1.5 / 220 = 6.8, so 7 cells are added on each side and
    // the box becomes 114 x 24, unless the map's edge cuts it.
    const auto d = static_cast<std::uint32_t>(std::ceil(w * h * kUnclipRatio / (2 * (w + h))));
    // The comparison comes before the subtraction because the coordinates are unsigned and would
    // wrap below 0. The + 1 turns the last cell into an exclusive edge.
    boxes.push_back({min_x >= d ? min_x - d : 0, min_y >= d ? min_y - d : 0, std::min(max_x + 1 + d, mw),
                     std::min(max_y + 1 + d, mh)});
  }
  return boxes;
}

// The height must not be 0; callers pass box_height, which is at least 1. A crop of 305 x 20 gives
// 48 x 305 / 20 = 732, rounded up to 736.
std::uint32_t recognition_width(std::uint32_t cw, std::uint32_t ch) {
  const float t = std::round(static_cast<float>(kPaddleRecHeight) * static_cast<float>(cw) / static_cast<float>(ch));
  std::uint32_t width = 0;
  if (!(t >= 9)) {
    width = 8;
  } else if (t >= static_cast<float>(kPaddleRecMaxWidth)) {
    width = kPaddleRecMaxWidth;
  } else {
    width = static_cast<std::uint32_t>(t);
  }
  return (width + 7) / 8 * 8;
}

namespace {

// An empty or inverted box counts as one pixel wide, which keeps the divisor in recognition_width
// above zero. box_height does the same for the rows.
std::uint32_t box_width(const Box& box) { return std::max<std::uint32_t>(box.x1 > box.x0 ? box.x1 - box.x0 : 0, 1); }
std::uint32_t box_height(const Box& box) { return std::max<std::uint32_t>(box.y1 > box.y0 ? box.y1 - box.y0 : 0, 1); }

// Writes the box, resampled to rw x 48 by nearest neighbour, into the first
// rw columns of three planes of `stride` columns each, starting at `out`.
void fill_crop(const RgbImage& image, const Box& box, std::uint32_t rw, std::uint32_t stride, float* out) {
  // Held in 64 bits so that the products with row and column numbers below cannot overflow.
  const std::uint64_t cw = box_width(box);
  const std::uint64_t ch = box_height(box);
  const std::size_t plane = std::size_t{stride} * kPaddleRecHeight;
  for (std::uint32_t r = 0; r < kPaddleRecHeight; ++r) {
    // Clamped to the last row, as a box of no height still counts as one row and could point past
    // the image. The image must not be empty, or height - 1 would wrap; recognize returns early
    // for that case.
    const std::uint64_t row = std::min<std::uint64_t>(box.y0 + r * ch / kPaddleRecHeight, image.height - 1);
    for (std::uint32_t c = 0; c < rw; ++c) {
      const std::uint64_t col = std::min<std::uint64_t>(box.x0 + c * cw / rw, image.width - 1);
      const std::size_t src = static_cast<std::size_t>((row * image.width + col) * 3);
      for (std::size_t k = 0; k < 3; ++k) {
        // Maps 0..255 to -1..1. Columns from rw up to the stride are not written, so the caller
        // decides what the padding holds.
        out[k * plane + std::size_t{r} * stride + c] =
            (static_cast<float>(byte_at(image, src + k)) / 255.0f - 0.5f) * 2.0f;
      }
    }
  }
}

}  // namespace

Box ink_bounds(const RgbImage& image, const Box& box) {
  // Starts inside out, with the left edge at the box's right and so on, so the first dark pixel
  // sets all four edges. If none is found it stays inverted, which the final test detects.
  Box ink{box.x1, box.y1, box.x0, box.y0};
  for (std::uint32_t y = box.y0; y < box.y1 && y < image.height; ++y) {
    for (std::uint32_t x = box.x0; x < box.x1 && x < image.width; ++x) {
      const std::size_t at = (std::size_t{y} * image.width + x) * 3;
      // The weights add up to 1000, so the sum is compared without division: a grey of 159 gives
      // 159000 and is ink, a grey of 160 is not.
      const std::uint32_t lum = 299u * byte_at(image, at) + 587u * byte_at(image, at + 1) + 114u * byte_at(image, at + 2);
      if (lum >= kInkLuminance) continue;
      ink.x0 = std::min(ink.x0, x);
      ink.y0 = std::min(ink.y0, y);
      ink.x1 = std::max(ink.x1, x + 1);
      ink.y1 = std::max(ink.y1, y + 1);
    }
  }
  return ink.x0 < ink.x1 && ink.y0 < ink.y1 ? ink : box;
}

std::vector<float> recognition_input(const RgbImage& image, const Box& box, std::uint32_t rw) {
  std::vector<float> out(std::size_t{rw} * kPaddleRecHeight * 3);
  fill_crop(image, box, rw, rw, out.data());
  return out;
}

// Sets `width` for the caller, who needs it for the tensor shape. With boxes of widths 200 and 240
// the result is 240, and the first line keeps 40 columns of zeros at its right. No boxes give a
// width of 8 and an empty vector.
std::vector<float> recognition_batch(const RgbImage& image, const std::vector<Box>& boxes, std::uint32_t& width) {
  width = 8;
  for (const Box& b : boxes) width = std::max(width, recognition_width(box_width(b), box_height(b)));
  const std::size_t one = std::size_t{width} * kPaddleRecHeight * 3;
  std::vector<float> out(one * boxes.size(), 0.0f);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    fill_crop(image, b, recognition_width(box_width(b), box_height(b)), width, out.data() + i * one);
  }
  return out;
}

// Greedy decoding: takes the best class of each step, merges repeats and drops blanks. Best
// classes 5 5 0 5 give entry 5 twice, because the blank between them separates the repeats.
Result<std::string> ctc_decode(std::span<const float> scores, std::size_t steps, std::size_t classes,
                               const std::vector<std::string>& dictionary) {
  // PP-OCR recognition models end their classes with a space that dict.txt
  // does not list; without it every space between words is lost.
  const bool trailing_space = classes == dictionary.size() + 1;
  if (classes != dictionary.size() && !trailing_space) {
    return std::unexpected(fail(fmt::format(
        "rec output: the recognition model has {} classes, which does not fit a dictionary of {} lines",
        classes, dictionary.empty() ? 0 : dictionary.size() - 1)));
  }
  // Divides rather than multiplying steps by classes, so a huge step count cannot overflow and
  // pass the check.
  if (scores.size() / std::max<std::size_t>(classes, 1) < steps) {
    return std::unexpected(fail("rec output: the output holds fewer values than its shape"));
  }
  std::string text;
  std::size_t previous = 0;
  for (std::size_t t = 0; t < steps; ++t) {
    const float* row = scores.data() + t * classes;
    std::size_t best = 0;
    float best_score = -std::numeric_limits<float>::infinity();
    for (std::size_t k = 0; k < classes; ++k) {
      // The strict comparison keeps the lowest class on a tie and never picks NaN; a row of
      // nothing but NaN reads as blank.
      if (row[k] > best_score) {
        best_score = row[k];
        best = k;
      }
    }
    if (best != 0 && best != previous) {
      if (best < dictionary.size()) {
        text += dictionary[best];
      } else if (trailing_space) {
        text += ' ';
      }
    }
    // Updated on blanks too; otherwise a doubled letter would collapse into one.
    previous = best;
  }
  return text;
}

std::vector<std::string> dictionary_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines are kept, since a line's position is its class number and skipping one would
    // shift all that follow.
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace paddle

// The mutexes sit behind pointers because std::mutex cannot be moved and the engine must be, to be
// returned from load. Moving leaves the old engine with null locks, so recognize must not be
// called on it.
PaddleOcrEngine::PaddleOcrEngine(std::vector<std::string> dictionary, onnx::Session detection,
                                 onnx::Session recognition)
    : dictionary_(std::move(dictionary)),
      detection_(std::move(detection)),
      recognition_(std::move(recognition)),
      detection_lock_(std::make_unique<std::mutex>()),
      recognition_lock_(std::make_unique<std::mutex>()) {}

PaddleOcrEngine::PaddleOcrEngine(PaddleOcrEngine&&) noexcept = default;
PaddleOcrEngine::~PaddleOcrEngine() = default;

// Checks for the whole pack first, so an incomplete folder gives the message about installing it
// rather than an error about one model. Session errors pass through unchanged; dictionary errors
// get their own prefix.
Result<PaddleOcrEngine> PaddleOcrEngine::load(const fs::path& folder) {
  if (!paddle::pack_complete(folder)) return std::unexpected(fail(std::string(kPaddlePackMissing)));
  auto detection = onnx::Session::open(folder / "det.onnx");
  if (!detection) return std::unexpected(detection.error());
  auto recognition = onnx::Session::open(folder / "rec.onnx");
  if (!recognition) return std::unexpected(recognition.error());
  ReadOptions options;
  options.max_bytes = kMaxDictionaryBytes;
  auto bytes = read_file(folder / "dict.txt", options);
  if (!bytes) return std::unexpected(fail(fmt::format("Paddle dict: {}", bytes.error().display())));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The text is accepted only if utf8_lossy gives it back unchanged.
  if (utf8_lossy(text) != text) return std::unexpected(fail("Paddle dict: stream did not contain valid UTF-8"));
  // The entry for the blank puts line n of dict.txt at class n. ctc_decode never emits it.
  std::vector<std::string> dictionary{" "};
  for (std::string& line : paddle::dictionary_lines(text)) dictionary.push_back(std::move(line));
  return PaddleOcrEngine(std::move(dictionary), std::move(*detection), std::move(*recognition));
}

std::vector<std::string> PaddleOcrEngine::languages() const { return {"en"}; }

// Any failed run or misshapen output fails the whole page; no partial list of words is returned.
Result<std::vector<OcrWord>> PaddleOcrEngine::recognize(const RenderedPage& page, std::uint32_t dpi) {
  const paddle::RgbImage image = paddle::rgb_of(page);
  const std::uint32_t height = image.height;
  if (image.width == 0 || image.height == 0) return std::vector<OcrWord>{};

  const auto [dw, dh] = paddle::detection_size(image.width, image.height);
  std::vector<float> det_input = paddle::detection_input(image, dw, dh);
  std::vector<paddle::Box> boxes;
  {
    // Detection and recognition have separate locks, so one call can read lines while another is
    // detecting.
    std::lock_guard lock(*detection_lock_);
    auto map = detection_.run("det", {1, 3, dh, dw}, det_input);
    if (!map) return std::unexpected(map.error());
    if (map->shape.size() < 4) return std::unexpected(fail("det output: the map has fewer than four dimensions"));
    const std::int64_t mh = map->shape[2];
    const std::int64_t mw = map->shape[3];
    // Both sides are bounded to 32 bits before they are multiplied, so the product fits a 64-bit
    // size and the comparison with the value count holds.
    if (mh <= 0 || mw <= 0 || mh > std::numeric_limits<std::uint32_t>::max() ||
        mw > std::numeric_limits<std::uint32_t>::max() ||
        map->values.size() < static_cast<std::size_t>(mh) * static_cast<std::size_t>(mw)) {
      return std::unexpected(fail("det output: the map holds fewer values than its shape"));
    }
    boxes = paddle::map_regions(map->values, static_cast<std::uint32_t>(mw), static_cast<std::uint32_t>(mh));
    // Taken from the map's own size rather than dw and dh, so the boxes land correctly whatever
    // resolution the model returns. An image 1700 wide over a map of 768 gives 2.21, and cell 100
    // becomes pixel 221.
    const float sx = static_cast<float>(image.width) / static_cast<float>(mw);
    const float sy = static_cast<float>(image.height) / static_cast<float>(mh);
    for (paddle::Box& b : boxes) {
      // Left and top stop at the last pixel, right and bottom one past it, because the latter are
      // exclusive.
      b.x0 = std::min(truncate_nonneg(static_cast<float>(b.x0) * sx), image.width - 1);
      b.y0 = std::min(truncate_nonneg(static_cast<float>(b.y0) * sy), image.height - 1);
      b.x1 = std::min(truncate_nonneg(static_cast<float>(b.x1) * sx), image.width);
      b.y1 = std::min(truncate_nonneg(static_cast<float>(b.y1) * sy), image.height);
    }
    // Also the order of the returned words: by top edge, and by left edge only where the tops are
    // equal.
    std::stable_sort(boxes.begin(), boxes.end(), [](const paddle::Box& a, const paddle::Box& b) {
      return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0;
    });
  }

  // Lines of similar width are read in one run: sorted by their input
  // width, taken a batch at a time, each padded only to the widest of its
  // batch. The texts go back to the boxes' order.
  std::vector<std::size_t> order(boxes.size());
  // Holds box indexes, so sorting by width leaves the boxes themselves in page order.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto input_width = [&](std::size_t i) {
    return paddle::recognition_width(paddle::box_width(boxes[i]), paddle::box_height(boxes[i]));
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return input_width(a) < input_width(b); });
  std::vector<std::string> texts(boxes.size());
  // Twenty boxes run as batches of 8, 8 and 4.
  for (std::size_t first = 0; first < order.size(); first += kPaddleRecBatch) {
    const std::size_t count = std::min(kPaddleRecBatch, order.size() - first);
    std::vector<paddle::Box> batch;
    for (std::size_t k = 0; k < count; ++k) batch.push_back(boxes[order[first + k]]);
    std::uint32_t rw = 0;
    std::vector<float> rec_input = paddle::recognition_batch(image, batch, rw);
    // Taken anew for each batch, after the input is built, so other calls can get in between
    // batches.
    std::lock_guard lock(*recognition_lock_);
    auto out = recognition_.run("rec", {static_cast<std::int64_t>(count), 3, kPaddleRecHeight, rw}, rec_input);
    if (!out) return std::unexpected(out.error());
    if (out->shape.size() < 3) return std::unexpected(fail("rec output: the output has fewer than three dimensions"));
    const std::int64_t steps = out->shape[1];
    const std::int64_t classes = out->shape[2];
    // Expects lines, steps, classes in that order. The signs are checked before the casts below,
    // which would turn a negative number into a huge size.
    if (out->shape[0] != static_cast<std::int64_t>(count) || steps < 0 || classes <= 0)
      return std::unexpected(fail("rec output: the output does not hold one row per line"));
    const std::size_t per_line = static_cast<std::size_t>(steps) * static_cast<std::size_t>(classes);
    if (out->values.size() < per_line * count)
      return std::unexpected(fail("rec output: the output holds fewer values than its shape"));
    for (std::size_t k = 0; k < count; ++k) {
      auto decoded_text = paddle::ctc_decode(std::span<const float>(out->values).subspan(k * per_line, per_line),
                                             static_cast<std::size_t>(steps), static_cast<std::size_t>(classes),
                                             dictionary_);
      if (!decoded_text) return std::unexpected(decoded_text.error());
      // Goes through `order` to undo the width sort, so texts[i] belongs to boxes[i] again.
      texts[order[first + k]] = std::move(*decoded_text);
    }
  }

  std::vector<OcrWord> words;
  // Points per pixel: 0.24 at 300 dpi. A dpi of 0 is taken as 72, making one pixel one point.
  const double f = 72.0 / static_cast<double>(dpi == 0 ? 72 : dpi);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    // The crop had a margin around the line; the word's box is the ink.
    const paddle::Box box = paddle::ink_bounds(image, boxes[i]);
    std::string& text = texts[i];
    if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
    OcrWord word;
    word.text = std::move(text);
    word.x = box.x0 * f;
    // Image rows count down from the top, while y here counts up from the page's bottom, so the
    // box's lower edge gives y. With 2200 rows at 200 dpi, a lower edge at 300 gives 1900 x 0.36 =
    // 684.
    word.y = (static_cast<double>(height) - box.y1) * f;
    word.width = paddle::box_width(box) * f;
    word.height = paddle::box_height(box) * f;
    word.confidence = kWordConfidence;
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace parvela::engine::ocr
