// Cleaning a page image before recognition: background whitening, contrast
// stretching, speck removal, margin cropping and straightening, each with
// its own switch.
#pragma once

#include <cstdint>

#include "engine/ocr/ocr.h"
#include "engine/render/renderer.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine::ocr {

// An 8-bit RGBA image, rows from the top: the renderer's page pixels, so a
// rendered page is cleaned where it lies.
using RgbaImage = RenderedPage;

// `image` is a PNG, or a JPEG when it starts with FF D8, as RGBA pixels.
Result<RgbaImage> decode_rgba(ByteSpan image);

// The enabled steps on the pixels, in place, in a fixed order. Fails only
// for an image above the pixel limit of cleaning; a buffer that does not
// hold every row is first made whole, the missing rows transparent black.
Result<void> enhance_pixels(RgbaImage& image, const OcrEnhanceOptions& options);

// `image` is a PNG, or a JPEG when it starts with FF D8. With every switch
// off the bytes come back unchanged; otherwise the enabled steps run in a
// fixed order and the result is an RGBA PNG.
Result<Bytes> enhance_image(ByteSpan image, const OcrEnhanceOptions& options);

// The steps on decoded pixels, in the order enhance_pixels runs them.
void whiten_background(RgbaImage& image);
void stretch_contrast(RgbaImage& image);
void denoise(RgbaImage& image);
void crop_margins(RgbaImage& image);
void deskew(RgbaImage& image);

}  // namespace parvela::engine::ocr
