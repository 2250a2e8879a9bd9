// Pictures of handwritten signatures as image XObjects: the RGB and alpha
// planes the window sends, reduced to a size that keeps the file small.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/render/images.h"
#include "engine/syntax/error.h"

namespace parvela::engine::signatures {

// The larger side of an embedded signature picture, in pixels: a signature
// is a few centimetres on paper, and more pixels only make the file bigger.
inline constexpr std::uint32_t kMaxSignatureImageSide = 1200;

// An RGBA picture with separate planes: 3 bytes a pixel and 1 byte a pixel,
// rows from the top.
struct RgbaPlanes {
  std::vector<std::uint8_t> rgb;
  std::vector<std::uint8_t> alpha;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Averages every factor x factor block (the blocks of the last row and
// column may be smaller) into one pixel: ceil(width / factor) by
// ceil(height / factor) pixels. The planes must match the size.
RgbaPlanes shrink_rgba_image(const RgbaPlanes& image, std::uint32_t factor);

// The whole-number factor a picture is divided by: 1 while its larger side
// is at most kMaxSignatureImageSide, else max(ceil(side / limit), 2).
std::uint32_t signature_shrink_factor(std::uint32_t width, std::uint32_t height);

// The 8-bit RGB image to embed: reduced when too large, with the alpha
// plane as its soft mask only when some pixel is not fully opaque.
SourceImage signature_source_image(RgbaPlanes image);

}  // namespace parvela::engine::signatures
