#include "engine/ocr/enhance.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "engine/content/image_decode.h"
#include "engine/render/images.h"
#include "engine/render/png.h"

namespace parvela::engine::ocr {

namespace {

// Pixels we clean at most: the renderer's own page limit, so any page it
// draws can be cleaned, while a hostile image cannot claim gigabytes.
constexpr std::uint64_t kMaxEnhancePixels = 150'000'000;
// A channel within this distance of the background's becomes white.
constexpr int kBackgroundTolerance = 28;
// Luminance (0..255000) below which a pixel is dark, and up to which it is
// ink for cropping.
constexpr int kDarkLuminance = 180'000;
constexpr int kInkLuminance = 239'999;
// Border kept around the ink when cropping, and the smallest crop made.
constexpr std::int64_t kCropBorder = 8;
// Angles tried when straightening, in degrees, and the least one acted on.
constexpr double kMaxSkewDegrees = 3.0;
constexpr double kSkewStepDegrees = 0.5;
constexpr double kMinSkewDegrees = 0.25;

int luminance(const std::uint8_t* p) { return 299 * p[0] + 587 * p[1] + 114 * p[2]; }

// Halves away from zero, as std::round does.
std::int64_t nearest(double v) { return static_cast<std::int64_t>(std::llround(v)); }

// One sample of a decoded PNG row at any bit depth, scaled to 0..255.
std::uint8_t sample_at(const Bytes& data, std::size_t row_start, std::size_t index, unsigned bits) {
  switch (bits) {
    case 8: return data[row_start + index];
    case 16: return data[row_start + 2 * index];
    default: {
      const std::size_t bit = index * bits;
      const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
      const unsigned max = (1u << bits) - 1;
      const unsigned v = (data[row_start + bit / 8] >> shift) & max;
      return static_cast<std::uint8_t>(v * 255 / max);
    }
  }
}

PdfError too_many_pixels(std::uint64_t width, std::uint64_t height) {
  return PdfError::limit_exceeded(
      fmt::format("Image of {}x{} px exceeds the {} pixel limit for enhancement", width, height, kMaxEnhancePixels));
}

Result<RgbaImage> blank_canvas(std::uint64_t width, std::uint64_t height) {
  if (width * height > kMaxEnhancePixels) return std::unexpected(too_many_pixels(width, height));
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.pixels.assign(width * height * 4, 255);
  return out;
}

Result<RgbaImage> from_png(ByteSpan bytes) {
  const auto decoded = read_png(Bytes(bytes.begin(), bytes.end()));
  // The reader's own words ("Not a valid PNG file"): these bytes were never
  // meant to be a PDF, so its parse-error wording would mislead.
  if (!decoded) {
    if (decoded.error().kind == PdfErrorKind::Parse) return std::unexpected(PdfError::malformed(decoded.error().message));
    return std::unexpected(decoded.error());
  }
  const SourceImage& png = *decoded;
  PV_TRY(out, blank_canvas(png.width, png.height));
  const unsigned channels = png.kind == SourceImageKind::Gray ? 1 : 3;
  const unsigned bits = png.bits;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    return std::unexpected(PdfError::unsupported("Unsupported PNG bit depth"));
  }
  const std::size_t row_bytes = (static_cast<std::size_t>(png.width) * channels * bits + 7) / 8;
  const std::size_t alpha_row = (static_cast<std::size_t>(png.width) * bits + 7) / 8;
  if (png.data.size() < row_bytes * png.height) return std::unexpected(PdfError::malformed("Truncated PNG samples"));
  const bool alpha = png.alpha && png.alpha->size() >= alpha_row * png.height;
  for (std::uint32_t y = 0; y < png.height; ++y) {
    for (std::uint32_t x = 0; x < png.width; ++x) {
      std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(y) * png.width + x) * 4];
      for (unsigned c = 0; c < 3; ++c) {
        p[c] = sample_at(png.data, y * row_bytes, static_cast<std::size_t>(x) * channels + (channels == 3 ? c : 0), bits);
      }
      p[3] = alpha ? sample_at(*png.alpha, y * alpha_row, x, bits) : 255;
    }
  }
  return out;
}

