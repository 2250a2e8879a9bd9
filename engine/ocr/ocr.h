// Text recognition of scanned pages: the interface every recognition
// engine implements, the page pipeline (render, prepare, recognise) and the
// invisible text layer that makes the recognised words searchable and
// selectable while the page looks exactly as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {
class Document;
struct RenderedPage;
}

namespace parvela::engine::ocr {

// The resource name of the text layer's font on every page it is written to.
inline constexpr std::string_view kLayerFontName = "F_OCR";

// The baseline of a recognised line as the engine fitted it, in the points
// of OcrWord.
struct OcrBaseline {
  // A point of the baseline, and its rise per point along x.
  double x = 0;
  double y = 0;
  double slope = 0;
  // How far the line's letters reach above and below the baseline, from
  // the tops of its tall letters to the feet of its descenders (both >= 0).
  double ascent = 0;
  double descent = 0;
};

// One recognised word, in points of the page as it is shown (its crop box,
// turned by /Rotate), origin at the lower-left corner, y upwards. On a
// tilted scan the box is the upright one around the word's tilted letters.
struct OcrWord {
  std::string text;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  // 0 to 1.
  double confidence = 0;
  // The engine's own line the word belongs to (any number but 0, the same
  // for every word of a line); 0 when the engine does not say.
  std::uint64_t line = 0;
  // The baseline of the word's line, when the engine gives one.
  std::optional<OcrBaseline> baseline = std::nullopt;
};

// The image clean-ups run before recognition.
struct OcrEnhanceOptions {
  bool deskew = false;
  bool denoise = false;
  bool stretch_contrast = false;
  bool crop_margins = false;
  bool whiten_background = false;

  static OcrEnhanceOptions all(bool on) { return {on, on, on, on, on}; }
  bool any() const { return deskew || denoise || stretch_contrast || crop_margins || whiten_background; }
};

struct OcrPageResult {
  // As the engine returned them, in its order.
  std::vector<OcrWord> words;
  // Every word's text joined by single spaces, empty ones included.
  std::string text;
  std::size_t page_index = 0;
};

// One line of the text layer: its words sorted by x, and the union of
// their boxes.
struct OcrTextLine {
  std::vector<OcrWord> words;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A recognition engine.
class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // `image` is the page's pixels (RGBA, every row present) rendered at
  // `dpi`; the words come back in points of that page image. An engine
  // that hands the image to another program or service encodes it itself.
  virtual Result<std::vector<OcrWord>> recognize(const RenderedPage& image, std::uint32_t dpi) = 0;
  // The language codes the engine reads.
  virtual std::vector<std::string> languages() const = 0;
};

// The page as an 8-bit RGBA PNG, for an engine that hands the image to a
// program or service that reads image files.
Result<Bytes> page_png(const RenderedPage& page);
// The page as an 8-bit greyscale PNG without alpha (each pixel's luma over
// white), for a recogniser that reads grey: a quarter of the RGBA bytes to
// write and to read back.
Result<Bytes> page_png_gray(const RenderedPage& page);

// Runs the enabled clean-ups on the rendered pixels, in place; the pixels
// come back unchanged when none is on. Either way the buffer then holds
// exactly its rows.
Result<RenderedPage> prepare_ocr_image(RenderedPage page, const OcrEnhanceOptions& options);

// The pixels a render of page `page_index` at `dpi` would give, taken from
// the page's picture itself when the page is nothing but one opaque
// picture placed upright over its whole box at exactly one sample a pixel
// (a scan at that resolution); nothing for any other page.
std::optional<RenderedPage> scan_pixels(const Document& document, std::size_t page_index, std::uint32_t dpi);
// How far a scan's placement and box may lie from exact, in points, and its
// size in pixels from whole.
inline constexpr double kScanPlacementSlack = 1e-3;
inline constexpr double kScanPixelSlack = 1e-6;
// The longest content a page that only places its scan is looked at with.
inline constexpr std::size_t kMaxScanContentBytes = 1024;

// The whole pipeline for one page: render at `dpi`, prepare (the geometric
// clean-ups are left out so the image keeps the page's frame), recognise,
// and lay the words over the page. A failure before the layer is written
// leaves the document unchanged.
Result<OcrPageResult> ocr_page(Document& document, std::size_t page_index, OcrEngine& engine, std::uint32_t dpi,
                               const OcrEnhanceOptions& options);

// Registers the layer font on the page (reusing one an earlier run left)
// and appends a content stream of invisible text covering each word's box.
// A line whose words carry a baseline is laid along it, every word at the
// line's size and height; a tilted one is written turned with its text as
// the /ActualText of the line, so that readers that place text by its
// glyphs read the turned line whole and in order.
Result<void> add_ocr_text_layer(Document& document, std::size_t page_index, const std::vector<OcrWord>& words);

// The non-blank words grouped into lines: by the engine's own lines, in the
// engine's order, when every word names one; else lines of like height
// that overlap vertically, top line first. Words of a line are sorted by x.
std::vector<OcrTextLine> group_text_lines(const std::vector<OcrWord>& words);

// The bytes the layer shows for `text`: WinAnsi (Latin-1) codes, a few
// typographic characters folded to ASCII, anything else as "?", trimmed.
std::string encode_layer_text(std::string_view text);

// The pages that are scanned images with (almost) no text, in page order; a
// page whose test fails counts as not scanned.
std::vector<std::size_t> scanned_pages(const Document& document);

}  // namespace parvela::engine::ocr
