/*
 * Limits picture files by bytes and pixels, tells JPEG from PNG by their first bytes, and draws
 * the resulting image on a page. Placing takes two steps, storing the image and then drawing it,
 * and a failure in the second removes the objects added since the first began.
 */
#include "engine/annotations/placed_images.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace parvela::engine::annotations {

namespace {

constexpr std::array<std::uint8_t, 4> kPngStart{0x89, 'P', 'N', 'G'};

PdfError unsupported() { return PdfError::unsupported("Unsupported image format (use JPEG or PNG)"); }

PdfError too_large(std::uint64_t width, std::uint64_t height) {
  return PdfError::limit_exceeded(
      fmt::format("Image is too large: {} x {} pixels (at most {} pixels)", width, height, kMaxPlacedImagePixels));
}

std::uint32_t big_endian32(const Bytes& b, std::size_t at) {
  // Each byte is widened before the shift, since a uint8_t would promote to a signed int; 00 00 02
  // 80 gives 640. The caller has to make sure four bytes are there.
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

bool too_many_pixels(std::uint64_t width, std::uint64_t height) {
  // Dividing avoids an overflow in width * height, and the zero test avoids dividing by zero. At
  // width 20000 the limit is 7500 rows, so 7501 are refused.
  return width != 0 && height > kMaxPlacedImagePixels / width;
}

}  // namespace

Result<SourceImage> read_placed_image(Bytes file) {
  if (file.size() > kMaxPlacedImageBytes) {
    return std::unexpected(
        PdfError::limit_exceeded(fmt::format("Image file is too large: {} bytes (at most {})", file.size(), kMaxPlacedImageBytes)));
  }
  if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8) {
    Result<SourceImage> image = read_jpeg_header(std::move(file));
    if (image && too_many_pixels(image->width, image->height)) {
      return std::unexpected(too_large(image->width, image->height));
    }
    return image;
  }
  if (file.size() < 8 || !std::equal(kPngStart.begin(), kPngStart.end(), file.begin())) {
    return std::unexpected(unsupported());
  }
  // The header chunk comes first; its size is checked before any sample is
  // inflated.
  if (file.size() >= 24 && file[12] == 'I' && file[13] == 'H' && file[14] == 'D' && file[15] == 'R') {
    const std::uint32_t width = big_endian32(file, 16);
    const std::uint32_t height = big_endian32(file, 20);
    if (too_many_pixels(width, height)) return std::unexpected(too_large(width, height));
  }
  return read_png(std::move(file));
}

Result<void> place_picture(Document& doc, std::size_t page_index, double x, double y, double width, double height,
                           const SourceImage& image) {
  PV_TRY(geometry, doc.page_geometry(page_index));
  const std::int64_t rotation = geometry.rotation();
  if (rotation == 90 || rotation == 270) std::swap(width, height);
  const std::uint64_t next_before = doc.next_object_number;
  PV_TRY(xobject, insert_image_xobject(doc, image));
  auto placed = place_image_on_page(doc, page_index, xobject, x, y, width, height, image.width, image.height, rotation);
  if (!placed) {
    // The image and its mask were stored just before: take them out again.
    for (std::uint64_t n = next_before; n < doc.next_object_number; ++n) doc.objects.erase(ObjectId{n, 0});
    return std::unexpected(placed.error());
  }
  return {};
}

}  // namespace parvela::engine::annotations
