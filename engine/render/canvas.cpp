/*
 * Paints onto RGBA bytes with straight alpha, and keeps the groups, clips and masks this takes
 * within a shared memory budget. Painting calls cut their target to the canvas, call prepare, then
 * blend through composite or a shortcut for simple cases. A group or nested canvas gets its pixels
 * lazily: it holds a band of rows, in which just the written rectangle has meaningful bytes.
 * begin_group sets the current buffer aside and end_group blends the group back into it, so they
 * must be called in pairs. The first budget failure is remembered for status.
 */
#include "engine/render/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/system/memory_map.h"

namespace parvela::engine {

namespace {

// NaN becomes 0. Plain comparisons: std::fmin and std::fmax are library
// calls here, and this runs for every composited pixel.
double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1.0) : 0.0; }

// Rounds to the nearest of 256 levels: 0.5 gives 127.5 + 0.5 = 128. The test is written as a
// negation so that NaN becomes 0 and doesn't reach the cast, which is undefined for it.
std::uint8_t to_byte(double v) {
  const double scaled = v * 255 + 0.5;
  if (!(scaled > 0)) return 0;
  if (scaled >= 255) return 255;
  return static_cast<std::uint8_t>(scaled);
}

// What compositing gives for opaque paint in Normal mode.
void store_opaque(std::uint8_t* px, const PaintColor& c) {
  px[0] = to_byte(clamp01(c.r));
  px[1] = to_byte(clamp01(c.g));
  px[2] = to_byte(clamp01(c.b));
  px[3] = 255;
}

// Float-to-integer conversion that saturates; NaN becomes 0.
std::int64_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<std::int64_t>(v);
}

using Rgb = std::array<double, 3>;

// The weights add up to 1, so adding the same amount to the three channels moves lum by that
// amount, which set_lum relies on.
double lum(const Rgb& c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }
double sat(const Rgb& c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

// Moves a colour to luminosity l, then pulls channels outside 0..1 back by scaling their distance
// from that luminosity, which leaves it unchanged. Red {1, 0, 0} with l = 0.5 shifts by 0.2 to
// {1.2, 0.2, 0.2}; scaling by 0.5 / 0.7 gives about {1, 0.286, 0.286}, still at 0.5.
Rgb set_lum(const Rgb& c, double l) {
  const double shift = l - lum(c);
  Rgb out{c[0] + shift, c[1] + shift, c[2] + shift};
  const double L = lum(out);
  const double n = std::min({out[0], out[1], out[2]});
  if (n < 0) {
    for (double& v : out) v = L + (v - L) * L / std::max(L - n, 1e-9);
  }
  const double x = std::max({out[0], out[1], out[2]});
  if (x > 1) {
    for (double& v : out) v = L + (v - L) * (1 - L) / std::max(x - L, 1e-9);
  }
  return out;
}

// Sends the smallest channel to 0 and the largest to s, with the middle one keeping its relative
// place: {0.2, 0.6, 1.0} with s = 0.4 becomes {0, 0.2, 0.4}. A grey has no spread and becomes
// black; blend_colors restores the brightness with set_lum.
Rgb set_sat(const Rgb& c, double s) {
  std::array<int, 3> order{0, 1, 2};
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return c[a] < c[b]; });
  const int lo = order[0];
  const int mid = order[1];
  const int hi = order[2];
  Rgb out{};
  if (c[hi] > c[lo]) {
    out[mid] = (c[mid] - c[lo]) * s / (c[hi] - c[lo]);
    out[hi] = s;
  }
  out[lo] = 0;
  return out;
}

double soft_light_d(double x) { return x <= 0.25 ? ((16 * x - 12) * x + 4) * x : std::sqrt(x); }

// Keeps a mask and the budget charge for its bytes together, so the charge
// ends with the last reference to the mask; the mask's memory then goes
// back to the render's spare buffers.
struct ChargedMask {
  ChargedMask(CoverageMask m, BudgetCharge c) : mask(std::move(m)), charge(std::move(c)) {}
  ChargedMask(const ChargedMask&) = delete;
  ChargedMask& operator=(const ChargedMask&) = delete;
  // Runs before the members are destroyed, so charge can still name the budget. Without a budget
  // the mask is freed in the ordinary way.
  ~ChargedMask() {
    if (RenderBudget* budget = charge.budget()) budget->give_back(std::move(mask.coverage));
  }

  CoverageMask mask;
  BudgetCharge charge;
};

// The returned pointer addresses the mask but shares ownership of the holder, so callers see a
// plain mask and the charge lasts as long as the last copy.
SharedMask share_charged(CoverageMask mask, BudgetCharge charge) {
  auto holder = std::make_shared<ChargedMask>(std::move(mask), std::move(charge));
  return SharedMask(holder, &holder->mask);
}

// Four bytes per pixel: 1000 by 500 gives 2,000,000. Both products are checked for overflow, and
// the width must also fit the signed 32-bit field that stores it.
Result<std::size_t> rgba_bytes(std::uint32_t width, std::uint32_t height) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(width), static_cast<std::size_t>(height), &bytes) ||
      __builtin_mul_overflow(bytes, std::size_t{4}, &bytes) || width > INT32_MAX) {
    return std::unexpected(PdfError::limit_exceeded(fmt::format("canvas of {}x{} pixels is too large", width, height)));
  }
  return bytes;
}

// Asks for huge pages over the whole 2 MiB pages inside [data, data + bytes).
// A page buffer is tens of megabytes at print resolutions, and faulting it
// in 4 KiB at a time costs as much as filling it. Advice only.
void advise_huge_pages(std::uint8_t* data, std::size_t bytes) { platform::advise_huge_pages(data, bytes); }

}  // namespace

