// The render target: an RGBA8 pixel buffer (straight alpha, rows from the
// top) and the state that decides how painted pixels land on it: clip,
// soft mask, text-clip mask, transparency-group layers and blend mode.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/render/raster.h"

namespace parvela::engine {

// A colour handed to the compositor, components in [0, 1] (clamped where
// it matters).
struct PaintColor {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;
};

// Masks are never changed once made, so the clip, saved states, layers and
// caches may all share one.
using SharedMask = std::shared_ptr<const CoverageMask>;

enum BlendMode : std::uint8_t {
  kBlendNormal = 0,
  kBlendMultiply,
  kBlendScreen,
  kBlendOverlay,
  kBlendDarken,
  kBlendLighten,
  kBlendColorDodge,
  kBlendColorBurn,
  kBlendHardLight,
  kBlendSoftLight,
  kBlendDifference,
  kBlendExclusion,
  kBlendHue,
  kBlendSaturation,
  kBlendColor,
  kBlendLuminosity,
};

// Layer buffers, soft-mask canvases and clip masks of one render together
// may not exceed this. Each group layer is a full page buffer, so without a
// bound a file nesting groups and soft masks, viewed at high zoom, asks for
// many gigabytes.
inline constexpr std::size_t kMaxLayerAndMaskBytes = std::size_t{1} << 30;
// Transparency groups composited as groups at one time; deeper ones paint
// straight into the enclosing group.
inline constexpr std::size_t kMaxGroupLayers = 12;

// Page-sized buffers a render keeps for reuse once a mask or group layer is
// done with them. Fresh memory of that size comes straight from the system
// and is faulted in page by page, which costs more than painting it; a file
// that clips every image to the page would otherwise pay that per image.
inline constexpr std::size_t kMaxSpareBuffers = 4;
inline constexpr std::size_t kMaxSpareBufferBytes = std::size_t{64} << 20;
// Smaller buffers come from the allocator's own free lists cheaply.
inline constexpr std::size_t kMinSpareBufferBytes = std::size_t{256} << 10;

// Runs work(begin, end) over consecutive parts of [0, count), each at least
// `min_each` long, on up to `max_threads` threads (the caller's among them).
// Each part must touch only its own share of the output.
inline constexpr unsigned kMaxWorkThreads = 8;
void run_in_parts(std::size_t count, std::size_t min_each, unsigned max_threads,
                  const std::function<void(std::size_t, std::size_t)>& work);

// Writes a zero into every memory page of [data, data + bytes), on several
// threads when there are many, so the kernel backs the memory now and in
// parallel instead of one fault at a time under a single-threaded fill.
void fault_in(std::uint8_t* data, std::size_t bytes, unsigned max_threads = kMaxWorkThreads);

struct CanvasLimits {
  std::size_t max_layer_and_mask_bytes = kMaxLayerAndMaskBytes;
  // Threads a large paint may be shared out to; 1 paints on the caller's
  // alone, with the same result.
  unsigned max_threads = kMaxWorkThreads;
};

// The byte budget of one render, shared by the page canvas and the nested
// canvases made for its soft masks. One render runs on one thread.
class RenderBudget {
 public:
  explicit RenderBudget(std::size_t limit) : limit_(limit) {}
  Result<void> reserve(std::size_t bytes, std::string_view what);
  void release(std::size_t bytes) { used_ -= std::min(bytes, used_); }
  std::size_t used() const { return used_; }
  std::size_t limit() const { return limit_; }
  // The first refused reservation, kept so the render can report it after
  // painting has carried on.
  const std::optional<PdfError>& failure() const { return failure_; }

  // An empty buffer with room for `bytes`: the smallest kept one that is
  // large enough, else a new one with nothing reserved.
  std::vector<std::uint8_t> take_spare(std::size_t bytes);
  // A buffer of exactly `bytes` bytes whose content is undefined: a kept
  // one keeps its old bytes, so only the part it never held is zeroed.
  // Throws std::bad_alloc as resizing does.
  std::vector<std::uint8_t> take_spare_sized(std::size_t bytes);
  // Keeps `buffer`'s memory for a later take_spare, within the limits above.
  void give_back(std::vector<std::uint8_t>&& buffer);

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
  std::optional<PdfError> failure_;
  std::vector<std::vector<std::uint8_t>> spares_;
  std::size_t spare_bytes_ = 0;
};

// Bytes held against a budget, given back when this goes away.
class BudgetCharge {
 public:
  BudgetCharge() = default;
  BudgetCharge(std::shared_ptr<RenderBudget> budget, std::size_t bytes)
      : budget_(std::move(budget)), bytes_(bytes) {}
  BudgetCharge(BudgetCharge&& other) noexcept { swap(other); }
  BudgetCharge& operator=(BudgetCharge&& other) noexcept {
    BudgetCharge(std::move(other)).swap(*this);
    return *this;
  }
  ~BudgetCharge() {
    if (budget_) budget_->release(bytes_);
  }
  RenderBudget* budget() const { return budget_.get(); }
  void swap(BudgetCharge& other) noexcept {
    std::swap(budget_, other.budget_);
    std::swap(bytes_, other.bytes_);
  }

