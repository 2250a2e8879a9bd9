#include "engine/render/png.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <fmt/format.h>
#include <libdeflate.h>

#include "platform/system/memory_map.h"

namespace parvela::engine {

namespace {

// Above 2^31 - 1 the PNG format has no way to say the size.
constexpr std::uint32_t kMaxPngDimension = 0x7FFFFFFF;
// Holds the largest page render (150 million pixels) with room to spare,
// while a bogus size cannot make us allocate without bound.
constexpr std::size_t kMaxPngRawBytes = std::size_t{1} << 30;
constexpr int kPngDeflateLevel = 6;

constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

void put_u32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Chunk CRC over the type and then the data. The table-driven loop gives the
// same value but is several times slower on a page-sized IDAT.
std::uint32_t chunk_crc(std::string_view type, ByteSpan data) {
  std::uint32_t crc = libdeflate_crc32(0, type.data(), type.size());
  // An empty span may carry a null pointer, which the library answers with 0.
  return data.empty() ? crc : libdeflate_crc32(crc, data.data(), data.size());
}

// Page-sized scratch memory straight from the kernel, asked to be backed by
// huge pages: a 300 dpi page is tens of megabytes, and faulting that in 4 KiB
// at a time costs more than the copy that fills it.
class Scratch {
 public:
  explicit Scratch(std::size_t size)
      : size_(std::max<std::size_t>(size, 1)), data_(static_cast<std::uint8_t*>(platform::allocate_pages(size_))) {}
  ~Scratch() {
    if (data_) platform::free_pages(data_, size_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::uint8_t* get() const { return data_; }

 private:
  std::size_t size_;
  std::uint8_t* data_ = nullptr;
};

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

const std::array<std::uint32_t, 256>& crc32_table() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

void png_write_chunk(Bytes& out, std::string_view type, ByteSpan data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, chunk_crc(type, data));
}

namespace {

// The raw image size (a filter byte before each row); none when the image
// is too large for a PNG we write.
std::optional<std::size_t> png_raw_size(std::uint32_t width, std::uint32_t height, std::size_t& row_bytes) {
  std::size_t raw_size = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(width), std::size_t{4}, &row_bytes) ||
      __builtin_mul_overflow(row_bytes + 1, static_cast<std::size_t>(height), &raw_size) ||
      raw_size > kMaxPngRawBytes || width > kMaxPngDimension || height > kMaxPngDimension) {
    return std::nullopt;
  }
  return raw_size;
}

PdfError too_large(std::uint32_t width, std::uint32_t height) {
  return PdfError::limit_exceeded(fmt::format("PNG image of {}x{} pixels is too large", width, height));
}

// Compresses the raw image (filter bytes included) and wraps it in the
// signature, IHDR, one IDAT and IEND.
// PNG colour types: 8-bit grey, 8-bit RGBA.
constexpr std::uint8_t kColorGray = 0;
constexpr std::uint8_t kColorRgba = 6;

Result<Bytes> png_from_raw(std::uint32_t width, std::uint32_t height, const std::uint8_t* raw, std::size_t raw_size,
                           std::uint8_t color_type = kColorRgba) {
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(kPngDeflateLevel));
  if (!compressor) return std::unexpected(PdfError::other("PNG encode: out of memory"));
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), raw_size);
  Scratch packed(bound);
  if (!packed.get()) return std::unexpected(PdfError::other("PNG encode: out of memory"));
  const std::size_t packed_size = libdeflate_zlib_compress(compressor.get(), raw, raw_size, packed.get(), bound);
  if (packed_size == 0) return std::unexpected(PdfError::other("PNG encode: compression failed"));

  const ByteSpan idat(packed.get(), packed_size);
  Bytes out;
  out.reserve(sizeof kSignature + 25 + 12 + packed_size + 12);
  out.insert(out.end(), std::begin(kSignature), std::end(kSignature));
  std::uint8_t ihdr[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, color_type, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  png_write_chunk(out, "IHDR", ByteSpan(ihdr, sizeof ihdr));
  png_write_chunk(out, "IDAT", idat);
  png_write_chunk(out, "IEND", {});
  return out;
}

}  // namespace