// Splits 0..count into contiguous ranges and returns once they have all ended; work must allow
// calls on separate ranges at the same time. With count 10, min_each 3 and enough threads there
// are 10 / 3 = 3 parts of up to 4: this thread takes 0..4, the workers 4..8 and 8..10. If
// hardware_concurrency reports 0, the clamp leaves one part.
void run_in_parts(std::size_t count, std::size_t min_each, unsigned max_threads,
                  const std::function<void(std::size_t, std::size_t)>& work) {
  if (count == 0) return;
  const std::size_t wanted = std::clamp<std::size_t>(
      std::min<std::size_t>(count / std::max<std::size_t>(min_each, 1), std::thread::hardware_concurrency()), 1,
      std::max(max_threads, 1u));
  const std::size_t each = (count + wanted - 1) / wanted;
  std::vector<std::thread> workers;
  // A part that throws (out of memory) on another thread would end the
  // program there: its exception is carried back and thrown here, once
  // every part has ended.
  std::mutex failed_mutex;
  std::exception_ptr failed;
  const auto run = [&](std::size_t begin, std::size_t end) {
    try {
      work(begin, end);
    } catch (...) {
      std::lock_guard lock(failed_mutex);
      if (!failed) failed = std::current_exception();
    }
  };
  // Moves on only after a worker has started, so in the handlers below it marks the first part
  // nobody has taken.
  std::size_t next = each;
  try {
    workers.reserve((count - 1) / each);
    for (; next < count; next += each) {
      const std::size_t end = std::min(count, next + each);
      workers.emplace_back([&run, next, end] { run(next, end); });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: the parts not started are done here.
    if (next < count) run(next, count);
  } catch (const std::bad_alloc&) {
    // Nor the memory for one: the same.
    if (next < count) run(next, count);
  }
  // run holds back what work throws, so the joins below are reached; destroying a thread that is
  // still joinable would end the program.
  run(0, std::min(count, each));
  for (auto& worker : workers) worker.join();
  if (failed) std::rethrow_exception(failed);
}

// Writing one byte per 4 KiB is enough to have the system map the page. It overwrites what was
// there, so this is for memory about to be filled.
void fault_in(std::uint8_t* data, std::size_t bytes, unsigned max_threads) {
  constexpr std::size_t kPage = 4096;
  // Below this a single thread faults the memory in about as fast as
  // starting others would take.
  constexpr std::size_t kMinBytesPerThread = std::size_t{16} << 20;
  const std::size_t pages = (bytes + kPage - 1) / kPage;
  run_in_parts(pages, kMinBytesPerThread / kPage, max_threads, [data](std::size_t begin, std::size_t end) {
    for (std::size_t page = begin; page < end; ++page) data[page * kPage] = 0;
  });
}

namespace {

// A pixel buffer holding `bytes` bytes of the repeated 4-byte `px`, written
// in one pass: the memory is reserved untouched, faulted in on up to
// `max_threads` threads, then filled. `spare` more bytes are reserved
// behind it (a page keeps room for the PNG row filter bytes).
Result<std::vector<std::uint8_t>> allocate(std::size_t bytes, const std::array<std::uint8_t, 4>& px,
                                           unsigned max_threads, std::size_t spare = 0,
                                           std::vector<std::uint8_t> pixels = {}) {
  try {
    pixels.clear();
    // Reserving the spare bytes as well lets them be added later without moving the pixels.
    pixels.reserve(bytes + spare);
    advise_huge_pages(pixels.data(), bytes);
    // The fill below overwrites these zeros; they only fault the memory in.
    fault_in(pixels.data(), bytes, max_threads);
    // Four equal bytes allow a plain byte fill. Otherwise blocks of whole pixels are appended; the
    // block size is a multiple of 4, so the colour pattern stays in step from one block to the
    // next.
    if (px[0] == px[1] && px[0] == px[2] && px[0] == px[3]) {
      pixels.assign(bytes, px[0]);
    } else {
      std::array<std::uint8_t, 4096> block;
      for (std::size_t i = 0; i < block.size(); i += 4) std::memcpy(&block[i], px.data(), 4);
      while (pixels.size() < bytes) {
        const std::size_t n = std::min(block.size(), bytes - pixels.size());
        pixels.insert(pixels.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
      }
    }
    return pixels;
  } catch (const std::bad_alloc&) {
    return std::unexpected(PdfError::other(fmt::format("out of memory allocating {} bytes of pixels", bytes)));
  }
}

std::array<std::uint8_t, 4> background_bytes(const PaintColor& background) {
  return {
      background.r > 1 ? std::uint8_t{255} : to_byte(std::fmax(background.r, 0.0)),
      background.g > 1 ? std::uint8_t{255} : to_byte(std::fmax(background.g, 0.0)),
      background.b > 1 ? std::uint8_t{255} : to_byte(std::fmax(background.b, 0.0)),
      background.a > 1 ? std::uint8_t{255} : to_byte(std::fmax(background.a, 0.0)),
  };
}

// Normal-mode compositing of one colour with the shortcuts that make fills
// fast. Every path computes exactly what Canvas::composite computes.
class NormalPainter {
 public:
  explicit NormalPainter(const PaintColor& color)
      : a_(clamp01(color.a)), src_{clamp01(color.r), clamp01(color.g), clamp01(color.b)} {
    opaque_px_ = {to_byte(src_[0]), to_byte(src_[1]), to_byte(src_[2]), 255};
  }

  // Whether full coverage replaces the pixel outright.
  bool opaque() const { return a_ >= 0.999; }

  void store_run(std::uint8_t* p, std::int64_t count) const {
    for (std::int64_t k = 0; k < count; ++k) std::memcpy(p + 4 * k, opaque_px_.data(), 4);
  }

  // Composites with effective coverage `e` (clip included).
  void paint(std::uint8_t* p, double e) {
    // From 0.999 the ready bytes replace the pixel, up to 0.0005 it is left alone, and in between
    // it is blended. composite uses the same thresholds; if they differed, a colour would depend
    // on the route its fill took.
    const double g = e * a_;
    if (g >= 0.999) {
      std::memcpy(p, opaque_px_.data(), 4);
    } else if (e == 1.0 && p[3] == 255 && g > 0.0005) {
      // Translucent paint at full coverage over opaque pixels is the bulk of
      // a translucent fill; its result depends on the destination byte
      // alone, so it is tabulated once with the very same arithmetic.
      const auto& t = over_opaque();
      // Alpha needs no write: over an opaque pixel it comes to g + (1 - g) = 1, the 255 already
      // there.
      p[0] = t[0][p[0]];
      p[1] = t[1][p[1]];
      p[2] = t[2][p[2]];
    } else if (g > 0.0005) {
      blend(p, g);
    }
  }

 private:
  // Both callers arrive with g above 0.0005, so out can't be 0 in the divisions.
  void blend(std::uint8_t* p, double g) const {
    const double u = (1 - g) * (p[3] / 255.0);
    const double out = g + u;
    for (int i = 0; i < 3; ++i) p[i] = to_byte(g / out * src_[i] + u / out * (p[i] / 255.0));
    p[3] = to_byte(out);
  }

  // Filled at the first pixel that needs it. This changes the painter, so threads can't share one
  // and paint_mask gives its parts a copy.
  const std::array<std::array<std::uint8_t, 256>, 3>& over_opaque() {
    if (!table_ready_) {
      for (int k = 0; k < 256; ++k) {
        const auto b = static_cast<std::uint8_t>(k);
        std::uint8_t probe[4] = {b, b, b, 255};
        blend(probe, 1.0 * a_);
        for (std::size_t i = 0; i < 3; ++i) table_[i][b] = probe[i];
      }
      table_ready_ = true;
    }
    return table_;
  }

  double a_;
  Rgb src_;
  std::array<std::uint8_t, 4> opaque_px_{};
  std::array<std::array<std::uint8_t, 256>, 3> table_{};
  bool table_ready_ = false;
};

}  // namespace

// Picks the smallest kept buffer that is large enough, leaving bigger ones for bigger requests.
// The result has size 0 whether or not one was found, and the caller sizes it.
std::vector<std::uint8_t> RenderBudget::take_spare(std::size_t bytes) {
  auto best = spares_.end();
  for (auto it = spares_.begin(); it != spares_.end(); ++it) {
    if (it->capacity() >= bytes && (best == spares_.end() || it->capacity() < best->capacity())) best = it;
  }
  if (best == spares_.end()) return {};
  std::vector<std::uint8_t> out = std::move(*best);
  spares_.erase(best);
  spare_bytes_ -= out.capacity();
  out.clear();
  return out;
}

// Like take_spare, but the result is `bytes` long and a reused buffer may still hold old contents.
// The caller has to write a byte before it relies on it.
std::vector<std::uint8_t> RenderBudget::take_spare_sized(std::size_t bytes) {
  auto best = spares_.end();
  for (auto it = spares_.begin(); it != spares_.end(); ++it) {
    if (it->capacity() >= bytes && (best == spares_.end() || it->capacity() < best->capacity())) best = it;
  }
  std::vector<std::uint8_t> out;
  if (best != spares_.end()) {
    out = std::move(*best);
    spares_.erase(best);
    spare_bytes_ -= out.capacity();
  }
  out.resize(bytes);
  return out;
}

// Keeps a buffer for reuse when its capacity is within the limits. spare_bytes_ counts capacities,
// as the take functions do, or the total would drift. A refused buffer isn't moved from and stays
// with its owner.
void RenderBudget::give_back(std::vector<std::uint8_t>&& buffer) {
  const std::size_t bytes = buffer.capacity();
  if (bytes < kMinSpareBufferBytes || bytes > kMaxSpareBufferBytes) return;
  // Full: the smallest kept buffer makes way for a larger one.
  while (!spares_.empty() && (spares_.size() >= kMaxSpareBuffers || spare_bytes_ + bytes > kMaxSpareBufferBytes)) {
    auto smallest = std::min_element(spares_.begin(), spares_.end(),
                                     [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    if (smallest->capacity() >= bytes) return;
    spare_bytes_ -= smallest->capacity();
    spares_.erase(smallest);
  }
  // The bytes stay: a group layer taking this buffer back clears only what
  // it paints, and a mask empties it first.
  spare_bytes_ += bytes;
  spares_.push_back(std::move(buffer));
}

// Compares by subtraction because used_ + bytes could wrap round: with a limit of 100 and 70 in
// use, 30 passes and 31 fails. The first failure is kept for Canvas::status, and later ones go to
// their callers alone. Callers follow a success with a BudgetCharge for the same number of bytes.
Result<void> RenderBudget::reserve(std::size_t bytes, std::string_view what) {
  if (bytes <= limit_ && used_ <= limit_ - bytes) {
    used_ += bytes;
    return {};
  }
  PdfError error = PdfError::limit_exceeded(
      fmt::format("{} of this page need more than {} bytes of memory; lower the zoom", what, limit_));
  if (!failure_) failure_ = error;
  return std::unexpected(std::move(error));
}

// Raises partial glyph coverage and leaves the ends alone: 128 becomes 255 * (128 / 255)^(20/27),
// rounded to 153, while 0 and 255 stay. The table is built at the first call.
const std::array<std::uint8_t, 256>& coverage_gamma() {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double v = std::round(255.0 * std::pow(i / 255.0, 20.0 / 27.0));
      t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return t;
  }();
  return table;
}

// Blends one channel, cb being the backdrop and cs the paint, both in 0..1. Alpha plays no part
// here, as composite weighs the result by the backdrop's alpha. A mode without a case gives the
// paint itself, as Normal does.
double blend_channel(std::uint8_t mode, double cb, double cs) {
  switch (mode) {
    case kBlendMultiply: return cb * cs;
    case kBlendScreen: return cb + cs - cb * cs;
    case kBlendOverlay: return cb <= 0.5 ? 2 * cs * cb : cs + (2 * cb - 1) - (2 * cb - 1) * cs;
    case kBlendDarken: return std::min(cb, cs);
    case kBlendLighten: return std::max(cb, cs);
    case kBlendColorDodge:
      // A black backdrop is tested first, so it stays black under full paint, and the division is
      // reached with cs below 1.
      if (cb <= 0) return 0;
      if (cs >= 1) return 1;
      return std::min(1.0, cb / (1 - cs));
    case kBlendColorBurn:
      // White stays white even under black paint, and the division is reached with cs above 0.
      if (cb >= 1) return 1;
      if (cs <= 0) return 0;
      return 1 - std::min(1.0, (1 - cb) / cs);
    case kBlendHardLight: return cs <= 0.5 ? 2 * cb * cs : cb + (2 * cs - 1) - (2 * cs - 1) * cb;
    case kBlendSoftLight:
      return cs <= 0.5 ? cb - (1 - 2 * cs) * cb * (1 - cb) : cb + (2 * cs - 1) * (soft_light_d(cb) - cb);
    case kBlendDifference: return std::fabs(cb - cs);
    case kBlendExclusion: return cb + cs - 2 * cb * cs;
    default: return cs;
  }
}

// The four modes that need the channels together take hue, saturation and luminosity from the two
// colours in turn. set_lum comes last, because set_sat changes the luminosity.
std::array<double, 3> blend_colors(std::uint8_t mode, const Rgb& d, const Rgb& s) {
  switch (mode) {
    case kBlendHue: return set_lum(set_sat(s, sat(d)), lum(d));
    case kBlendSaturation: return set_lum(set_sat(d, sat(s)), lum(d));
    case kBlendColor: return set_lum(s, lum(d));
    case kBlendLuminosity: return set_lum(d, lum(s));
    default: return {blend_channel(mode, d[0], s[0]), blend_channel(mode, d[1], s[1]), blend_channel(mode, d[2], s[2])};
  }
}

// The page's own pixels are not charged to the budget, which is for layers and masks. They are
// filled in full here, so the written area and the band span the canvas from the start.
Result<Canvas> Canvas::create(std::uint32_t width, std::uint32_t height, PaintColor background,
                              CanvasLimits limits) {
  PV_TRY(bytes, rgba_bytes(width, height));
  PV_TRY(pixels, allocate(bytes, background_bytes(background), limits.max_threads, height));
  Canvas canvas;
  canvas.pixels = std::move(pixels);
  canvas.width = static_cast<std::int32_t>(width);
  canvas.height = height;
  canvas.budget_ = std::make_shared<RenderBudget>(limits.max_layer_and_mask_bytes);
  canvas.max_threads_ = limits.max_threads;
  canvas.written_ = canvas.full_rect();
  canvas.band_y1_ = canvas.written_.y1;
  return canvas;
}

// Makes a canvas of the same size and placement for a soft mask. It shares the budget and is
// charged its full size at once, though no pixels are allocated here: fill_ holds the background,
// and grow_written fills rows with it as painting reaches them.
Result<Canvas> Canvas::create_nested(PaintColor background) const {
  PV_CHECK(budget_->reserve(byte_size(), "soft masks"));
  BudgetCharge charge(budget_, byte_size());
  Canvas nested;
  nested.width = width;
  nested.height = height;
  nested.fill_ = background_bytes(background);
  nested.budget_ = budget_;
  nested.own_charge_ = std::move(charge);
  nested.scale = scale;
  nested.origin_x = origin_x;
  nested.origin_y = origin_y;
  nested.antialias = antialias;
  nested.max_threads_ = max_threads_;
  return nested;
}

Result<void> Canvas::status() const {
  if (budget_ && budget_->failure()) return std::unexpected(*budget_->failure());
  return {};
}

PixelRect Canvas::full_rect() const {
  return {0, 0, width, static_cast<std::int32_t>(std::min<std::uint32_t>(height, INT32_MAX))};
}

// The row must lie in the current band. An empty or reversed span is skipped, which is what
// grow_written passes for a side that didn't grow.
void Canvas::fill_span(std::int32_t row, std::int32_t x0, std::int32_t x1) {
  if (x0 >= x1) return;
  std::uint8_t* p = &pixels[row_offset(row) + static_cast<std::size_t>(x0) * 4];
  const auto count = static_cast<std::size_t>(x1 - x0);
  if (fill_[0] == fill_[1] && fill_[0] == fill_[2] && fill_[0] == fill_[3]) {
    std::memset(p, fill_[0], count * 4);
    return;
  }
  for (std::size_t k = 0; k < count; ++k) std::memcpy(p + 4 * k, fill_.data(), 4);
}

// Extends the written rectangle over the one asked for and gives the new pixels the background.
// With columns 100..200 written and 190..210 asked for, the slack makes 174..226 and the union
// 100..226; in rows already written just 200..226 is filled, since filling the rest again would
// wipe out paint.
void Canvas::grow_written(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  // A little more than asked, so painting that creeps a pixel at a time
  // (images, glyphs) does not come back here for every pixel.
  constexpr std::int64_t kSlack = 16;
  const PixelRect full = full_rect();
  x0 = std::max<std::int64_t>(x0 - kSlack, full.x0);
  y0 = std::max<std::int64_t>(y0 - kSlack, full.y0);
  x1 = std::min<std::int64_t>(x1 + kSlack, full.x1);
  y1 = std::min<std::int64_t>(y1 + kSlack, full.y1);
  if (x0 >= x1 || y0 >= y1) return;
  const PixelRect old = written_;
  const bool had = old.x0 < old.x1 && old.y0 < old.y1;
  PixelRect next{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1),
                 static_cast<std::int32_t>(y1)};
  if (had) {
    next = {std::min(next.x0, old.x0), std::min(next.y0, old.y0), std::max(next.x1, old.x1),
            std::max(next.y1, old.y1)};
  }
  // The band has to hold the rows before fill_span writes to them. widen_band copies what written_
  // describes, so written_ keeps its old value until the end.
  if (next.y0 < band_y0_ || next.y1 > band_y1_) widen_band(next.y0, next.y1);
  for (std::int32_t row = next.y0; row < next.y1; ++row) {
    if (had && row >= old.y0 && row < old.y1) {
      fill_span(row, next.x0, old.x0);
      fill_span(row, old.x1, next.x1);
    } else {
      fill_span(row, next.x0, next.x1);
    }
  }
  written_ = next;
}

// Moves the rows to a taller buffer that still includes the old band. Rows 100..300 gain (300 -
// 100) / 2 = 100 at both ends and become 0..400, cut to the canvas.
void Canvas::widen_band(std::int32_t y0, std::int32_t y1) {
  // Room to spare both ways, so a group painted from top to bottom moves
  // its bytes a few times, not once per item.
  const bool had = band_y0_ < band_y1_;
  if (had) {
    y0 = std::min(y0, band_y0_);
    y1 = std::max(y1, band_y1_);
  }
  const std::int32_t extra = std::max<std::int32_t>(32, (y1 - y0) / 2);
  const PixelRect full = full_rect();
  y0 = static_cast<std::int32_t>(std::max<std::int64_t>(std::int64_t{y0} - extra, full.y0));
  y1 = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{y1} + extra, full.y1));
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> next = budget_->take_spare_sized(static_cast<std::size_t>(y1 - y0) * stride);
  const PixelRect w = written_;
  // Copies the written rectangle alone, as bytes outside it mean nothing yet. row_offset still
  // counts from the old band here, so band_y0_ may change only after this loop.
  if (w.x0 < w.x1) {
    for (std::int32_t row = w.y0; row < w.y1; ++row) {
      std::memcpy(&next[static_cast<std::size_t>(row - y0) * stride + static_cast<std::size_t>(w.x0) * 4],
                  &pixels[row_offset(row) + static_cast<std::size_t>(w.x0) * 4], static_cast<std::size_t>(w.x1 - w.x0) * 4);
    }
  }
  budget_->give_back(std::move(pixels));
  pixels = std::move(next);
  band_y0_ = y0;
  band_y1_ = y1;
}