Result<RgbaImage> from_jpeg(ByteSpan bytes) {
  auto jpeg = decode_dct(bytes);
  if (!jpeg) return std::unexpected(PdfError::malformed("Not a valid JPEG file"));
  PV_TRY(out, blank_canvas(jpeg->width, jpeg->height));
  const unsigned n = jpeg->components;
  if (n != 1 && n != 3 && n != 4) return std::unexpected(PdfError::unsupported("Unsupported JPEG color components"));
  const std::size_t pixels = static_cast<std::size_t>(jpeg->width) * jpeg->height;
  if (jpeg->samples.size() < pixels * n) return std::unexpected(PdfError::malformed("Truncated JPEG samples"));
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* s = &jpeg->samples[i * n];
    std::uint8_t* p = &out.pixels[i * 4];
    if (n == 1) {
      p[0] = p[1] = p[2] = s[0];
    } else if (n == 3) {
      p[0] = s[0];
      p[1] = s[1];
      p[2] = s[2];
    } else {
      // CMYK, naively: enough for recognising dark text on light paper.
      auto ink = [&](int k) { return jpeg->adobe_inverted ? 255 - s[k] : s[k]; };
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::max(0, 255 - ink(c) - ink(3)));
    }
  }
  return out;
}

}  // namespace

void whiten_background(RgbaImage& image) {
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  if (w == 0 || h == 0) return;
  const std::array<std::size_t, 4> corners = {0, w - 1u, static_cast<std::size_t>(h - 1) * w,
                                              static_cast<std::size_t>(h - 1) * w + (w - 1)};
  std::array<int, 3> background{};
  for (int c = 0; c < 3; ++c) {
    int sum = 0;
    for (std::size_t corner : corners) sum += image.pixels[corner * 4 + c];
    background[c] = sum / 4;
  }
  // A scan with black borders has dark corners; taking them for paper
  // would whiten the text itself.
  const std::uint8_t bg[3] = {static_cast<std::uint8_t>(background[0]), static_cast<std::uint8_t>(background[1]),
                              static_cast<std::uint8_t>(background[2])};
  if (luminance(bg) < kDarkLuminance) return;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    std::uint8_t* p = &image.pixels[i];
    bool near = true;
    for (int c = 0; c < 3; ++c) near = near && std::abs(p[c] - background[c]) <= kBackgroundTolerance;
    if (near) p[0] = p[1] = p[2] = 255;
  }
}

void stretch_contrast(RgbaImage& image) {
  if (image.pixels.empty()) return;
  int lo = 255;
  int hi = 0;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const int y = luminance(&image.pixels[i]) / 1000;
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
  if (lo >= hi) return;
  std::array<std::uint8_t, 256> map{};
  for (int v = 0; v < 256; ++v) {
    const std::int64_t s = nearest(static_cast<double>(v - lo) / (hi - lo) * 255.0);
    map[v] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(s, 0, 255));
  }
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    for (int c = 0; c < 3; ++c) image.pixels[i + c] = map[image.pixels[i + c]];
  }
}

void denoise(RgbaImage& image) {
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  if (w < 3 || h < 3) return;
  std::vector<std::uint8_t> dark(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < dark.size(); ++i) dark[i] = luminance(&image.pixels[i * 4]) < kDarkLuminance;
  for (std::uint32_t y = 1; y + 1 < h; ++y) {
    for (std::uint32_t x = 1; x + 1 < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (!dark[i]) continue;
      int neighbours = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          neighbours += dark[(static_cast<std::size_t>(y + dy)) * w + (x + dx)];
        }
      }
      if (neighbours < 2) image.pixels[i * 4] = image.pixels[i * 4 + 1] = image.pixels[i * 4 + 2] = 255;
    }
  }
}