 private:
  std::shared_ptr<RenderBudget> budget_;
  std::size_t bytes_ = 0;
};

struct SavedPaintState {
  SharedMask clip;
  SharedMask soft_mask;
  std::uint8_t blend_mode = kBlendNormal;
};

// An open transparency group. A placeholder (empty parent_pixels) stands
// for a group nested too deep to get its own buffer.
struct Layer {
  std::vector<std::uint8_t> parent_pixels;
  // Where the parent's bytes are written; elsewhere it holds parent_fill.
  PixelRect parent_written;
  std::array<std::uint8_t, 4> parent_fill{};
  // The rows parent_pixels holds.
  std::int32_t parent_band_y0 = 0;
  std::int32_t parent_band_y1 = 0;
  bool has_buffer = false;  // false: a placeholder
  SharedMask saved_clip;
  SharedMask saved_soft_mask;
  std::uint8_t saved_blend_mode = kBlendNormal;
  double opacity = 1;
  SharedMask group_soft_mask;
  bool knockout = false;
  bool isolated = false;
  std::uint8_t group_blend_mode = kBlendNormal;
  BudgetCharge charge;  // the group's own buffer
};

struct GroupParams {
  double opacity = 1;
  SharedMask soft_mask;
  std::uint8_t blend_mode = kBlendNormal;
  bool isolated = false;
  bool knockout = false;
};

// Coverage of one rasterised glyph: width * height bytes, rows from the
// top; (xmin, ymin) is its bottom-left corner relative to the glyph origin
// in pixels, y up.
struct GlyphCoverage {
  const std::uint8_t* coverage = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t xmin = 0;
  std::int32_t ymin = 0;
};

// Glyph coverage drawn through gamma 1.35 so thin stems keep their weight
// on screen. Built once per process.
const std::array<std::uint8_t, 256>& coverage_gamma();

// One channel of a separable blend mode (backdrop cb, source cs).
double blend_channel(std::uint8_t mode, double cb, double cs);
// The blended colour B(backdrop, source) of any mode.
std::array<double, 3> blend_colors(std::uint8_t mode, const std::array<double, 3>& backdrop,
                                   const std::array<double, 3>& source);

class Canvas {
 public:
  // A canvas filled with `background`. Fails when width * height * 4 does
  // not fit in memory sizes.
  static Result<Canvas> create(std::uint32_t width, std::uint32_t height, PaintColor background,
                               CanvasLimits limits = {});
  // A canvas of the same size, scale and origin that draws against this
  // one's budget (a soft mask's group). Its own buffer is charged too.
  // Its background is laid down only where painting reaches.
  Result<Canvas> create_nested(PaintColor background) const;

  // Composites one pixel through clip, soft mask, group and blend mode.
  void blend_pixel(std::int32_t x, std::int32_t y, PaintColor color, std::uint8_t coverage);
  // Composites colors[i] at (x0 + i, y) with coverage[i] (null: full
  // coverage) as blend_pixel would, a row at a time. Colours are clamped
  // and alpha taken as given.
  void blend_row(std::int32_t y, std::int32_t x0, std::span<const PaintColor> colors, const std::uint8_t* coverage);
  // Readies the rectangle for painting that will reach all of it a row at
  // a time, so lazily made buffers grow once instead of row by row.
  void prepare_area(const PixelRect& rect) { prepare(rect.x0, rect.y0, rect.x1, rect.y1); }
  // Where opaque paint at full coverage would simply replace the pixels of
  // `rect` (within the canvas; no clip, soft mask, knockout group or blend
  // mode in force): the address of pixel (0, rect.y0), rows `stride` bytes
  // apart, every pixel of `rect` ready to be written. Null otherwise. Valid
  // until the canvas is next changed other than through these bytes.
  std::uint8_t* replaceable_rows(const PixelRect& rect, std::size_t& stride);
  // Paints `color` through every covered pixel of `mask`, as blend_pixel
  // would, but a row at a time.
  void paint_mask(const CoverageMask& mask, PaintColor color);

