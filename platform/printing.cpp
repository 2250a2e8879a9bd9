#include "platform/printing.h"

#include <cups/cups.h>
#include <cups/pwg.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "engine/document/document.h"
#include "engine/render/images.h"
#include "engine/syntax/strings.h"
#include "engine/document/writer.h"

namespace parvela::platform {

namespace {

namespace fs = std::filesystem;

// IPP's client-error-not-found: what CUPS answers for a queue it does not
// have, and what we answer for a name that is not listed.
constexpr int kIppNotFound = 0x0406;
constexpr double kPointsPerHundredthMm = 72.0 / 2540.0;
constexpr std::string_view kJobTitle = "Parvela";
constexpr std::string_view kSheetsFile = "print.pdf";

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
      if (!dests[i].instance && name == dests[i].name) return &dests[i];
    }
    return nullptr;
  }
};

struct DestInfo {
  cups_dinfo_t* info = nullptr;
  explicit DestInfo(cups_dest_t* dest) : info(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest)) {}
  ~DestInfo() {
    if (info) cupsFreeDestInfo(info);
  }
  DestInfo(const DestInfo&) = delete;
  DestInfo& operator=(const DestInfo&) = delete;
};

struct Options {
  cups_option_t* options = nullptr;
  int count = 0;
  ~Options() { cupsFreeOptions(count, options); }
  void add(const char* name, const std::string& value) { count = cupsAddOption(name, value.c_str(), count, &options); }
};

}  // namespace

std::expected<std::string, std::string> read_limited(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(ec.message());
  if (size > limit) return std::unexpected(fmt::format("{} is larger than {} bytes", path.filename().string(), limit));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path.filename().string()));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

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
  cups_size_t size{};
  bool found = false;
  if (!name.empty() && info)
    found = cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, dest, info, name.c_str(), CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0;
  if (!found && !name.empty()) {
    if (pwg_media_t* pwg = pwgMediaForPWG(name.c_str())) {
      size.width = pwg->width;
      size.length = pwg->length;
      found = true;
    }
  }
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
  if (!bytes) return std::unexpected(engine::PdfError::io(bytes.error()));
  auto image = engine::read_png(engine::Bytes(bytes->begin(), bytes->end()));
  if (!image) return std::unexpected(image.error());
  image->alpha.reset();
  if (job.grayscale && image->kind == engine::SourceImageKind::Rgb && image->bits == 8) apply_gray_matrix(image->data);
  const SheetLayout sheet =
      layout_print_page(page.width, page.height, media_w, media_h, job.orientation, job.scale_mode, job.custom_scale);
  auto added = doc.add_page(sheet.sheet_width, sheet.sheet_height);
  if (!added) return std::unexpected(added.error());
  auto xobject = engine::insert_image_xobject(doc, *image);
  if (!xobject) return std::unexpected(xobject.error());
  return engine::place_image_on_page(doc, doc.page_count() - 1, *xobject, sheet.x, sheet.y, sheet.width,
                                     sheet.height, image->width, image->height, 0);
}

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

bool print_landscape(double page_width, double page_height, std::string_view orientation) {
  if (engine::equals_ascii_nocase(orientation, "landscape")) return true;
  if (engine::equals_ascii_nocase(orientation, "portrait")) return false;
  return page_width > page_height;
}

SheetLayout layout_print_page(double page_width, double page_height, double media_width, double media_height,
                              std::string_view orientation, std::string_view scale_mode, double custom_scale) {
  SheetLayout out;
  out.landscape = print_landscape(page_width, page_height, orientation);
  const double portrait_w = std::min(media_width, media_height);
  const double portrait_h = std::max(media_width, media_height);
  out.sheet_width = out.landscape ? portrait_h : portrait_w;
  out.sheet_height = out.landscape ? portrait_w : portrait_h;
  // Paper smaller than its margins still gets a point to draw into.
  const double avail_w = std::max(1.0, out.sheet_width - 2 * kPrintMarginPoints);
  const double avail_h = std::max(1.0, out.sheet_height - 2 * kPrintMarginPoints);
  const double nat_w = page_width > 0 ? page_width : 1;
  const double nat_h = page_height > 0 ? page_height : 1;
  double s = 1;
  const double fit = std::min(avail_w / nat_w, avail_h / nat_h);
  if (engine::equals_ascii_nocase(scale_mode, "fit")) {
    s = fit;
  } else if (engine::equals_ascii_nocase(scale_mode, "shrink")) {
    if (nat_w > avail_w || nat_h > avail_h) s = fit;
  } else if (engine::equals_ascii_nocase(scale_mode, "custom")) {
    s = custom_scale > 0 ? custom_scale / 100 : 1;
  }
  out.width = nat_w * s;
  out.height = nat_h * s;
  out.x = kPrintMarginPoints + (avail_w - out.width) / 2;
  out.y = kPrintMarginPoints + (avail_h - out.height) / 2;
  return out;
}

void apply_gray_matrix(std::vector<std::uint8_t>& rgb) {
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const double y = 0.299 * rgb[i] + 0.587 * rgb[i + 1] + 0.114 * rgb[i + 2];
    const auto v = static_cast<std::uint8_t>(std::clamp(std::lround(y), 0L, 255L));
    rgb[i] = rgb[i + 1] = rgb[i + 2] = v;
  }
}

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
  options.add("collate", "true");
  options.add("multiple-document-handling", "separate-documents-collated-copies");
  std::string sides = CUPS_SIDES_ONE_SIDED;
  if (job.duplex) {
    const char* wanted = job.flip_short_edge ? CUPS_SIDES_TWO_SIDED_LANDSCAPE : CUPS_SIDES_TWO_SIDED_PORTRAIT;
    if (info.info && cupsCheckDestSupported(CUPS_HTTP_DEFAULT, dest, info.info, CUPS_SIDES, wanted)) sides = wanted;
  }
  options.add(CUPS_SIDES, sides);
  if (job.grayscale) options.add(CUPS_PRINT_COLOR_MODE, CUPS_PRINT_COLOR_MODE_MONOCHROME);
  const int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, dest->name, sheets->c_str(), std::string(kJobTitle).c_str(),
                                options.count, options.options);
  if (id == 0) return std::unexpected(cups_error_text());
  return {};
}

std::expected<void, std::string> print_file_unchanged(const fs::path& pdf, std::string_view printer) {
  Destinations all;
  cups_dest_t* dest = all.find(printer);
  if (!dest) return std::unexpected(fmt::format("System printto failed (code {})", kIppNotFound));
  const int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, dest->name, pdf.c_str(), std::string(kJobTitle).c_str(), 0, nullptr);
  if (id == 0) return std::unexpected(fmt::format("System printto failed (code {})", static_cast<int>(cupsLastError())));
  return {};
}

}  // namespace parvela::platform