// Fills in whatever part of the canvas has not been written, for code that reads pixels anywhere,
// such as a knockout group looking at its backdrop.
void Canvas::settle() {
  const PixelRect full = full_rect();
  if (written_.x0 == full.x0 && written_.y0 == full.y0 && written_.x1 == full.x1 && written_.y1 == full.y1) return;
  grow_written(full.x0, full.y0, full.x1, full.y1);
}

// With a clip set this is the clip's own rectangle, not cut to the canvas. The sums are made in 64
// bits and capped, because x + width can exceed 32.
PixelRect Canvas::clip_rect() const {
  if (!clip) return {0, 0, width, static_cast<std::int32_t>(std::min<std::uint32_t>(height, INT32_MAX))};
  const auto right = std::min<std::int64_t>(std::int64_t{clip->x} + clip->width, INT32_MAX);
  const auto bottom = std::min<std::int64_t>(std::int64_t{clip->y} + clip->height, INT32_MAX);
  return {clip->x, clip->y, static_cast<std::int32_t>(right), static_cast<std::int32_t>(bottom)};
}

// Coverage, clip and soft mask multiply: 128 under a clip byte of 128 comes to about 0.25. A pixel
// that is masked out returns before prepare, so it doesn't enlarge the written area.
void Canvas::blend_pixel(std::int32_t x, std::int32_t y, PaintColor color, std::uint8_t coverage) {
  if (x < 0 || y < 0 || x >= width || static_cast<std::uint32_t>(y) >= height) return;
  double e = coverage / 255.0;
  if (clip) {
    const std::uint8_t c = clip->at(x, y);
    if (c == 0) return;
    e = e * c / 255.0;
  }
  if (soft_mask) {
    const std::uint8_t m = soft_mask->at(x, y);
    if (m == 0) return;
    e = e * m / 255.0;
  }
  prepare(x, y, std::int64_t{x} + 1, std::int64_t{y} + 1);
  // The offset is worked out after prepare, because growing the area can replace the buffer and
  // move band_y0_; an earlier offset would land in another row.
  composite(row_offset(y) + static_cast<std::size_t>(x) * 4, color, e);
}