namespace {

// Fills the 4-connected patch of `dark` pixels around `start`, which must be
// dark and not yet seen: marks them seen and lists them in `members`.
// `stack` is scratch space kept between calls.
template <class Dark>
void fill_patch(std::size_t w, std::size_t h, std::size_t start, const Dark& dark, std::vector<std::uint8_t>& seen,
                std::vector<std::size_t>& stack, std::vector<std::size_t>& members) {
  seen[start] = 1;
  stack.assign(1, start);
  members.clear();
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    members.push_back(i);
    const std::size_t x = i % w;
    const std::size_t y = i / w;
    const auto visit = [&](std::size_t n) {
      if (!seen[n] && dark(n)) {
        seen[n] = 1;
        stack.push_back(n);
      }
    };
    if (x > 0) visit(i - 1);
    if (x + 1 < w) visit(i + 1);
    if (y > 0) visit(i - w);
    if (y + 1 < h) visit(i + w);
  }
}

// The dark regions that reach the image's edge and are large enough to be
// a scanner's border (or the dark bed around the paper) rather than a
// letter cut by the edge: at least twice the image's longer side in
// pixels. One byte per pixel, 1 for border.
std::vector<std::uint8_t> dark_border_mask(const RgbaImage& image) {
  const std::size_t w = image.width;
  const std::size_t h = image.height;
  std::vector<std::uint8_t> mask(w * h, 0);
  std::vector<std::uint8_t> seen(w * h, 0);
  const auto dark = [&](std::size_t i) { return luminance(&image.pixels[i * 4]) < kDarkLuminance; };
  const std::size_t least = 2 * std::max(w, h);
  std::vector<std::size_t> stack;
  std::vector<std::size_t> members;
  const auto flood = [&](std::size_t start) {
    if (seen[start] || !dark(start)) return;
    fill_patch(w, h, start, dark, seen, stack, members);
    if (members.size() >= least)
      for (std::size_t i : members) mask[i] = 1;
  };
  for (std::size_t x = 0; x < w; ++x) {
    flood(x);
    flood((h - 1) * w + x);
  }
  for (std::size_t y = 0; y < h; ++y) {
    flood(y * w);
    flood(y * w + w - 1);
  }
  return mask;
}

// Cuts a dark scanning border away: rows and columns that are mostly
// border go, and what is left of it inside (the corners of paper scanned
// at a slant) turns white.
void remove_dark_border(RgbaImage& image) {
  const std::int64_t w = image.width;
  const std::int64_t h = image.height;
  const std::vector<std::uint8_t> mask = dark_border_mask(image);
  if (std::find(mask.begin(), mask.end(), 1) == mask.end()) return;
  const auto row_border = [&](std::int64_t y, std::int64_t x0, std::int64_t x1) {
    std::int64_t n = 0;
    for (std::int64_t x = x0; x < x1; ++x) n += mask[static_cast<std::size_t>(y * w + x)];
    return 2 * n > x1 - x0;
  };
  const auto column_border = [&](std::int64_t x, std::int64_t y0, std::int64_t y1) {
    std::int64_t n = 0;
    for (std::int64_t y = y0; y < y1; ++y) n += mask[static_cast<std::size_t>(y * w + x)];
    return 2 * n > y1 - y0;
  };
  std::int64_t top = 0, bottom = h, left = 0, right = w;
  while (top < bottom && row_border(top, 0, w)) ++top;
  while (bottom > top && row_border(bottom - 1, 0, w)) --bottom;
  while (left < right && column_border(left, top, bottom)) ++left;
  while (right > left && column_border(right - 1, top, bottom)) --right;
  if (right - left < kCropBorder || bottom - top < kCropBorder) return;
  const std::int64_t nw = right - left;
  const std::int64_t nh = bottom - top;
  Bytes out(static_cast<std::size_t>(nw * nh * 4));
  for (std::int64_t y = 0; y < nh; ++y) {
    for (std::int64_t x = 0; x < nw; ++x) {
      const std::size_t from = static_cast<std::size_t>((top + y) * w + left + x);
      std::uint8_t* p = &out[static_cast<std::size_t>(y * nw + x) * 4];
      std::copy_n(&image.pixels[from * 4], 4, p);
      if (mask[from]) p[0] = p[1] = p[2] = 255;
    }
  }
  image.pixels = std::move(out);
  image.width = static_cast<std::uint32_t>(nw);
  image.height = static_cast<std::uint32_t>(nh);
}

}  // namespace

