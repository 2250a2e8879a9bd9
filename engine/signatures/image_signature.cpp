/*
 * Reduces an RGBA picture to an embeddable size and packs it as an 8-bit RGB source image. One
 * whole-number factor is worked out from both sides, so the proportions stay nearly the same, and
 * the pixels are averaged in blocks of that factor. The alpha plane is examined only after the
 * reduction.
 */
#include "engine/signatures/image_signature.h"

#include <algorithm>

namespace parvela::engine::signatures {

RgbaPlanes shrink_rgba_image(const RgbaPlanes& image, std::uint32_t factor) {
  if (factor <= 1) return image;
  RgbaPlanes out;
  // Rounded up so that the leftover pixels get a block of their own: 2500 columns by 3 give 834,
  // and the last block covers only column 2499.
  out.width = (image.width + factor - 1) / factor;
  out.height = (image.height + factor - 1) / factor;
  const std::size_t pixels = static_cast<std::size_t>(out.width) * out.height;
  out.rgb.resize(pixels * 3);
  out.alpha.resize(pixels);
  for (std::uint32_t oy = 0; oy < out.height; ++oy) {
    const std::uint32_t y0 = oy * factor;
    const std::uint32_t y1 = std::min(image.height, y0 + factor);
    for (std::uint32_t ox = 0; ox < out.width; ++ox) {
      const std::uint32_t x0 = ox * factor;
      const std::uint32_t x1 = std::min(image.width, x0 + factor);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * image.width + x;
          sum[0] += image.rgb[i * 3];
          sum[1] += image.rgb[i * 3 + 1];
          sum[2] += image.rgb[i * 3 + 2];
          sum[3] += image.alpha[i];
        }
      }
      // Never zero: each block starts inside the image, because the output size is the rounded-up
      // quotient.
      const std::uint64_t count = static_cast<std::uint64_t>(y1 - y0) * (x1 - x0);
      const std::size_t o = static_cast<std::size_t>(oy) * out.width + ox;
      // Rounded to the nearest value, so a block of one colour keeps it.
      for (int c = 0; c < 3; ++c) out.rgb[o * 3 + c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
      out.alpha[o] = static_cast<std::uint8_t>((sum[3] + count / 2) / count);
    }
  }
  return out;
}

std::uint32_t signature_shrink_factor(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t larger = std::max(width, height);
  if (width == 0 || height == 0 || larger <= kMaxSignatureImageSide) return 1;
  // A side of 2500 gives (2500 + 1199) / 1200 = 3, and so 834 pixels.
  const std::uint32_t f = (larger + kMaxSignatureImageSide - 1) / kMaxSignatureImageSide;
  return std::max<std::uint32_t>(f, 2);
}

SourceImage signature_source_image(RgbaPlanes image) {
  const std::uint32_t factor = signature_shrink_factor(image.width, image.height);
  if (factor > 1) image = shrink_rgba_image(image, factor);
  SourceImage out;
  out.kind = SourceImageKind::Rgb;
  out.bits = 8;
  out.width = image.width;
  out.height = image.height;
  // Tested on averaged values: a 2 x 2 block with alphas 255, 255, 255 and 254 rounds to 255 and
  // counts as opaque.
  const bool translucent = std::any_of(image.alpha.begin(), image.alpha.end(), [](std::uint8_t a) { return a < 255; });
  out.data.assign(image.rgb.begin(), image.rgb.end());
  if (translucent) out.alpha = Bytes(image.alpha.begin(), image.alpha.end());
  return out;
}

}  // namespace parvela::engine::signatures