// Paints colors[i] at column x0 + i. Columns off the canvas are cut away while the index still
// counts from x0, so with x0 = -3 painting starts at colors[3]. A null coverage stands for full
// coverage.
void Canvas::blend_row(std::int32_t y, std::int32_t x0, std::span<const PaintColor> colors,
                       const std::uint8_t* coverage) {
  if (y < 0 || static_cast<std::uint32_t>(y) >= height) return;
  const std::int64_t begin = std::max<std::int64_t>(x0, 0);
  const std::int64_t end = std::min<std::int64_t>(std::int64_t{x0} + static_cast<std::int64_t>(colors.size()), width);
  if (begin >= end) return;
  prepare(begin, y, end, std::int64_t{y} + 1);
  // Marks the case in which opaque paint may simply overwrite. Blend modes and knockout groups
  // depend on what lies beneath and go through composite.
  const bool plain = (layers.empty() || !layers.back().knockout) && blend_mode == kBlendNormal;
  const std::size_t row = row_offset(y);
  if (plain && coverage == nullptr && !clip && !soft_mask) {
    // Full coverage everywhere: opaque paint is stored outright.
    for (std::int64_t x = begin; x < end; ++x) {
      const PaintColor& c = colors[static_cast<std::size_t>(x - x0)];
      const std::size_t index = row + static_cast<std::size_t>(x) * 4;
      if (c.a >= 0.999) {
        store_opaque(&pixels[index], c);
      } else {
        composite(index, c, 1.0);
      }
    }
    return;
  }
  for (std::int64_t x = begin; x < end; ++x) {
    const std::size_t i = static_cast<std::size_t>(x - x0);
    const std::uint8_t v = coverage != nullptr ? coverage[i] : 255;
    if (v == 0) continue;
    double e = v / 255.0;
    if (clip) {
      const std::uint8_t c = clip->at(x, y);
      if (c == 0) continue;
      e = e * c / 255.0;
    }
    if (soft_mask) {
      const std::uint8_t m = soft_mask->at(x, y);
      if (m == 0) continue;
      e = e * m / 255.0;
    }
    const PaintColor& c = colors[i];
    const std::size_t index = row + static_cast<std::size_t>(x) * 4;
    if (plain && e * clamp01(c.a) >= 0.999) {
      store_opaque(&pixels[index], c);
      continue;
    }
    composite(index, c, e);
  }
}