Result<Bytes> encode_png_rgba(std::uint32_t width, std::uint32_t height, ByteSpan pixels) {
  std::size_t row_bytes = 0;
  const auto raw_size = png_raw_size(width, height, row_bytes);
  if (!raw_size) return std::unexpected(too_large(width, height));

  // Scratch buffers are not cleared: every raw byte is written below and the
  // compressor writes before it reads, so zero-filling them would only cost
  // a pass over page-sized memory.
  Scratch raw(*raw_size);
  if (!raw.get()) return std::unexpected(PdfError::other("PNG encode: out of memory"));
  for (std::size_t row = 0; row < height; ++row) {
    std::uint8_t* dst = raw.get() + row * (row_bytes + 1);
    dst[0] = 0;  // filter type None
    const std::size_t src = row * row_bytes;
    if (src > pixels.size() || pixels.size() - src < row_bytes) {
      std::memset(dst + 1, 0, row_bytes);  // a row the buffer does not cover
    } else {
      std::memcpy(dst + 1, pixels.data() + src, row_bytes);
    }
  }
  return png_from_raw(width, height, raw.get(), *raw_size);
}

namespace {

// A PNG of `channels` 8-bit samples a pixel from rows produced in order
// from the top. The size limits are RGBA's whatever the channels.
Result<Bytes> encode_png_rows(std::uint32_t width, std::uint32_t height, std::size_t channels,
                              std::uint8_t color_type,
                              const std::function<void(std::uint32_t, std::uint8_t*)>& row) {
  std::size_t rgba_row_bytes = 0;
  if (!png_raw_size(width, height, rgba_row_bytes)) return std::unexpected(too_large(width, height));
  const std::size_t row_bytes = std::size_t{width} * channels;
  const std::size_t raw_size = (row_bytes + 1) * height;
  Scratch raw(raw_size);
  if (!raw.get()) return std::unexpected(PdfError::other("PNG encode: out of memory"));
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* dst = raw.get() + std::size_t{y} * (row_bytes + 1);
    dst[0] = 0;  // filter type None
    row(y, dst + 1);
  }
  return png_from_raw(width, height, raw.get(), raw_size, color_type);
}

}  // namespace

Result<Bytes> encode_png_rgba_rows(std::uint32_t width, std::uint32_t height,
                                   const std::function<void(std::uint32_t, std::uint8_t*)>& row) {
  return encode_png_rows(width, height, 4, kColorRgba, row);
}

Result<Bytes> encode_png_gray_rows(std::uint32_t width, std::uint32_t height,
                                   const std::function<void(std::uint32_t, std::uint8_t*)>& row) {
  return encode_png_rows(width, height, 1, kColorGray, row);
}

Result<Bytes> encode_png_rgba_in_place(std::uint32_t width, std::uint32_t height, Bytes&& pixels) {
  std::size_t row_bytes = 0;
  const auto raw_size = png_raw_size(width, height, row_bytes);
  if (!raw_size) return std::unexpected(too_large(width, height));
  if (pixels.size() != row_bytes * height) return encode_png_rgba(width, height, ByteSpan(pixels));
  // The rows move apart in place to make room for their filter bytes,
  // last row first, so no row is overwritten before it has moved. A page
  // buffer reserved with room for them grows without being copied.
  try {
    pixels.resize(*raw_size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(PdfError::other("PNG encode: out of memory"));
  }
  for (std::size_t row = height; row-- > 0;) {
    std::uint8_t* dst = pixels.data() + row * (row_bytes + 1);
    std::memmove(dst + 1, pixels.data() + row * row_bytes, row_bytes);
    dst[0] = 0;  // filter type None
  }
  return png_from_raw(width, height, pixels.data(), *raw_size);
}

}  // namespace parvela::engine
