// The offline recognition engine: a PP-OCR text-detection model marks text
// on a shrunken copy of the page, and a recognition model reads each marked
// region; both run through ONNX Runtime. The model pack is three files in
// one folder: det.onnx, rec.onnx and dict.txt (the recognition classes).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ocr/ocr.h"
#include "engine/ocr/onnx_runtime.h"

namespace parvela::engine::ocr {

inline constexpr std::array<std::string_view, 3> kPaddlePackFiles = {"det.onnx", "rec.onnx", "dict.txt"};
inline constexpr std::string_view kPaddlePackMissing =
    "Paddle OCR engine pack is not installed. Download it from OCR settings.";
// The long side of the detection input, in pixels, before rounding to 32.
inline constexpr std::uint32_t kPaddleDetectSide = 960;
// The recognition input: 48 pixels high and as wide as the line needs at
// that height (as the models were trained), from 8 up to a bound that only
// a line far longer than a page is wide would reach.
inline constexpr std::uint32_t kPaddleRecHeight = 48;
inline constexpr std::uint32_t kPaddleRecMaxWidth = 4096;
// Lines of similar width are read together, this many at a time.
inline constexpr std::size_t kPaddleRecBatch = 8;

namespace paddle {

// True when all three pack files exist in `folder` (any kind of entry).
bool pack_complete(const std::filesystem::path& folder);

// An image's pixels, three bytes (red, green, blue) each, rows from the top.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgb;
};

// The red, green and blue of a page's RGBA pixels.
RgbImage rgb_of(const RenderedPage& page);

// A region in cells of the detection map, then in image pixels: left, top,
// exclusive right, exclusive bottom.
struct Box {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;
  bool operator==(const Box&) const = default;
};

// The detection input's size for an image of `width` x `height`.
std::pair<std::uint32_t, std::uint32_t> detection_size(std::uint32_t width, std::uint32_t height);
// The [1, 3, DH, DW] detection input.
std::vector<float> detection_input(const RgbImage& image, std::uint32_t dw, std::uint32_t dh);
// The text regions of a probability map of `mw` x `mh` cells, in map cells,
// in discovery order (rows, then columns).
std::vector<Box> map_regions(const std::vector<float>& map, std::uint32_t mw, std::uint32_t mh);
// The smallest part of `box` holding every dark pixel (luminance below
// 160 of 255); `box` itself when it holds none.
Box ink_bounds(const RgbImage& image, const Box& box);
// The recognition input's width for a crop of `cw` x `ch` pixels: the
// crop's width at 48 pixels high, rounded up to a multiple of 8.
std::uint32_t recognition_width(std::uint32_t cw, std::uint32_t ch);
// The [1, 3, 48, RW] recognition input of one box.
std::vector<float> recognition_input(const RgbImage& image, const Box& box, std::uint32_t rw);
// The [N, 3, 48, W] input of several boxes: each box at its own width
// (recognition_width), padded on the right to W with the normalised value
// 0, W being the widest of them.
std::vector<float> recognition_batch(const RgbImage& image, const std::vector<Box>& boxes, std::uint32_t& width);

// Class 0 is the blank; classes 1..n are the dictionary's entries. A model
// with one class more than that reads its last class as a space.
Result<std::string> ctc_decode(std::span<const float> scores, std::size_t steps, std::size_t classes,
                               const std::vector<std::string>& dictionary);

// The lines of dict.txt: split at line feeds, a carriage return before one
// dropped, no entry after a final line feed.
std::vector<std::string> dictionary_lines(std::string_view text);

}  // namespace paddle

class PaddleOcrEngine final : public OcrEngine {
 public:
  static Result<PaddleOcrEngine> load(const std::filesystem::path& folder);

  PaddleOcrEngine(PaddleOcrEngine&&) noexcept;
  ~PaddleOcrEngine() override;

  Result<std::vector<OcrWord>> recognize(const RenderedPage& image, std::uint32_t dpi) override;
  std::vector<std::string> languages() const override;

  // Entry 0 is the blank class (a space), then the lines of dict.txt.
  const std::vector<std::string>& dictionary() const { return dictionary_; }

 private:
  PaddleOcrEngine(std::vector<std::string> dictionary, onnx::Session detection, onnx::Session recognition);

  std::vector<std::string> dictionary_;
  onnx::Session detection_;
  onnx::Session recognition_;
  std::unique_ptr<std::mutex> detection_lock_;
  std::unique_ptr<std::mutex> recognition_lock_;
};

}  // namespace parvela::engine::ocr
