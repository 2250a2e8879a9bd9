// The print queue through CUPS.
#include "platform/printing.h"

#include <cups/cups.h>
#include <cups/pwg.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "engine/document/document.h"
#include "engine/render/images.h"
#include "engine/document/writer.h"

namespace parvela::platform {

namespace {

namespace fs = std::filesystem;

// IPP's client-error-not-found: what CUPS answers for a queue it does not
// have, and what we answer for a name that is not listed.
constexpr int kIppNotFound = 0x0406;
// CUPS gives paper sizes in hundredths of a millimetre, 2540 to the inch: A4's width of 21000
// becomes about 595.3 points.
constexpr double kPointsPerHundredthMm = 72.0 / 2540.0;
constexpr std::string_view kJobTitle = "Parvela";
constexpr std::string_view kSheetsFile = "print.pdf";

// Owns the array CUPS allocates, which has to be freed together with its count; a copy would free
// it twice. What find() returns points into that array, so the object must outlive every use of
// the pointer.
struct Destinations {
  cups_dest_t* dests = nullptr;
  int count = 0;
  Destinations() { count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests); }
  ~Destinations() { cupsFreeDests(count, dests); }
  Destinations(const Destinations&) = delete;
  Destinations& operator=(const Destinations&) = delete;

  // Only names CUPS itself listed reach it.
  cups_dest_t* find(std::string_view name) const {
    for (int i = 0; i < count; ++i) {
      // The match is exact, including case. Entries with an instance are saved option sets of the
      // same queue and are passed over.
      if (!dests[i].instance && name == dests[i].name) return &dests[i];
    }
    return nullptr;
  }
};

// The queue's capabilities, null when CUPS could not supply them. Printing goes on without them,
// so each use tests the pointer first.
struct DestInfo {
  cups_dinfo_t* info = nullptr;
  explicit DestInfo(cups_dest_t* dest) : info(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest)) {}
  ~DestInfo() {
    if (info) cupsFreeDestInfo(info);
  }
  DestInfo(const DestInfo&) = delete;
  DestInfo& operator=(const DestInfo&) = delete;
};

// cupsAddOption may move the array as it grows and returns the new count, so pointer and count are
// updated in one place and freed together.
struct Options {
  cups_option_t* options = nullptr;
  int count = 0;
  ~Options() { cupsFreeOptions(count, options); }
  void add(const char* name, const std::string& value) { count = cupsAddOption(name, value.c_str(), count, &options); }
};

// The queue's default paper, portrait, in points: the user's own "media"
// option for the queue, else the queue's media-default. (libcups's own
// default-media lookup answers Letter for queues that default to A4.)
std::pair<double, double> default_media(cups_dest_t* dest, cups_dinfo_t* info) {
  std::string name;
  if (const char* own = cupsGetOption("media", dest->num_options, dest->options)) name = own;
  if (name.empty() && info) {
    if (ipp_attribute_t* media = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "media")) {
      if (const char* text = ippGetString(media, 0, nullptr)) name = text;
    }
  }
  // Two lookups follow. The queue's own list comes first and needs its capabilities; the standard
  // PWG names serve when that fails, so iso_a4_210x297mm still gives 21000 x 29700.
  cups_size_t size{};
  bool found = false;
  if (!name.empty() && info)
    found = cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, dest, info, name.c_str(), CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0;
  if (!found && !name.empty()) {
    // The entry belongs to libcups and is not freed here.
    if (pwg_media_t* pwg = pwgMediaForPWG(name.c_str())) {
      size.width = pwg->width;
      size.length = pwg->length;
      found = true;
    }
  }
  // A size with a zero side is no use for the layout and falls through to Letter.
  if (found && size.width > 0 && size.length > 0) {
    const double w = size.width * kPointsPerHundredthMm;
    const double h = size.length * kPointsPerHundredthMm;
    return {std::min(w, h), std::max(w, h)};
  }
  return {kFallbackMediaWidth, kFallbackMediaHeight};
}

// One sheet: the page image, without its alpha (the pages are rendered on
// opaque white, and a soft mask would only double the images sent).
engine::Result<void> add_sheet(engine::Document& doc, const PrintJob& job, const PrintJobPage& page, double media_w,
                               double media_h) {
  auto bytes = read_limited(page.file, kMaxPageImageBytes);
  // The plain text is wrapped so that reading, decoding and document errors all leave through the
  // same result type.
  if (!bytes) return std::unexpected(engine::PdfError::io(bytes.error()));
  auto image = engine::read_png(engine::Bytes(bytes->begin(), bytes->end()));
  if (!image) return std::unexpected(image.error());
  image->alpha.reset();
  // The samples must turn gray before the image goes into the document. Other kinds and depths
  // pass unchanged; for those only the monochrome option set in run_print_job asks for gray.
  if (job.grayscale && image->kind == engine::SourceImageKind::Rgb && image->bits == 8) apply_gray_matrix(image->data);
  const SheetLayout sheet =
      layout_print_page(page.width, page.height, media_w, media_h, job.orientation, job.scale_mode, job.custom_scale);
  auto added = doc.add_page(sheet.sheet_width, sheet.sheet_height);
  if (!added) return std::unexpected(added.error());
  auto xobject = engine::insert_image_xobject(doc, *image);
  if (!xobject) return std::unexpected(xobject.error());
  // The page just added is the last one, so its index is the count less one. The final arguments
  // before the rotation are the pixel size, while the sheet's numbers are points.
  return engine::place_image_on_page(doc, doc.page_count() - 1, *xobject, sheet.x, sheet.y, sheet.width,
                                     sheet.height, image->width, image->height, 0);
}