// Hands out rows for direct overwriting, or null when a clip, mask, blend mode or knockout would
// affect the result, or when the rectangle is empty or leaves the canvas. The pointer is to column
// 0 of row rect.y0, not to rect.x0, and holds until the buffer is replaced.
std::uint8_t* Canvas::replaceable_rows(const PixelRect& rect, std::size_t& stride) {
  if (clip || soft_mask || blend_mode != kBlendNormal || (!layers.empty() && layers.back().knockout)) return nullptr;
  if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 > width || rect.y1 > static_cast<std::int64_t>(height) ||
      rect.x0 >= rect.x1 || rect.y0 >= rect.y1) {
    return nullptr;
  }
  prepare(rect.x0, rect.y0, rect.x1, rect.y1);
  stride = static_cast<std::size_t>(width) * 4;
  return &pixels[row_offset(rect.y0)];
}

// Blends one colour into the pixel at byte `index`. e is the coverage with clip and mask included,
// and a is the colour's opacity; they come separately because knockout uses them differently.
// Paint whose product isn't above 0.0005 is dropped, NaN included.
void Canvas::composite(std::size_t index, const PaintColor& color, double e) {
  const double a = clamp01(color.a);
  const double g = e * a;
  if (!(g > 0.0005)) return;
  std::uint8_t* px = &pixels[index];
  const Rgb src{clamp01(color.r), clamp01(color.g), clamp01(color.b)};
  const double d_alpha = px[3] / 255.0;

  if (!layers.empty() && layers.back().knockout) {
    // Knockout: the new paint replaces what earlier paint in this group put
    // here, composited only over the group's backdrop.
    const Layer& layer = layers.back();
    std::array<double, 4> k{0, 0, 0, 0};
    // The parent was settled when this group began, so it holds every row.
    const std::int64_t at = static_cast<std::int64_t>(index) +
                            std::int64_t{band_y0_ - layer.parent_band_y0} * std::int64_t{width} * 4;
    // index counts from this group's band and at from the parent's. At width 10, with the group's
    // band starting at row 100 and the parent's at 0, the difference is 100 * 10 * 4 = 4000 bytes.
    // In an isolated group k stays transparent.
    if (!layer.isolated && at >= 0 && static_cast<std::size_t>(at) + 3 < layer.parent_pixels.size()) {
      for (int i = 0; i < 4; ++i) k[static_cast<std::size_t>(i)] = layer.parent_pixels[static_cast<std::size_t>(at) + i] / 255.0;
    }
    // The blend mode mixes the paint with that backdrop where it shows.
    Rgb mixed = src;
    if (k[3] > 0 && blend_mode != kBlendNormal) {
      const Rgb x = blend_colors(blend_mode, Rgb{k[0], k[1], k[2]}, src);
      for (int i = 0; i < 3; ++i) mixed[i] = (1 - k[3]) * src[i] + k[3] * x[i];
    }
    // o and s are the alpha and colour of the paint laid over the backdrop alone, without the
    // group's earlier paint.
    const double m = k[3] * (1 - a);
    const double o = a + m;
    Rgb s{0, 0, 0};
    if (o > 1e-8) {
      for (int i = 0; i < 3; ++i) s[i] = a / o * mixed[i] + m / o * k[i];
    }
    // Coverage decides how much of the old pixel remains. At e = 1 it is gone; at e = 0.5, with an
    // old alpha of 1 and o = 0.5, the new alpha is 0.5 + 0.25 = 0.75.
    const double n = d_alpha * (1 - e) + e * o;
    if (!(n > 1e-8)) {
      std::memset(px, 0, 4);
      return;
    }
    for (int i = 0; i < 3; ++i) px[i] = to_byte(s[i] * (o * e / n) + px[i] / 255.0 * (d_alpha * (1 - e) / n));
    px[3] = to_byte(n);
    return;
  }

  // The blend mode counts as far as the pixel beneath is there: over a transparent one the paint
  // keeps its colour, over an opaque one it takes the blended colour in full.
  Rgb s = src;
  if (d_alpha > 0 && blend_mode != kBlendNormal) {
    const Rgb d{px[0] / 255.0, px[1] / 255.0, px[2] / 255.0};
    const Rgb x = blend_colors(blend_mode, d, src);
    for (int i = 0; i < 3; ++i) s[i] = (1 - d_alpha) * src[i] + d_alpha * x[i];
  }
  if (g >= 0.999) {
    px[0] = to_byte(s[0]);
    px[1] = to_byte(s[1]);
    px[2] = to_byte(s[2]);
    px[3] = 255;
    return;
  }
  // Colours are weighted by their share of the new alpha. With g = 0.5 over an alpha of 0.5, u =
  // 0.25 and out = 0.75, so the paint makes up two thirds of the colour.
  const double u = (1 - g) * d_alpha;
  const double out = g + u;
  if (!(out > 0)) return;
  for (int i = 0; i < 3; ++i) px[i] = to_byte(g / out * s[i] + u / out * (px[i] / 255.0));
  px[3] = to_byte(out);
}

