// Image codecs behind the DCT, JPX, JBIG2 and CCITT fax filters, and the
// plane resizing shared by masks. Each wrapper checks every declared size
// against a named limit before it allocates anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/syntax/object.h"

namespace parvela::engine {

class Document;

// Pixels of one decoded image (and of any plane sized from it).
inline constexpr std::uint64_t kMaxImagePixels = 80'000'000;
// Bytes of one decoded image, all components together.
inline constexpr std::uint64_t kMaxImageBytes = 4 * kMaxImagePixels;
// Pixels per coded fax line; real fax and scan widths are a few thousand.
inline constexpr std::uint32_t kMaxFaxColumns = 65'535;
// Memory the JBIG2 decoder may hold at once (page, symbols, regions).
inline constexpr std::size_t kMaxJbig2Memory = 256u << 20;
// Memory libjpeg may use for its own buffers (beyond the output rows).
inline constexpr long kMaxJpegMemory = 256L << 20;

struct DctOutput {
  Bytes samples;
  unsigned components = 0;
  bool adobe_inverted = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct JpxOutput {
  Bytes samples;
  // One byte per pixel of the image size asked for.
  std::optional<Bytes> alpha;
  std::uint8_t components = 0;
  // The codestream's own size; the samples are laid out by it.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::optional<DctOutput> decode_dct(ByteSpan bytes);
// The same reduced while decoding to 1 / `scale_denom` of the size on
// each axis (rounded up); libjpeg takes 1, 2, 4 and 8.
std::optional<DctOutput> decode_dct(ByteSpan bytes, unsigned scale_denom);
// decode_dct, retried once from the first start-of-image marker when the
// stream carries leading garbage.
std::optional<DctOutput> decode_dct_step(ByteSpan bytes);
std::optional<DctOutput> decode_dct_step(ByteSpan bytes, unsigned scale_denom);
// True when an Adobe APP14 segment comes before the first scan.
bool has_adobe_segment(ByteSpan bytes);

// The alpha plane, when present, is resized to `image_width` x
// `image_height`, the size the image dictionary declares, so that readers
// sized from the dictionary never run past it.
std::optional<JpxOutput> decode_jpx(ByteSpan bytes, std::uint32_t image_width, std::uint32_t image_height);

// Splits interleaved pixels of `colors` + (has_alpha ? 1 : 0) bytes into
// colour samples and an alpha plane; nothing when the length is not a whole
// number of pixels.
std::optional<JpxOutput> split_jpx_samples(Bytes interleaved, std::uint8_t colors, bool has_alpha);

// The output of the JBIG2 row copy: one bit per pixel, 1 for white.
struct Jbig2RowWriter {
  Bytes rows;
  Bytes row;
  std::size_t row_bytes = 0;
  std::size_t column = 0;
  std::uint32_t column_limit = 0;
  std::size_t rows_written = 0;
  std::size_t row_limit = 0;

  void push_run(bool is_black, std::size_t n);
};

// A rendered JBIG2 page: 1 is black, rows of `stride` bytes, leftmost pixel
// in the most significant bit.
struct Jbig2Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  ByteSpan data;
};

void copy_jbig2_bitmap(const Jbig2Bitmap& page, Jbig2RowWriter& writer);

// Rows of ceil(width / 8) bytes, 1 for white. `parms` is the filter's
// parameter dictionary (or stream), if any.
std::optional<Bytes> decode_jbig2(const Document* document, ByteSpan bytes, const Object* parms,
                                  std::uint32_t width, std::uint32_t height);

struct FaxParams {
  std::int64_t k = 0;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  bool black_is_1 = false;
  bool encoded_byte_align = false;
};

// Reads K, Columns, Rows, BlackIs1 and EncodedByteAlign; the image size
// stands in for a missing Columns or Rows.
FaxParams read_fax_params(const Document* document, const Object* parms, std::uint32_t width,
                          std::uint32_t height);

// Decodes the fax data into a plane of columns x rows bytes, 255 white and 0
// black; lines the data does not reach stay white. Nothing when the declared
// size is over the limits.
std::optional<Bytes> decode_fax_plane(ByteSpan bytes, const FaxParams& params);

// The CCITT filter: rows of ceil(width / 8) bytes, 1 for white (or for black
// under BlackIs1). Nothing only when a declared size is over the limits.
std::optional<Bytes> decode_ccitt(const Document* document, ByteSpan bytes, const Object* parms,
                                  std::uint32_t width, std::uint32_t height);

// The rows of decode_ccitt handed to `row` one at a time as they are
// decoded, for readers that want no plane: false, with no row handed, when
// the coded lines are not the image's rows (Columns or Rows differ) or a
// size is over the limits.
using FaxRowSink = std::function<void(std::span<const std::uint8_t>)>;
bool decode_ccitt_rows(const Document* document, ByteSpan bytes, const Object* parms, std::uint32_t width,
                       std::uint32_t height, const FaxRowSink& row);

// Nearest-neighbour resize of a plane of one byte per pixel. Pixels the
// source does not cover read 255. Empty when the target is empty or over
// kMaxImagePixels.
Bytes resize_plane_nearest(ByteSpan plane, std::uint32_t source_width, std::uint32_t source_height,
                           std::uint32_t target_width, std::uint32_t target_height);
// The same, taking the plane: one already of the target size is returned
// rather than copied.
Bytes resize_plane_nearest(Bytes&& plane, std::uint32_t source_width, std::uint32_t source_height,
                           std::uint32_t target_width, std::uint32_t target_height);

}  // namespace parvela::engine
