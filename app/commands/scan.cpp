/*
 * Turns one scanned page, or a list of image files, into a PDF with one image per page and opens
 * it in a tab. Both entry points read and enhance each image through load_scan_image, drop an
 * alpha channel that does nothing through without_opaque_alpha, and give the batch to
 * open_images_as_pdf, which builds the document, writes the file and only then installs the tab.
 * The first error ends the run and goes back to the caller, so no tab opens for a PDF that could
 * not be written.
 */
#include "app/commands/scan.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/commands/tabs.h"
#include "app/services/scanner.h"
#include "engine/convert/import/image_import.h"
#include "engine/document/document.h"
#include "engine/ocr/enhance.h"
#include "engine/render/images.h"
#include "engine/render/png.h"
#include "engine/syntax/filters.h"
#include "engine/syntax/file_io.h"
#include "engine/document/writer.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace fs = std::filesystem;

namespace {

// The cleaned page as an RGB PNG when its alpha is opaque throughout (as
// the clean-up leaves it), so the page gets one image and no soft mask.
engine::Bytes without_opaque_alpha(engine::Bytes png) {
  // Dropping the alpha is optional work: an image that cannot be decoded, has no alpha or is not
  // 8-bit RGB goes back untouched, so this function has no error to report.
  auto image = engine::read_png(png);
  if (!image || !image->alpha || image->bits != 8 || image->kind != engine::SourceImageKind::Rgb) return png;
  // One sample below 0xFF is enough to keep the original, because dropping the alpha would then
  // change how the page looks.
  for (std::uint8_t a : *image->alpha) {
    if (a != 0xFF) return png;
  }
  // Three bytes per pixel, and one more per row for the filter byte: a 2 x 2 image has rows of 6
  // bytes and reserves 14.
  const std::size_t row = std::size_t{image->width} * 3;
  engine::Bytes rows;
  rows.reserve((row + 1) * image->height);
  for (std::uint32_t y = 0; y < image->height; ++y) {
    rows.push_back(0);  // no filter
    const auto start = image->data.begin() + static_cast<std::ptrdiff_t>(row * y);
    rows.insert(rows.end(), start, start + static_cast<std::ptrdiff_t>(row));
  }
  // A failed compression is no reason to fail the import: the PNG that came in still shows the
  // same page.
  auto packed = engine::flate_encode(rows);
  if (!packed) return png;
  engine::Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // PNG stores both sides as big-endian 32-bit numbers: a width of 300 becomes the bytes 0, 0, 1,
  // 44. The last three header bytes (compression, filter method and interlace) stay zero, the
  // plain form that the rows above are laid out for.
  engine::Bytes header(13, 0);
  for (int i = 0; i < 4; ++i) {
    header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(image->width >> (24 - 8 * i));
    header[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(image->height >> (24 - 8 * i));
  }
  header[8] = 8;  // bits per sample
  header[9] = 2;  // truecolour
  engine::png_write_chunk(out, "IHDR", header);
  engine::png_write_chunk(out, "IDAT", *packed);
  engine::png_write_chunk(out, "IEND", {});
  return out;
}

// Page i shows image i at one point per pixel, written to the output path
// (the default beside the first image) and opened as the active tab.
CommandResult<std::string> open_images_as_pdf(AppState& state, const std::vector<engine::Bytes>& images,
                                              const std::string& first_image,
                                              const std::optional<std::string>& save_path) {
  engine::convert::ImageToPdfOptions page;
  page.dpi = 72.0;
  page.margin = 0.0;
  auto doc = engine::convert::images_to_pdf(images, page);
  if (!doc) {
    return std::unexpected(
        engine_error(doc.error(), fmt::format("Failed to build PDF from scans: {}", doc.error().display())));
  }
  fs::path out;
  if (save_path) {
    out = *save_path;
  } else {
    // A bare file name such as "a.png" has no parent folder, so the PDF then goes to the current
    // one.
    fs::path folder = platform::path_from_utf8(first_image).parent_path();
    if (folder.empty()) folder = ".";
    out = folder / kScannedDocumentName;
  }
  auto bytes = engine::write(*doc, engine::default_write_options(*doc));
  if (!bytes) return std::unexpected(engine_error(bytes.error()));
  // Written beside and renamed over: a failed write leaves no partial file
  // and keeps the one that was there.
  if (auto written = engine::write_file_atomic(out, *bytes); !written) {
    return std::unexpected(engine_error(written.error()));
  }
  // The document is moved away here, so it has to be serialised before this line. If the tab
  // cannot be installed, the PDF already written stays on disk.
  auto info = install_document_tab(state, std::move(*doc), platform::utf8_path(out), std::nullopt);
  if (!info) return std::unexpected(std::move(info).error());
  return platform::utf8_path(out);
}

}  // namespace

CommandResult<engine::Bytes> load_scan_image(const std::string& path, const engine::ocr::OcrEnhanceOptions& options,
                                             bool follow_links) {
  auto bytes = read_scan_file(path, follow_links);
  if (!bytes) {
    const CommandError& e = bytes.error();
    // The error code is kept and only the text gains the path, so that a failure among several
    // imported files names the one at fault.
    return std::unexpected(CommandError(e.code, fmt::format("Failed to read {}: {}", path, e.message)));
  }
  auto clean = engine::ocr::enhance_image(*bytes, options);
  if (!clean) {
    return std::unexpected(
        engine_error(clean.error(), fmt::format("Failed to clean scan {}: {}", path, clean.error().display())));
  }
  return std::move(*clean);
}

CommandResult<ScanResult> scan_from_device(AppState& state, const std::optional<std::string>& device_id,
                                           std::optional<std::uint32_t> dpi,
                                           const std::optional<std::string>& save_path) {
  auto scanned = scan_page_into_folder(device_id, dpi.value_or(kDefaultScanDpi), kScanFileName);
  if (!scanned) return std::unexpected(std::move(scanned).error());
  const fs::path& image = *scanned;
  // symlink_status looks at the path itself and not at the target of a link there. An error here
  // is reported as the scanner having returned no image, before the read below could fail with a
  // less helpful message.
  std::error_code why;
  (void)fs::symlink_status(image, why);
  if (why) return std::unexpected(system_error(why, std::string(scanner_returned_no_image())));
  auto png = load_scan_image(platform::utf8_path(image), engine::ocr::OcrEnhanceOptions::all(true), false);
  if (!png) return std::unexpected(std::move(png).error());
  // The image path goes along because the PDF lands in the image's folder when the caller gave no
  // save path.
  auto pdf = open_images_as_pdf(state, {without_opaque_alpha(std::move(*png))}, platform::utf8_path(image), save_path);
  if (!pdf) return std::unexpected(std::move(pdf).error());
  return ScanResult{{platform::utf8_path(image)}, std::string(scanned_page_message()), std::move(*pdf)};
}

CommandResult<std::string> import_scans_as_pdf(AppState& state, const std::vector<std::string>& paths,
                                               const std::optional<std::string>& save_path) {
  // Checked first, because paths.front() below needs at least one element.
  if (paths.empty()) return command_error(ErrorCode::kInvalidArgument, std::string(kNoImagesSelected));
  std::vector<engine::Bytes> images;
  images.reserve(paths.size());
  // All images are loaded before the PDF is begun: one bad file fails the whole import with
  // nothing written, and the cleaned images are all held in memory together.
  for (const std::string& path : paths) {
    auto png = load_scan_image(path, engine::ocr::OcrEnhanceOptions::all(true));
    if (!png) return std::unexpected(std::move(png).error());
    images.push_back(without_opaque_alpha(std::move(*png)));
  }
  return open_images_as_pdf(state, images, paths.front(), save_path);
}

}  // namespace parvela::app