// Masks of fewer pixels are painted on the calling thread alone.
constexpr std::int64_t kMinParallelPaintPixels = std::int64_t{4} << 20;

// Paints one colour through a mask that may hang over the canvas edges. The overlap is prepared in
// one call before the loops take row pointers, since growing the buffer later would leave those
// pointers, and other threads, with old memory.
void Canvas::paint_mask(const CoverageMask& mask, PaintColor color) {
  if (mask.empty()) return;
  const std::int64_t row_begin = std::max<std::int64_t>(mask.y, 0);
  const std::int64_t row_end = std::min<std::int64_t>(std::int64_t{mask.y} + mask.height, height);
  const std::int64_t col_begin = std::max<std::int64_t>(mask.x, 0);
  const std::int64_t col_end = std::min<std::int64_t>(std::int64_t{mask.x} + mask.width, width);
  if (row_begin >= row_end || col_begin >= col_end) return;
  prepare(col_begin, row_begin, col_end, row_end);

  // Without soft mask, knockout or blend mode (the common case) pixels are
  // composited here from the mask row; the rest go through blend_pixel.
  const bool plain = !soft_mask && (layers.empty() || !layers.back().knockout) && blend_mode == kBlendNormal;
  const auto paint_rows = [&](std::int64_t first, std::int64_t last, NormalPainter painter) {
    for (std::int64_t py = first; py < last; ++py) {
      const std::uint8_t* cov =
          &mask.coverage[static_cast<std::size_t>(py - mask.y) * mask.width + static_cast<std::size_t>(col_begin - mask.x)];
      std::uint8_t* row = &pixels[row_offset(py)];
      for (std::int64_t px = col_begin; px < col_end; ++px, ++cov) {
        const std::uint8_t v = *cov;
        if (v == 0) {
          // Skip uncovered stretches eight bytes at a time.
          std::uint64_t word = 0;
          // Nine and not eight, because the bytes tested are cov[1] to cov[8] and px + 8 has to
          // lie in the row. The skip ends on a zero byte, and the loop's own step moves past it.
          while (px + 9 <= col_end && (std::memcpy(&word, cov + 1, 8), word == 0)) {
            px += 8;
            cov += 8;
          }
          continue;
        }
        if (!plain) {
          blend_pixel(static_cast<std::int32_t>(px), static_cast<std::int32_t>(py), color, v);
          continue;
        }
        std::uint8_t* p = row + static_cast<std::size_t>(px) * 4;
        double e = v / 255.0;
        if (clip) {
          const std::uint8_t c = clip->at(px, py);
          if (c == 0) continue;
          e = e * c / 255.0;
        } else if (v == 255 && painter.opaque()) {
          // A stretch of full coverage in an opaque colour is stored as one block. px and cov move
          // by run - 1 because the loop adds the last step.
          std::int64_t run = 1;
          while (px + run < col_end && cov[run] == 255) ++run;
          painter.store_run(p, run);
          px += run - 1;
          cov += run - 1;
          continue;
        }
        painter.paint(p, e);
      }
    }
  };
  const NormalPainter painter(color);
  const std::int64_t columns = col_end - col_begin;
  // The other cases stay on this thread, as blend_pixel works on state the whole canvas shares.
  if (!plain || (row_end - row_begin) * columns < kMinParallelPaintPixels) {
    paint_rows(row_begin, row_end, painter);
    return;
  }
  // Plain painting reads and writes only its own row (and the clip's),
  // so a large mask is painted a band of rows per thread, each with its
  // own copy of the painter, which gives the same bytes as one pass.
  const auto rows_each = static_cast<std::size_t>(std::max<std::int64_t>(kMinParallelPaintPixels / 4 / columns, 1));
  run_in_parts(static_cast<std::size_t>(row_end - row_begin), rows_each, max_threads_, [&](std::size_t first, std::size_t last) {
    paint_rows(row_begin + static_cast<std::int64_t>(first), row_begin + static_cast<std::int64_t>(last), painter);
  });
}

// The bytes are reserved before the charge is made, so a refusal leaves nothing to give back.
Result<SharedMask> Canvas::share_mask(CoverageMask mask) {
  const std::size_t bytes = mask.coverage.size();
  PV_CHECK(budget_->reserve(bytes, "clip and soft masks"));
  return share_charged(std::move(mask), BudgetCharge(budget_, bytes));
}

// Builds a new mask and doesn't change the present clip, which a saved layer may still hold.
// Without a mask the clip becomes an empty one, which lets nothing through.
void Canvas::intersect_clip(std::optional<CoverageMask> mask) {
  CoverageMask next;
  if (mask && clip) {
    // The overlap can't be larger than the present clip, so a spare buffer of that size will do.
    next = CoverageMask::intersect(*clip, *mask, budget_->take_spare(std::size_t{clip->width} * clip->height));
    budget_->give_back(std::move(mask->coverage));
  } else if (mask) {
    next = std::move(*mask);
  }
  auto shared = share_mask(std::move(next));
  // Over budget: hide everything rather than paint unclipped; the render
  // reports the failure.
  clip = shared ? *shared : std::make_shared<const CoverageMask>();
}

// Saves the painting state and sends what follows to a fresh buffer. A layer is pushed on every
// path, failures included, so that end_group finds one to pop. At kMaxGroupLayers no buffer is
// made and the content goes straight into the current one.
Result<void> Canvas::begin_group(const GroupParams& params) {
  Layer layer;
  layer.saved_clip = clip;
  layer.saved_soft_mask = soft_mask;
  layer.saved_blend_mode = blend_mode;
  if (layers.size() >= kMaxGroupLayers) {
    layer.isolated = true;
    layers.push_back(std::move(layer));
    return {};
  }
  // A knockout group that is not isolated reads its backdrop anywhere.
  if (params.knockout && !params.isolated) settle();
  // The group's buffer is charged whole, though it grows only as far as
  // the group paints.
  auto reserved = budget_->reserve(byte_size(), "transparency groups");
  if (!reserved) {
    // Paint the group's content straight through, as for a group nested
    // too deep, so its end still balances; the render reports the failure.
    layer.isolated = true;
    layers.push_back(std::move(layer));
    return std::unexpected(reserved.error());
  }
  layer.charge = BudgetCharge(budget_, byte_size());
  layer.has_buffer = true;
  // The buffer, its written area, fill and band describe one another and have to move together.
  // The settle above comes first because it works on the current buffer.
  layer.parent_pixels = std::move(pixels);
  layer.parent_written = written_;
  layer.parent_fill = fill_;
  layer.parent_band_y0 = band_y0_;
  layer.parent_band_y1 = band_y1_;
  // The group starts transparent.
  pixels = {};
  band_y0_ = 0;
  band_y1_ = 0;
  written_ = {};
  fill_ = {0, 0, 0, 0};
  layer.opacity = params.opacity;
  layer.group_soft_mask = params.soft_mask;
  layer.knockout = params.knockout;
  layer.isolated = params.isolated;
  layer.group_blend_mode = params.blend_mode;
  layers.push_back(std::move(layer));
  // The group's blend mode and soft mask take effect once, when end_group blends it back, so
  // painting inside starts without them. The clip stays in force.
  blend_mode = kBlendNormal;
  soft_mask = nullptr;
  return {};
}

