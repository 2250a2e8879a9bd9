// Decoding image XObjects and inline images into 8-bit RGB pixels (or the
// paint flags of a stencil mask) with an optional opacity plane, and the
// box-average reduction the painters apply to large images.
//
// Decoding never reports errors: an image that cannot be decoded is absent
// and the caller draws nothing. Every size an image declares is checked
// against kMaxImagePixels before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/object.h"

namespace parvela::engine {

class Document;

namespace color {
struct ColorSpace;
}

// A soft mask or mask is decoded one level deeper than its image; a call at
// this depth gives nothing, so an image, its soft mask and that one's soft
// mask are read and nothing deeper.
inline constexpr int kMaxMaskDepth = 3;
// Samples per pixel an image may have. DeviceN allows 32 colorants; an ICC
// profile claiming more components describes no real image.
inline constexpr std::uint32_t kMaxImageComponents = 32;
// Distinct pixel values whose colour one conversion remembers; past this
// the remaining pixels are converted one by one, so a photo in an unusual
// space cannot fill memory with its cache.
inline constexpr std::size_t kMaxColorMemoEntries = std::size_t{1} << 20;

struct DecodedImage {
  // Rows from the top. Ordinary images: red, green, blue per pixel. Stencil
  // masks: one byte per pixel, 1 where the fill colour is painted.
  Bytes samples;
  // One byte per pixel, 0 transparent to 255 opaque; never for stencils.
  std::optional<Bytes> alpha;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_mask = false;
};

// What an image's dictionary says of its size, read without decoding it:
// the size its decoded samples have. Nothing when decode_image would give
// nothing for want of a valid size.
struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_mask = false;
};
std::optional<ImageHeader> read_image_header(const Document& document, const Object& image);

// `image` is the resolved image XObject or an inline image's stream;
// `resources` (may be null) serve to resolve a named colour space. Callers
// pass depth 0.
std::optional<DecodedImage> decode_image(const Document& document, const Object& image, const Object* resources,
                                         int depth);

// decode_image for a JPEG image (DCTDecode its only filter, no mask of any
// kind) reduced while decoding to 1 / `scale_denom` (2, 4 or 8) of its size
// on each axis, rounded up: the size of the result. Nothing for other
// images, or when the frame is not the size the dictionary gives.
std::optional<DecodedImage> decode_image_reduced(const Document& document, const Object& image,
                                                 const Object* resources, unsigned scale_denom);

// A stencil mask's bits as its filters leave them: rows of ceil(width / 8)
// bytes, leftmost pixel in the most significant bit, perhaps fewer rows
// than the height. Without `invert` a 0 bit paints; with it (Decode [1 0])
// a 1 bit, and so does every bit past the end of the data, as in
// expand_image_mask. Painters that reduce a large mask read these rather
// than a byte per pixel. Nothing when `image` is no stencil mask or does
// not decode.
struct StencilBits {
  Bytes data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool invert = false;
};
std::optional<StencilBits> decode_stencil_bits(const Document& document, const Object& image,
                                               const Object* resources);

// The bits of a stencil mask coded by CCITTFaxDecode alone, row by row as
// they are decoded (see decode_ccitt_rows), with whether Decode inverts
// them: a scanned page reduced for drawing never exists in full. False,
// with no row handed, for any other image, which decode_stencil_bits reads.
bool decode_stencil_rows(const Document& document, const Object& image,
                         const std::function<void(std::span<const std::uint8_t>)>& row, bool& invert);

// An image's samples as its filters leave them, before any colour
// conversion: rows from the top, `components` samples of `bits` bits per
// pixel, each row padded to whole bytes. Editors that must keep an image's
// colour space (redaction) work on these.
struct RawImageSamples {
  Bytes data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bits = 8;
  std::uint32_t components = 1;
};

// None for stencil masks and images that cannot be decoded; the data holds
// at least the rows the image declares (missing bytes are zeros).
std::optional<RawImageSamples> decode_image_samples(const Document& document, const Object& image,
                                                    const Object* resources);

struct DownsampledImage {
  Bytes rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<Bytes> alpha;
};

// Shrinks by an integer factor, averaging each factor x factor block (alpha
// weighted when there is alpha). `rgb` must hold 3 x width x height bytes and
// `alpha`, when given, width x height.
DownsampledImage downsample_image(ByteSpan rgb, std::optional<ByteSpan> alpha, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t factor);

// The resolved value of `full_key`, else of `abbreviation`; null when neither
// is there or `object` has no dictionary.
const Object* dict_get_abbreviated(const Object& object, const Document& document, std::string_view full_key,
                                   std::string_view abbreviation);

// Inline-image filter abbreviations ("Fl", "DCT", ...) to full names.
std::string expand_filter_abbreviation(std::string_view name);

// Samples of `bits` bits, `components` per pixel, rows padded to whole
// bytes, mapped through `decode` (null: the space's default) and `space`
// into 3 x width x height bytes. Missing samples read as 0.
Bytes convert_samples_to_rgb(ByteSpan data, std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                             std::uint32_t components, const color::ColorSpace& space,
                             const std::vector<double>* decode);

// One byte per pixel, 1 where a stencil paints. Without `invert` a 0 bit
// paints; with it a 1 bit, and so does every bit past the end of `data`.
Bytes expand_image_mask(ByteSpan data, std::uint32_t width, std::uint32_t height, bool invert);

// 0 where every component lies in its [min, max] pair of `ranges`, else 255.
Bytes color_key_alpha(ByteSpan data, std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                      std::uint32_t components, std::span<const std::int64_t> ranges);

// Every nonzero byte becomes 255.
Bytes mask_samples_to_alpha(ByteSpan samples);

// Every `step`-th byte, from the first.
Bytes unpack_row_samples(ByteSpan bytes, std::size_t step);

// Undoes the predictor a filter's DecodeParms names; the image's own width,
// channel count and depth stand in for missing Columns, Colors and
// BitsPerComponent.
Bytes apply_decode_parms_predictor(const Document& document, Bytes data, const Dictionary* parms,
                                   std::uint32_t width, std::uint32_t channels, std::uint32_t bits);

}  // namespace parvela::engine
