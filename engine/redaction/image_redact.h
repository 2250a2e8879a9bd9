// Images under redaction areas: the covered pixels are overwritten and the
// image encoded anew, so the hidden pixels are gone from the file; an image
// wholly under an area, or one that cannot be decoded, stops being drawn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/content/content_ops.h"
#include "engine/content/image.h"
#include "engine/redaction/rewrite.h"

namespace parvela::engine::redaction {

// What covered pixels become under one area: its colour, or the colour of
// the ring of pixels around it.
struct AreaFill {
  Rect rect{0, 0, 0, 0};
  bool sample_surroundings = false;
  Rgb color{0, 0, 0};
};

struct EncodedImage {
  Object image;
  std::optional<Object> soft_mask;
};

// The areas that overlap the image box, each with its own fill.
std::vector<AreaFill> area_fills_for_image(const RewriteContext& context, const Rect& image_box);
void blank_image_pixels(DecodedImage& image, const Matrix6& m, const std::vector<AreaFill>& fills);
bool image_uses_dct(const Document& document, const Object& image);
EncodedImage encode_redacted_image(const DecodedImage& image, bool jpeg_allowed);
// Baseline JPEG at quality 90; none when the encoder fails.
std::optional<Bytes> encode_jpeg_q90(ByteSpan samples, std::uint16_t width, std::uint16_t height, bool gray);
// Baseline JPEG at `quality` (1 to 100).
std::optional<Bytes> encode_jpeg(ByteSpan samples, std::uint16_t width, std::uint16_t height, bool gray,
                                 int quality);
// One bit per pixel, most significant first, rows padded to whole bytes;
// a non-zero input byte clears its bit.
Bytes pack_bits_msb(ByteSpan pixels, std::uint32_t width, std::uint32_t height);
Object black_pixel_image();
Bytes deflate_or_copy(ByteSpan data);

// The unit square mapped through the matrix: x1 y1 x2 y2.
Rect image_box(const Matrix6& m);

// The branch of the rewriter for "Do" naming an image XObject. `id` is set
// when the resource entry was a reference.
void redact_image_do(RewriteContext& context, const Object& image, std::string_view name,
                     std::optional<ObjectId> id, const Matrix6& ctm, const ResourceScope& scope, ByteSpan source,
                     const ContentOp& op, std::string& out, bool& changed);
// The branch for an inline image.
void redact_inline_image(RewriteContext& context, const ContentOp& op, const Matrix6& ctm,
                         const ResourceScope& scope, ByteSpan source, std::string& out, bool& changed);

}  // namespace parvela::engine::redaction