void crop_margins(RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return;
  remove_dark_border(image);
  const std::int64_t w = image.width;
  const std::int64_t h = image.height;
  std::int64_t top = h, bottom = -1, left = w, right = -1;
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      if (luminance(&image.pixels[static_cast<std::size_t>(y * w + x) * 4]) > kInkLuminance) continue;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  if (bottom < 0) return;
  top = std::max<std::int64_t>(top - kCropBorder, 0);
  bottom = std::min(bottom + kCropBorder, h - 1);
  left = std::max<std::int64_t>(left - kCropBorder, 0);
  right = std::min(right + kCropBorder, w - 1);
  const std::int64_t nw = right - left + 1;
  const std::int64_t nh = bottom - top + 1;
  if (!(nh < h && nw < w && nw >= kCropBorder && nh >= kCropBorder)) return;
  Bytes out(static_cast<std::size_t>(nw * nh * 4));
  for (std::int64_t y = 0; y < nh; ++y) {
    const auto from = image.pixels.begin() + static_cast<std::ptrdiff_t>(((top + y) * w + left) * 4);
    std::copy(from, from + nw * 4, out.begin() + static_cast<std::ptrdiff_t>(y * nw * 4));
  }
  image.pixels = std::move(out);
  image.width = static_cast<std::uint32_t>(nw);
  image.height = static_cast<std::uint32_t>(nh);
}

namespace {

// The dark pixels of the marks that are the size of letters: connected
// dark patches smaller than a quarter of the width and a tenth of the
// height that do not touch the image's edge. Borders, page edges, rules
// and pictures would otherwise decide the angle instead of the text lines.
std::vector<std::pair<std::uint32_t, std::uint32_t>> text_pixels(const RgbaImage& image) {
  const std::size_t w = image.width;
  const std::size_t h = image.height;
  std::vector<std::uint8_t> seen(w * h, 0);
  for (std::size_t i = 0; i < seen.size(); ++i) seen[i] = luminance(&image.pixels[i * 4]) < kDarkLuminance ? 0 : 1;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  std::vector<std::size_t> stack;
  std::vector<std::size_t> members;
  for (std::size_t start = 0; start < seen.size(); ++start) {
    if (seen[start]) continue;
    // Light pixels are marked seen above, so every unseen one is dark.
    fill_patch(w, h, start, [](std::size_t) { return true; }, seen, stack, members);
    std::size_t x0 = w, x1 = 0, y0 = h, y1 = 0;
    for (std::size_t i : members) {
      x0 = std::min(x0, i % w), x1 = std::max(x1, i % w), y0 = std::min(y0, i / w), y1 = std::max(y1, i / w);
    }
    const bool at_edge = x0 == 0 || y0 == 0 || x1 + 1 == w || y1 + 1 == h;
    const bool letter_sized = 4 * (x1 - x0 + 1) < w && 10 * (y1 - y0 + 1) < h;
    if (at_edge || !letter_sized || members.size() < 2) continue;
    for (std::size_t i : members) out.emplace_back(static_cast<std::uint32_t>(i % w), static_cast<std::uint32_t>(i / w));
  }
  return out;
}

double skew_score(const RgbaImage& image, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ink,
                  double theta) {
  const std::int64_t w = image.width;
  const std::int64_t h = image.height;
  std::vector<double> bins(static_cast<std::size_t>(h), 0.0);
  const double s = std::sin(theta);
  const double c = std::cos(theta);
  for (const auto& [x, y] : ink) {
    const std::int64_t b = nearest((x - w / 2.0) * s + (y - h / 2.0) * c + h / 2.0);
    bins[static_cast<std::size_t>(std::clamp<std::int64_t>(b, 0, h - 1))] += 1;
  }
  const double mean = static_cast<double>(ink.size()) / static_cast<double>(h);
  double score = 0;
  for (double v : bins) score += (v - mean) * (v - mean);
  return score;
}

void rotate_image(RgbaImage& image, double theta) {
  const double w = image.width;
  const double h = image.height;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
  for (double x : {-w / 2, w / 2}) {
    for (double y : {-h / 2, h / 2}) {
      const double xr = x * c + y * s;
      const double yr = -x * s + y * c;
      min_x = std::min(min_x, xr);
      max_x = std::max(max_x, xr);
      min_y = std::min(min_y, yr);
      max_y = std::max(max_y, yr);
    }
  }
  const auto nw = static_cast<std::uint64_t>(std::ceil(max_x - min_x));
  const auto nh = static_cast<std::uint64_t>(std::ceil(max_y - min_y));
  auto canvas = blank_canvas(nw, nh);
  if (!canvas) return;
  RgbaImage out = std::move(*canvas);
  for (std::uint64_t v = 0; v < nh; ++v) {
    for (std::uint64_t u = 0; u < nw; ++u) {
      const double xu = static_cast<double>(u) + min_x;
      const double yv = static_cast<double>(v) + min_y;
      const std::int64_t sx = nearest(xu * c + yv * s + w / 2);
      const std::int64_t sy = nearest(yv * c - xu * s + h / 2);
      if (sx < 0 || sy < 0 || sx >= static_cast<std::int64_t>(image.width) ||
          sy >= static_cast<std::int64_t>(image.height)) {
        continue;
      }
      const std::size_t from = (static_cast<std::size_t>(sy) * image.width + static_cast<std::size_t>(sx)) * 4;
      std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(from), 4,
                  out.pixels.begin() + static_cast<std::ptrdiff_t>((v * nw + u) * 4));
    }
  }
  image = std::move(out);
}

}  // namespace