// Builds the whole document in memory and writes it at the end, so a page that cannot be read or
// decoded stops the job before a file is made or anything is queued.
std::expected<fs::path, std::string> write_sheets(const PrintJob& job, const fs::path& folder, double media_w,
                                                  double media_h) {
  engine::Document doc = engine::Document::new_document();
  for (const PrintJobPage& page : job.pages) {
    if (auto r = add_sheet(doc, job, page, media_w, media_h); !r) return std::unexpected(r.error().display());
  }
  doc.set_info("Title", kJobTitle);
  auto bytes = engine::write(doc, engine::default_write_options(doc));
  if (!bytes) return std::unexpected(bytes.error().display());
  const fs::path out = folder / kSheetsFile;
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  file.close();
  // Checked after close, because buffered bytes may reach the disk only then; a full disk would
  // otherwise pass for success.
  if (!file) return std::unexpected(fmt::format("Cannot write {}", kSheetsFile));
  return out;
}

std::string printer_missing(std::string_view name) { return fmt::format("Printer '{}' is not available.", name); }

// What went wrong with the last CUPS call, in CUPS's words. When the
// scheduler cannot be reached, libcups keeps the errno of its last socket
// call as the message ("Bad file descriptor", "Host is down"), which says
// nothing to the user; its own command-line tools say this instead.
std::string cups_error_text() {
  if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) return std::string(kSchedulerNotRunning);
  return std::string(cupsLastErrorString());
}

}  // namespace

std::expected<std::vector<PrintDestination>, std::string> list_print_destinations() {
  Destinations all;
  // A count of zero can mean no queues or a failed call, so the status decides. Not-found is taken
  // as an empty list rather than an error.
  if (all.count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE &&
      cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
    return std::unexpected(cups_error_text());
  }
  std::vector<PrintDestination> out;
  for (int i = 0; i < all.count; ++i) {
    if (all.dests[i].instance) continue;
    out.push_back(PrintDestination{all.dests[i].name, all.dests[i].is_default != 0});
  }
  return out;
}

// Checks the cheap things first, the printer's name and that there are pages, then renders the PDF
// and queues it. Nothing reaches CUPS until every sheet has been written.
std::expected<void, std::string> run_print_job(const PrintJob& job, const fs::path& folder) {
  Destinations all;
  cups_dest_t* dest = all.find(job.printer);
  if (!dest) return std::unexpected(printer_missing(job.printer));
  if (job.pages.empty()) return std::unexpected(std::string("No pages to print."));
  DestInfo info(dest);
  const auto [media_w, media_h] = default_media(dest, info.info);
  auto sheets = write_sheets(job, folder, media_w, media_h);
  if (!sheets) return std::unexpected(sheets.error());

  Options options;
  options.add(CUPS_COPIES, std::to_string(job.copies));
  // Copies come out as whole sets: two copies of three sheets print 1 2 3 1 2 3.
  options.add("collate", "true");
  options.add("multiple-document-handling", "separate-documents-collated-copies");
  // One-sided unless the queue confirms the wanted mode. Without capabilities to ask, a duplex job
  // is printed one-sided instead of failing.
  std::string sides = CUPS_SIDES_ONE_SIDED;
  if (job.duplex) {
    const char* wanted = job.flip_short_edge ? CUPS_SIDES_TWO_SIDED_LANDSCAPE : CUPS_SIDES_TWO_SIDED_PORTRAIT;
    if (info.info && cupsCheckDestSupported(CUPS_HTTP_DEFAULT, dest, info.info, CUPS_SIDES, wanted)) sides = wanted;
  }
  options.add(CUPS_SIDES, sides);
  if (job.grayscale) options.add(CUPS_PRINT_COLOR_MODE, CUPS_PRINT_COLOR_MODE_MONOCHROME);
  // CUPS wants a terminated string for the title, so the view is copied into a temporary that
  // lives until the call returns.
  const int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, dest->name, sheets->c_str(), std::string(kJobTitle).c_str(),
                                options.count, options.options);
  // Job ids start above zero; zero means the job was not queued.
  if (id == 0) return std::unexpected(cups_error_text());
  return {};
}

// Passes no options, so copies, sides and paper are left to the queue. An unlisted name fails with
// code 1030, the decimal form of the not-found status, without a call to print.
std::expected<void, std::string> print_file_unchanged(const fs::path& pdf, std::string_view printer) {
  Destinations all;
  cups_dest_t* dest = all.find(printer);
  if (!dest) return std::unexpected(fmt::format("System printto failed (code {})", kIppNotFound));
  const int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, dest->name, pdf.c_str(), std::string(kJobTitle).c_str(), 0, nullptr);
  if (id == 0) return std::unexpected(fmt::format("System printto failed (code {})", static_cast<int>(cupsLastError())));
  return {};
}

}  // namespace parvela::platform