  // The current clip becomes its intersection with `mask` (none: nothing
  // stays visible).
  void intersect_clip(std::optional<CoverageMask> mask);
  // Shares `mask`, charging its bytes to the render's budget while any
  // holder keeps it.
  Result<SharedMask> share_mask(CoverageMask mask);

  // Opens a transparency group; beyond kMaxGroupLayers a placeholder.
  Result<void> begin_group(const GroupParams& params);
  // Composites the innermost group onto its parent. No open group: nothing.
  void end_group();

  // A soft mask from a canvas painted with the mask's group: alpha, or
  // luminosity over the backdrop luminosity, through `transfer` if given.
  Result<SharedMask> soft_mask_from(const Canvas& group, bool luminosity, double backdrop_luminosity,
                                    const std::function<double(double)>& transfer);

  // Glyph coverage; render modes 4-7 also raise the text clip, mode 7 paints
  // nothing.
  void draw_glyph_mask(const GlyphCoverage& glyph, double pen_x, double baseline_y, double stretch,
                       PaintColor color, std::uint8_t render_mode);
  void draw_glyph_mask_transformed(const GlyphCoverage& glyph, const std::array<double, 4>& m, double size,
                                   double origin_x, double origin_y, PaintColor color, std::uint8_t render_mode);

  // The first budget failure of this render (nested canvases included), if
  // any. Painting goes on after one, but the render must report it.
  Result<void> status() const;

  // The clip rectangle new masks are rasterised into.
  PixelRect clip_rect() const;
  // Scratch memory of this render for a mask of `bytes` bytes, and the way
  // back for a mask that is done with.
  std::vector<std::uint8_t> spare_buffer(std::size_t bytes) const { return budget_->take_spare(bytes); }
  void recycle(std::vector<std::uint8_t>&& buffer) const { budget_->give_back(std::move(buffer)); }
  // Threads a large paint on this canvas may be shared out to.
  unsigned max_threads() const { return max_threads_; }
  // The bytes of the whole canvas, however few `pixels` holds yet.
  std::size_t byte_size() const { return static_cast<std::size_t>(width) * height * 4; }

  // Group layers and nested canvases are made lazily: `pixels` holds only
  // a band of rows, and inside it only the pixels painting has reached hold
  // real bytes; the rest stand for one fill value. This makes `pixels` the
  // whole canvas with that value everywhere else, so it can be read and
  // written directly (the page canvas always can, outside open groups).
  void settle();

  std::vector<std::uint8_t> pixels;
  std::vector<SavedPaintState> save_stack;
  std::vector<Layer> layers;
  std::optional<CoverageMask> text_clip;
  double scale = 1;
  double origin_x = 0;
  double origin_y = 0;
  SharedMask clip;
  SharedMask soft_mask;
  std::int32_t width = 0;
  std::uint32_t height = 0;
  bool antialias = true;
  std::uint8_t blend_mode = kBlendNormal;

 private:
  Canvas() = default;
  void composite(std::size_t index, const PaintColor& color, double e);
  // Makes the pixels of [x0, x1) x [y0, y1) hold real bytes before they are
  // read or painted.
  void prepare(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    if (x0 >= written_.x0 && y0 >= written_.y0 && x1 <= written_.x1 && y1 <= written_.y1) return;
    grow_written(x0, y0, x1, y1);
  }
  void grow_written(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1);
  void fill_span(std::int32_t row, std::int32_t x0, std::int32_t x1);
  void widen_band(std::int32_t y0, std::int32_t y1);
  std::size_t row_offset(std::int64_t y) const {
    return static_cast<std::size_t>(y - band_y0_) * static_cast<std::size_t>(width) * 4;
  }
  PixelRect full_rect() const;
  void glyph_pixel(std::int32_t x, std::int32_t y, std::uint8_t v, const PaintColor& color,
                   std::uint8_t render_mode);

  std::shared_ptr<RenderBudget> budget_;
  BudgetCharge own_charge_;
  // `pixels` holds rows [band_y0_, band_y1_).
  std::int32_t band_y0_ = 0;
  std::int32_t band_y1_ = 0;
  // The pixels holding real bytes (inside the band); all others are `fill_`.
  PixelRect written_;
  std::array<std::uint8_t, 4> fill_{};
  unsigned max_threads_ = kMaxWorkThreads;
};

}  // namespace parvela::engine
