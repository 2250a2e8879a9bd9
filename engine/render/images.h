// Pictures in documents: reading PNG, JPEG, BMP and GIF files, storing them as image
// XObjects drawn on pages, and listing, moving, resizing and removing the
// images a page's content draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

// PNG files declaring more decoded bytes than this are refused before
// anything is inflated: pictures and scans stay far below it, and the
// limit keeps a few hundred hostile bytes from claiming gigabytes.
inline constexpr std::uint64_t kMaxPngDecodedBytes = 256ull << 20;
// Content operations one image walk visits, forms included; a form drawn
// many times by forms drawn many times would otherwise multiply without end.
inline constexpr std::size_t kMaxImageWalkOperations = 4'000'000;
// Nested form XObjects followed when looking for images.
inline constexpr int kMaxImageWalkFormDepth = 16;

enum class SourceImageKind : std::uint8_t { Jpeg = 0, Rgb = 2, Gray = 3 };

// A picture ready to become an image XObject.
struct SourceImage {
  // Jpeg: the whole file. Otherwise samples, rows from the top, each row
  // width x channels samples of `bits` bits padded to whole bytes.
  Bytes data;
  // One `bits`-bit sample per pixel in the same layout.
  std::optional<Bytes> alpha;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  SourceImageKind kind = SourceImageKind::Rgb;
  std::uint8_t bits = 8;
  // Jpeg only: the colour components of the frame (1, 3 or 4), and whether
  // an Adobe marker says four-component data is stored inverted.
  std::uint8_t components = 3;
  bool adobe_inverted = false;
};

Result<SourceImage> read_png(Bytes file);
Result<SourceImage> read_jpeg_header(Bytes file);
// Uncompressed BMP (1, 4, 8, 16, 24 and 32 bits a pixel, channel masks)
// and the first image of a GIF (its transparency as an alpha mask), as
// RGB samples; within the decoded size PNG pictures are held to.
Result<SourceImage> read_bmp(Bytes file);
Result<SourceImage> read_gif(Bytes file);

// The stream data of the image: the JPEG file as it is, else the samples
// as one zlib stream.
Result<Bytes> compress_image_data(const SourceImage& image);

// Stores the image (and a soft mask for its alpha, numbered first) as new
// objects; gives the image's id. Nothing is stored when it fails.
Result<ObjectId> insert_image_xobject(Document& doc, const SourceImage& image);

// Draws the XObject into the rectangle (a size of 0 or less takes the pixel
// size), turned so that it looks upright on a page shown with `rotation`.
Result<void> place_image_on_page(Document& doc, std::size_t page_index, ObjectId xobject, double x, double y,
                                 double width, double height, std::uint32_t pixel_width, std::uint32_t pixel_height,
                                 std::int64_t rotation);
// The same without regard to rotation.
Result<void> place_converted_image(Document& doc, std::size_t page_index, ObjectId xobject, double x, double y,
                                   double width, double height, std::uint32_t pixel_width,
                                   std::uint32_t pixel_height);

// Sets /Resources /<category> /<name> of the page to a reference to
// `target`. A page without resources of its own first gets a copy of the
// inherited ones, with a category dictionary of its own, so its content
// keeps them and the name does not reach the pages sharing the ancestor's.
// On failure nothing is changed.
Result<void> add_page_resource(Document& doc, ObjectId page, std::string_view category, const std::string& name,
                               ObjectId target);
// add_page_resource for an XObject.
Result<void> add_xobject_resource(Document& doc, ObjectId page, const std::string& name, ObjectId xobject);
// A copy of the nearest ancestor's resources (the page's own not counted).
std::optional<Dictionary> inherited_resources(const Document& doc, ObjectId page);

// One image drawing on a page, as the application sees it.
struct PlacedImage {
  std::uint64_t index = 0;
  std::string name;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  // The bounding box in page space (y up, before crop box and rotation).
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<ObjectId> xobject;
};

// A found image with what editing it needs.
struct ImagePlacement {
  PlacedImage image;
  // The stream holding the "Do"; none when it lies in page content that has
  // no object of its own (listed, not editable).
  std::optional<ObjectId> stream;
  // The byte range of the operators that place the image.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // The matrix outside that range, and the one at the "Do".
  Matrix base_matrix{1, 0, 0, 1, 0, 0};
  Matrix image_matrix{1, 0, 0, 1, 0, 0};
};

Result<std::vector<PlacedImage>> list_placed_images(const Document& doc, std::size_t page_index);
Result<std::vector<ImagePlacement>> find_placed_images(const Document& doc, std::size_t page_index);

// Cuts out the operators that draw the image. False, with the document
// unchanged, when no editable image has that index.
Result<bool> remove_placed_image_ops(Document& doc, std::size_t page_index, std::uint64_t image_index);
// Rewrites the image's matrix so that its box becomes the new one. False,
// with the document unchanged, when nothing could be rewritten.
Result<bool> rewrite_placed_image_matrix(Document& doc, std::size_t page_index, std::uint64_t image_index, double x,
                                         double y, double width, double height);
// Moves a page's /Contents stream held directly in the page dictionary into
// an object of its own.
Result<void> ensure_indirect_contents(Document& doc, std::size_t page_index);

// Four decimals, trailing zeros and point trimmed, "0" for tiny values.
std::string format_content_number(double value);

}  // namespace parvela::engine
