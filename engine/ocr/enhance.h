// Cleaning a page image before recognition: background whitening, contrast
// stretching, speck removal, margin cropping and straightening, each with
// its own switch.
#pragma once

#include <cstdint>

#include "engine/ocr/ocr.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine::ocr {

// An 8-bit RGBA image, rows from the top.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;
};

// `image` is a PNG, or a JPEG when it starts with FF D8. With every switch
// off the bytes come back unchanged; otherwise the enabled steps run in a
// fixed order and the result is an RGBA PNG.
Result<Bytes> enhance_image(ByteSpan image, const OcrEnhanceOptions& options);

// The steps on decoded pixels, in the order enhance_image runs them.
void whiten_background(RgbaImage& image);
void stretch_contrast(RgbaImage& image);
void denoise(RgbaImage& image);
void crop_margins(RgbaImage& image);
void deskew(RgbaImage& image);

}  // namespace parvela::engine::ocr
