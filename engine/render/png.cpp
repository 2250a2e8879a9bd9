#include "engine/render/png.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/syntax/filters.h"

namespace parvela::engine {

namespace {

// Above 2^31 - 1 the PNG format has no way to say the size.
constexpr std::uint32_t kMaxPngDimension = 0x7FFFFFFF;
// Holds the largest page render (150 million pixels) with room to spare,
// while a bogus size cannot make us allocate without bound.
constexpr std::size_t kMaxPngRawBytes = std::size_t{1} << 30;

constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

void put_u32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

std::uint32_t crc_update(std::uint32_t crc, ByteSpan bytes) {
  const auto& table = crc32_table();
  for (std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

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
  const std::size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const std::uint32_t crc = crc_update(0xFFFFFFFFu, ByteSpan(out).subspan(type_at)) ^ 0xFFFFFFFFu;
  put_u32(out, crc);
}

Result<Bytes> encode_png_rgba(std::uint32_t width, std::uint32_t height, ByteSpan pixels) {
  std::size_t row_bytes = 0;
  std::size_t raw_size = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(width), std::size_t{4}, &row_bytes) ||
      __builtin_mul_overflow(row_bytes + 1, static_cast<std::size_t>(height), &raw_size) ||
      raw_size > kMaxPngRawBytes || width > kMaxPngDimension || height > kMaxPngDimension) {
    return std::unexpected(PdfError::other(fmt::format("PNG image of {}x{} pixels is too large", width, height)));
  }

  Bytes raw(raw_size, 0);
  for (std::size_t row = 0; row < height; ++row) {
    const std::size_t src = row * row_bytes;
    // Filter type 0 is already in place; a row the buffer does not cover
    // stays zero.
    if (src > pixels.size() || pixels.size() - src < row_bytes) continue;
    std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(src), row_bytes,
                raw.begin() + static_cast<std::ptrdiff_t>(row * (row_bytes + 1) + 1));
  }
  auto compressed = flate_encode(raw);
  if (!compressed) return std::unexpected(PdfError::other(compressed.error().display()));

  Bytes out(std::begin(kSignature), std::end(kSignature));
  Bytes ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  for (std::uint8_t b : {8, 6, 0, 0, 0}) ihdr.push_back(b);
  png_write_chunk(out, "IHDR", ihdr);
  png_write_chunk(out, "IDAT", *compressed);
  png_write_chunk(out, "IEND", {});
  return out;
}

}  // namespace parvela::engine