// Ends the innermost group and does nothing when there is none. The layer is popped before
// blending, so composite follows the parent's knockout setting and not that of the group just
// ended.
void Canvas::end_group() {
  if (layers.empty()) return;
  Layer layer = std::move(layers.back());
  layers.pop_back();
  if (layer.has_buffer) {
    std::vector<std::uint8_t> group = std::move(pixels);
    const PixelRect area = written_;  // outside it the group is transparent
    const std::int32_t group_y0 = band_y0_;
    pixels = std::move(layer.parent_pixels);
    written_ = layer.parent_written;
    fill_ = layer.parent_fill;
    band_y0_ = layer.parent_band_y0;
    band_y1_ = layer.parent_band_y1;
    // The clip has already limited the paint inside the group. Applied again it would thin edges
    // twice, turning a coverage of 0.5 into 0.25.
    clip = nullptr;
    blend_mode = layer.group_blend_mode;
    soft_mask = layer.group_soft_mask;
    const auto w = static_cast<std::size_t>(width);
    for (std::int32_t y = area.y0; y < area.y1; ++y) {
      for (std::int32_t x = area.x0; x < area.x1; ++x) {
        const std::uint8_t* g = &group[(static_cast<std::size_t>(y - group_y0) * w + static_cast<std::size_t>(x)) * 4];
        if (g[3] == 0) continue;
        // Group colours are not multiplied by alpha, so they pass over unchanged and the opacity
        // scales the alpha alone.
        blend_pixel(x, y, {g[0] / 255.0, g[1] / 255.0, g[2] / 255.0, g[3] / 255.0 * layer.opacity}, 255);
      }
    }
    budget_->give_back(std::move(group));
  }
  // This is done for layers without a buffer too, since their content may have changed the clip,
  // mask or blend mode.
  clip = layer.saved_clip;
  soft_mask = layer.saved_soft_mask;
  blend_mode = layer.saved_blend_mode;
}

// Makes a mask from a painted group, using its alpha or, with `luminosity`, its brightness over
// the backdrop. The mask keeps the group's pixel coordinates.
Result<SharedMask> Canvas::soft_mask_from(const Canvas& group, bool luminosity, double backdrop_luminosity,
                                          const std::function<double(double)>& transfer) {
  // A mask byte depends on the pixel's four bytes alone, and a transfer
  // function may be a PostScript calculator run per call; page-sized masks
  // repeat few pixel values, so each value is worked out once.
  constexpr std::size_t kMemoSlots = 4096;
  std::vector<std::uint64_t> memo(kMemoSlots, 0);  // bit 40 set: slot used; bits 32-39: the mask byte
  const auto mask_byte = [&](const std::uint8_t* p) {
    std::uint32_t key = 0;
    std::memcpy(&key, p, 4);
    // The product's top 12 bits choose one of 4096 slots, and values sharing a slot replace each
    // other. Bit 40 is needed because key 0, a transparent black pixel, would otherwise match an
    // unused slot.
    std::uint64_t& slot = memo[(key * 2654435761u) >> 20];
    if ((slot >> 40) != 0 && static_cast<std::uint32_t>(slot) == key) return static_cast<std::uint8_t>(slot >> 32);
    const double a = p[3] / 255.0;
    double l = a;
    // White at alpha 0.5 over a backdrop of 0.2 gives 0.5 * 0.2 + 0.5 * 1 = 0.6.
    if (luminosity) l = (1 - a) * backdrop_luminosity + a * (0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2]) / 255.0;
    if (transfer) l = transfer(l);
    const auto v = static_cast<std::uint8_t>(255 * clamp01(l) + 0.5);
    slot = (std::uint64_t{1} << 40) | (std::uint64_t{v} << 32) | key;
    return v;
  };
  // Pixels the group never painted all hold its background.
  const PixelRect area = group.written_;
  const PixelRect full = group.full_rect();
  const bool partial = area.x0 != full.x0 || area.y0 != full.y0 || area.x1 != full.x1 || area.y1 != full.y1;
  // The background goes through the transfer function as well. One that lifts 0 makes unpainted
  // pixels count, and then the mask has to cover the full canvas.
  const std::uint8_t outside = partial ? mask_byte(group.fill_.data()) : 0;
  // Where the background masks everything out, the mask covers only the
  // painted rectangle (it reads 0 beyond): a group that paints a corner of
  // the page does not cost a page of mask.
  const PixelRect rect = outside == 0 ? area : full;
  const auto w = static_cast<std::size_t>(std::max(rect.x1 - rect.x0, 0));
  const auto h = static_cast<std::size_t>(std::max(rect.y1 - rect.y0, 0));
  const std::size_t count = w * h;
  PV_CHECK(budget_->reserve(count, "soft masks"));
  BudgetCharge charge(budget_, count);
  CoverageMask mask;
  mask.x = rect.x0;
  mask.y = rect.y0;
  mask.width = static_cast<std::uint32_t>(w);
  mask.height = static_cast<std::uint32_t>(h);
  mask.coverage = budget_->take_spare(count);
  mask.coverage.resize(count);
  // Mask columns to either side of the painted area; both are 0 when the mask is just that area.
  const auto left = static_cast<std::size_t>(std::max(area.x0 - rect.x0, 0));
  const auto right = static_cast<std::size_t>(std::max(rect.x1 - area.x1, 0));
  for (std::int32_t y = rect.y0; y < rect.y1; ++y) {
    std::uint8_t* out = mask.coverage.data() + static_cast<std::size_t>(y - rect.y0) * w;
    // Such rows are filled without reading the group, whose band need not hold them.
    if (y < area.y0 || y >= area.y1) {
      std::memset(out, outside, w);
      continue;
    }
    std::memset(out, outside, left);
    const std::uint8_t* in = &group.pixels[group.row_offset(y) + static_cast<std::size_t>(area.x0) * 4];
    for (std::int32_t x = area.x0; x < area.x1; ++x, in += 4) out[left + static_cast<std::size_t>(x - area.x0)] = mask_byte(in);
    std::memset(out + w - right, outside, right);
  }
  return share_charged(std::move(mask), std::move(charge));
}

