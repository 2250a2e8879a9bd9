// Bringing images that are stored finer than they are drawn down to a
// target resolution: bilinear scaling, then JPEG for colour and Flate for
// grey (and for anything that must stay lossless). Images that cannot be
// handled exactly are left as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/document/document.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

// An image no page is seen drawing is taken as drawn this wide (points).
inline constexpr double kUndrawnImageWidth = 468.0;
inline constexpr int kRecompressJpegQuality = 80;

// Changes image streams in place; gives how many were replaced.
std::uint64_t recompress_images(Document& doc, double target_dpi);

// 8-bit samples of `components` per pixel (1 or 3), rows from the top.
// `filter` is empty for stored samples, else FlateDecode or DCTDecode.
// Nothing for other filters, too few bytes, a JPEG of another shape, or a
// size past kMaxImagePixels.
std::optional<Bytes> decode_image_samples(ByteSpan data, std::string_view filter, std::uint32_t width,
                                          std::uint32_t height, unsigned components);
// Exactly new_width x new_height x components bytes; empty when a size is
// 0 or the source holds too few bytes.
Bytes resample_bilinear(ByteSpan samples, std::uint32_t width, std::uint32_t height, std::uint32_t new_width,
                        std::uint32_t new_height, unsigned components);
std::optional<Bytes> encode_jpeg_rgb(ByteSpan samples, std::uint32_t width, std::uint32_t height);

}  // namespace parvela::engine
