/*
 * Turns JPEG or PNG files into a PDF with one page a picture. image_to_pdf tells the format from
 * the first bytes, reads the picture and places it within the margins of a new one-page document;
 * images_to_pdf builds such a document for each file and merges them in order into the first.
 */
#include "engine/convert/import/image_import.h"

#include "engine/document/merge.h"
#include "engine/render/images.h"

namespace parvela::engine::convert {
namespace {

enum class PictureFormat { Jpeg, Png, Other };

PictureFormat sniff(const Bytes& b) {
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) return PictureFormat::Jpeg;
  if (b.size() >= 8 && b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47) return PictureFormat::Png;
  return PictureFormat::Other;
}

}  // namespace

Result<Document> image_to_pdf(const Bytes& image, const ImageToPdfOptions& o) {
  const PictureFormat format = sniff(image);
  if (format == PictureFormat::Other)
    return std::unexpected(PdfError::unsupported("Unsupported image format. Only JPEG and PNG are supported."));
  PV_TRY(picture, format == PictureFormat::Jpeg ? read_jpeg_header(image) : read_png(image));
  // The margin is added outside the picture: 300 pixels at 150 dpi with a margin of 10 give 144 +
  // 20 = 164 points. A fixed size holds as it is, and the margin comes out of the picture's room.
  const double width = o.page_width ? *o.page_width : picture.width * 72.0 / o.dpi + 2 * o.margin;
  const double height = o.page_height ? *o.page_height : picture.height * 72.0 / o.dpi + 2 * o.margin;

  Document doc = Document::new_document();
  PV_TRY(page, doc.add_page(width, height));
  (void)page;
  PV_TRY(xobject, insert_image_xobject(doc, picture));
  PV_CHECK(place_converted_image(doc, 0, xobject, o.margin, o.margin, width - 2 * o.margin, height - 2 * o.margin,
                                 picture.width, picture.height));
  return doc;
}

Result<Document> images_to_pdf(const std::vector<Bytes>& images, const ImageToPdfOptions& options) {
  if (images.empty()) return std::unexpected(PdfError::invalid_argument("No images provided"));
  PV_TRY(doc, image_to_pdf(images.front(), options));
  for (std::size_t i = 1; i < images.size(); ++i) {
    PV_TRY(next, image_to_pdf(images[i], options));
    PV_CHECK(merge_document_into(doc, next));
  }
  return doc;
}

}  // namespace parvela::engine::convert