// Modes 4 to 7 also add the glyph to the text clip, keeping the larger byte so that overlapping
// glyphs unite. Mode 7 stops there and paints nothing.
void Canvas::glyph_pixel(std::int32_t x, std::int32_t y, std::uint8_t v, const PaintColor& color,
                         std::uint8_t render_mode) {
  const bool clips = render_mode >= 4 && render_mode <= 7;
  if (clips && text_clip) {
    const std::int64_t cx = std::int64_t{x} - text_clip->x;
    const std::int64_t cy = std::int64_t{y} - text_clip->y;
    if (cx >= 0 && cy >= 0 && cx < text_clip->width && cy < text_clip->height) {
      std::uint8_t& b = text_clip->coverage[static_cast<std::size_t>(cy) * text_clip->width + static_cast<std::size_t>(cx)];
      b = std::max(b, v);
    }
  }
  if (render_mode == 7) return;
  PaintColor c = color;
  c.a = clamp01(color.a) * v / 255.0;
  blend_pixel(x, y, c, 255);
}

// Draws an upright bitmap at whole pixels, stretched sideways alone. Rows run downwards while ymin
// is measured up from the baseline, so a baseline of 100, ymin -2 and height 12 put the top row at
// 100 + 2 - 12 = 90.
void Canvas::draw_glyph_mask(const GlyphCoverage& glyph, double pen_x, double baseline_y, double stretch,
                             PaintColor color, std::uint8_t render_mode) {
  if (glyph.width == 0 || glyph.height == 0 || glyph.coverage == nullptr) return;
  const std::int64_t columns = std::max<std::int64_t>(1, saturate_i32(std::ceil(glyph.width * stretch)));
  const std::int64_t x0 = saturate_i32(glyph.xmin + pen_x);
  const std::int64_t y0 = saturate_i32(std::round(baseline_y - glyph.ymin - glyph.height));
  // Only columns and rows that land on the canvas are visited, however
  // large the stretch.
  const std::int64_t i_begin = std::max<std::int64_t>(0, -x0);
  const std::int64_t i_end = std::min<std::int64_t>(columns, std::int64_t{width} - x0);
  const std::int64_t r_begin = std::max<std::int64_t>(0, -y0);
  const std::int64_t r_end = std::min<std::int64_t>(glyph.height, std::int64_t{height} - y0);
  const auto& gamma = coverage_gamma();
  for (std::int64_t r = r_begin; r < r_end; ++r) {
    for (std::int64_t i = i_begin; i < i_end; ++i) {
      // Looks up the bitmap column for a device column: four columns at stretch 1.5 become six,
      // read from 0, 0, 1, 2, 2, 3.
      const std::int64_t src = saturate_i32(std::floor(static_cast<double>(i) / stretch));
      if (src < 0 || src >= glyph.width) continue;
      const std::uint8_t v = gamma[glyph.coverage[static_cast<std::size_t>(r) * glyph.width + static_cast<std::size_t>(src)]];
      if (v == 0) continue;
      glyph_pixel(static_cast<std::int32_t>(x0 + i), static_cast<std::int32_t>(y0 + r), v, color, render_mode);
    }
  }
}

// Draws a bitmap under a free matrix by visiting device pixels and looking up the glyph position
// behind them. Going the other way would leave gaps in enlarged glyphs.
void Canvas::draw_glyph_mask_transformed(const GlyphCoverage& glyph, const std::array<double, 4>& m, double size,
                                         double ox, double oy, PaintColor color, std::uint8_t render_mode) {
  if (!(size > 1e-9) || glyph.coverage == nullptr || glyph.width == 0 || glyph.height == 0) return;
  // The glyph's box is in bitmap pixels, so the scale of `size` is taken out of m. A determinant
  // near 0 or NaN has no usable inverse, and nothing is drawn.
  const double a = m[0] / size, b = m[1] / size, c = m[2] / size, d = m[3] / size;
  const double det = a * d - b * c;
  if (!(std::fabs(det) >= 1e-12)) return;
  const double gx0 = glyph.xmin, gx1 = glyph.xmin + static_cast<double>(glyph.width);
  const double gy0 = glyph.ymin, gy1 = glyph.ymin + static_cast<double>(glyph.height);
  double left = HUGE_VAL, right = -HUGE_VAL, top = HUGE_VAL, bottom = -HUGE_VAL;
  for (const auto& [gx, gy] : {std::pair{gx0, gy0}, {gx1, gy0}, {gx0, gy1}, {gx1, gy1}}) {
    const double dx = ox + a * gx + c * gy;
    const double dy = oy - (b * gx + d * gy);
    left = std::fmin(left, dx);
    right = std::fmax(right, dx);
    top = std::fmin(top, dy);
    bottom = std::fmax(bottom, dy);
  }
  // Cutting the loops to this rectangle keeps a huge matrix from costing more than the area it can
  // show in.
  const PixelRect bounds = clip_rect();
  const std::int64_t i0 = std::max<std::int64_t>(saturate_i32(std::floor(left)), bounds.x0);
  const std::int64_t i1 = std::min<std::int64_t>(saturate_i32(std::ceil(right)), std::int64_t{bounds.x1} - 1);
  const std::int64_t j0 = std::max<std::int64_t>(saturate_i32(std::floor(top)), bounds.y0);
  const std::int64_t j1 = std::min<std::int64_t>(saturate_i32(std::ceil(bottom)), std::int64_t{bounds.y1} - 1);
  const auto sample = [&](std::int64_t col, std::int64_t row) -> double {
    if (col < 0 || row < 0 || col >= glyph.width || row >= glyph.height) return 0;
    return glyph.coverage[static_cast<std::size_t>(row) * glyph.width + static_cast<std::size_t>(col)];
  };
  const auto& gamma = coverage_gamma();
  for (std::int64_t j = j0; j <= j1; ++j) {
    for (std::int64_t i = i0; i <= i1; ++i) {
      // The pixel's centre, relative to the origin and with y turned upwards, goes through the
      // inverse matrix.
      const double px = i + 0.5 - ox;
      const double py = oy - (j + 0.5);
      const double gx = (d * px - c * py) / det;
      const double gy = (a * py - b * px) / det;
      // One pixel around the bitmap is let through so that interpolation can fade its edges. The
      // negated form also skips NaN before the casts below.
      if (!(gx >= gx0 - 1 && gx <= gx1 + 1 && gy >= gy0 - 1 && gy <= gy1 + 1)) continue;
      // The half pixel makes whole numbers fall on pixel centres: gx = xmin + 0.5 gives u = 0,
      // which is column 0 alone. v counts down from the top row, while gy counts up.
      const double u = gx - glyph.xmin - 0.5;
      const double v = gy1 - gy - 0.5;
      const double fu = std::floor(u), fv = std::floor(v);
      const auto cu = static_cast<std::int64_t>(fu), cv = static_cast<std::int64_t>(fv);
      const double tu = u - fu, tv = v - fv;
      const double value = (sample(cu, cv) * (1 - tu) + sample(cu + 1, cv) * tu) * (1 - tv) +
                           (sample(cu, cv + 1) * (1 - tu) + sample(cu + 1, cv + 1) * tu) * tv;
      if (value <= 0.5) continue;
      const std::uint8_t cov = gamma[static_cast<std::size_t>(std::min(255.0, std::round(value)))];
      if (cov == 0) continue;
      glyph_pixel(static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), cov, color, render_mode);
    }
  }
}

}  // namespace parvela::engine
