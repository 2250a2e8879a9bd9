// Pictures the user places on a page: reading the file the front end
// sends, and drawing it in a box of the page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/document/document.h"
#include "engine/render/images.h"
#include "engine/syntax/error.h"

namespace parvela::engine::annotations {

// The largest picture file taken: photos and scans stay well below it,
// and the document keeps a copy of every placed picture.
inline constexpr std::size_t kMaxPlacedImageBytes = 48u << 20;
// The most pixels a placed picture may have, as the renderer draws.
inline constexpr std::uint64_t kMaxPlacedImagePixels = 150'000'000;

// A JPEG or PNG file, checked against the limits before its samples are
// decoded. Other formats: "Unsupported image format (use JPEG or PNG)".
Result<SourceImage> read_placed_image(Bytes file);

// Stores the picture as an image XObject and draws it in the box (points
// of the page's user space; on a page shown turned by 90 or 270 degrees the
// width and height are exchanged, and the picture is drawn upright as
// shown). Nothing is stored when it fails.
Result<void> place_picture(Document& doc, std::size_t page_index, double x, double y, double width, double height,
                           const SourceImage& image);

}  // namespace parvela::engine::annotations
