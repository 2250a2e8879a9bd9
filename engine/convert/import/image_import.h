// PDF documents made of pictures: one page per JPEG or PNG file, each page
// the size of its picture unless the options fix one.
#pragma once
#include <optional>
#include <vector>

#include "engine/document/document.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine::convert {

struct ImageToPdfOptions {
  // In points; absent takes the picture's size at `dpi`.
  std::optional<double> page_width;
  std::optional<double> page_height;
  double dpi = 72.0;
  // Blank border around the picture, in points.
  double margin = 0.0;
};

// JPEG files are embedded as they are; PNG files are decoded and stored as
// samples (with a soft mask for their alpha). Anything else fails with
// "Unsupported image format. Only JPEG and PNG are supported.".
Result<Document> image_to_pdf(const Bytes& image, const ImageToPdfOptions& options);

// Page i shows picture i. The first picture that fails ends the whole
// conversion with its error.
Result<Document> images_to_pdf(const std::vector<Bytes>& images, const ImageToPdfOptions& options);

}  // namespace parvela::engine::convert