void deskew(RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return;
  const auto dark = text_pixels(image);
  if (dark.empty()) return;
  double best = 0;
  double best_score = 0;
  const int steps = static_cast<int>(std::lround(2 * kMaxSkewDegrees / kSkewStepDegrees));
  for (int i = 0; i <= steps; ++i) {
    const double angle = -kMaxSkewDegrees + i * kSkewStepDegrees;
    const double score = skew_score(image, dark, angle * std::numbers::pi / 180);
    if (score > best_score) {
      best_score = score;
      best = angle;
    }
  }
  if (std::abs(best) < kMinSkewDegrees) return;
  rotate_image(image, best * std::numbers::pi / 180);
}

Result<RgbaImage> decode_rgba(ByteSpan image) {
  const bool jpeg = image.size() >= 2 && image[0] == 0xFF && image[1] == 0xD8;
  return jpeg ? from_jpeg(image) : from_png(image);
}

Result<void> enhance_pixels(RgbaImage& image, const OcrEnhanceOptions& options) {
  const std::uint64_t area = std::uint64_t{image.width} * image.height;
  if (area > kMaxEnhancePixels) return std::unexpected(too_many_pixels(image.width, image.height));
  // As a PNG of these pixels would show them: rows the buffer lacks are
  // transparent black, bytes beyond the last row are not part of the image.
  image.pixels.resize(static_cast<std::size_t>(area) * 4, 0);
  if (options.whiten_background) whiten_background(image);
  if (options.stretch_contrast) stretch_contrast(image);
  if (options.denoise) denoise(image);
  if (options.crop_margins) crop_margins(image);
  if (options.deskew) deskew(image);
  return {};
}

Result<Bytes> enhance_image(ByteSpan image, const OcrEnhanceOptions& options) {
  if (!options.any()) return Bytes(image.begin(), image.end());
  PV_TRY(pixels, decode_rgba(image));
  PV_CHECK(enhance_pixels(pixels, options));
  return encode_png_rgba(pixels.width, pixels.height, pixels.pixels);
}

}  // namespace parvela::engine::ocr
