/*
 * Lists the printers and prints pages of the open document. print_pdf runs print_worker through
 * the runtime; under the document lock the worker checks the print permission, picks the pages,
 * and renders them as PNG files into a private job folder, with a PDF beside them where
 * permissions allow. After the lock is released, run_print_job writes job.json next to the images
 * and hands the job to the platform. If that fails and there is a PDF, the PDF is sent unchanged
 * instead. The folder lives until the worker returns, as both routes read files from it.
 */
#include "app/commands/printing.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "app/lib/shell_helpers.h"
#include "app/records/json.h"
#include "engine/render/renderer.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"
#include "engine/document/writer.h"
#include "platform/printing.h"
#include "platform/private_files.h"
#include "platform/system/files.h"
#include "platform/this_process.h"
#include "platform/system/unicode_ctype.h"

namespace parvela::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrintLog = "parvela_desktop_lib::print";

// The text upper-cased character by character (the system's Unicode case
// table); bytes that are not valid UTF-8 stay as they are.
std::string upper_utf8(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
    // such as 0x80 fits no pattern and gives 0, which marks it invalid.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    bool valid = len > 0 && i + len <= text.size();
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. For C3 A9
    // that is 3, then (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!valid) {
      // One byte is copied, not the presumed length, so the bytes after a broken lead are read
      // afresh: in C3 followed by 'a', C3 stays and 'a' still becomes 'A'.
      out += text[i];
      ++i;
      continue;
    }
    const std::uint32_t up = platform::unicode_upper(cp);
    if (up < 0x80) {
      out += static_cast<char>(up);
    } else if (up < 0x800) {
      out += static_cast<char>(0xC0 | (up >> 6));
      out += static_cast<char>(0x80 | (up & 0x3F));
    } else if (up < 0x10000) {
      out += static_cast<char>(0xE0 | (up >> 12));
      out += static_cast<char>(0x80 | ((up >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (up & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (up >> 18));
      out += static_cast<char>(0x80 | ((up >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((up >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (up & 0x3F));
    }
    // The input advances by the length that was read, whatever length was written.
    i += len;
  }
  return out;
}

// The job folder, private to this user (0700, a name no one can guess in
// advance), removed with everything in it when the job is over.
class JobFolder {
 public:
  // The object exists only once the folder does, so a failure leaves nothing for the destructor to
  // remove.
  static CommandResult<JobFolder> create() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
      return std::unexpected(system_error(ec, fmt::format("Failed to create print temp dir: {}", io_error_to_string(ec))));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The name joins prefix, process id and milliseconds since the epoch. A clock set before 1970
    // counts as 0, which keeps a minus sign out of the name.
    auto folder = platform::create_private_folder(
        base, fmt::format("{}{}_{}_", kPrintFolderPrefix, platform::process_id(), std::max<long long>(ms, 0)));
    if (!folder) {
      const std::error_code error = folder.error();
      return std::unexpected(
          system_error(error, fmt::format("Failed to create print temp dir: {}", io_error_to_string(error))));
    }
    return JobFolder(std::move(*folder));
  }
  // The source is emptied explicitly, since a moved-from path is left unspecified. If it kept the
  // path, its destructor would delete the folder the new owner still uses.
  JobFolder(JobFolder&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}
  JobFolder& operator=(JobFolder&&) = delete;
  JobFolder(const JobFolder&) = delete;
  ~JobFolder() {
    // An empty path marks an object whose folder has moved on.
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code form reports failure without a filesystem exception, which must not leave a
    // destructor. A folder that stays behind is logged and does not change the print result.
    fs::remove_all(path_, ec);
    if (ec) log::warn(kPrintLog, "print job folder could not be removed");
  }
  const fs::path& path() const { return path_; }

 private:
  explicit JobFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Replaces the contents of an existing file. what names the file's role in the error message.
CommandResult<void> write_bytes(const fs::path& path, engine::ByteSpan bytes, std::string_view what) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing before the test flushes the buffer, so a disk that fills up at the last moment is
  // noticed. A failed open shows up in the same test, as the stream is then already in a failed
  // state.
  out.close();
  if (!out) {
    // errno is saved at once, before the calls that build the message can change it.
    const int error = errno;
    return std::unexpected(system_error(std::error_code(error, std::system_category()),
                                    fmt::format("Failed to write {}: {}", what, std::strerror(error))));
  }
  return {};
}

// Pages sorted and without repeats; none means all. The first index past
// the end is refused.
CommandResult<std::vector<std::size_t>> pages_to_print(std::vector<std::uint64_t> wanted, std::size_t count) {
  // unique drops neighbouring repeats only, so the sort must come first: {4, 1, 4} becomes {1, 4}.
  // Pages therefore print in document order, not in the order they were chosen.
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::vector<std::size_t> out;
  if (wanted.empty()) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(i);
    return out;
  }
  for (std::uint64_t i : wanted) {
    // Indices count from 0 and the message from 1: index 3 in a three-page document is reported as
    // page 4 of 1 to 3.
    if (i >= count)
      return command_error(ErrorCode::kInvalidArgument,
                           fmt::format("Page {} is out of range (1\u2013{})", i + 1, count));
    out.push_back(static_cast<std::size_t>(i));
  }
  return out;
}

// What print_worker keeps once the document is unlocked. pages goes to run_print_job; pdf is
// needed when that fails.
struct RenderedJob {
  std::vector<PrintPageEntry> pages;
  // The PDF the fallback sends as it is; empty when the document's
  // permissions do not allow writing its pages to one.
  fs::path pdf;
  // Set when pdf is cleared; print_worker adds it to the final error, so the user learns why there
  // was no second attempt.
  std::string no_pdf_reason;
};

// Renders and writes everything the job needs while the document is locked.
CommandResult<RenderedJob> render_job(const engine::Document& doc, const std::vector<std::size_t>& pages,
                                      const fs::path& folder) {
  RenderedJob job;
  engine::RenderOptions render;
  render.dpi = kPrintDpi;
  render.background = {1, 1, 1, 1};
  render.supersample = true;
  for (std::size_t index : pages) {
    // One page that fails to render ends the whole job, so a print with pages missing is not sent.
    auto png = engine::render_page_to_png(doc, index, render);
    if (!png)
      return std::unexpected(engine_error(
          png.error(), fmt::format("Failed to render page {}: {}", index + 1, engine_error_text(png.error()))));
    auto geometry = doc.page_geometry(index);
    if (!geometry) return std::unexpected(engine_error(geometry.error()));
    // The name uses the zero-based document index, padded to four digits: index 7 gives 0007.png.
    // The pages are distinct, so no file overwrites another.
    const fs::path file = folder / fmt::format("{:04}.png", index);
    if (auto w = write_bytes(file, *png, "print image"); !w) return std::unexpected(w.error());
    job.pages.push_back(PrintPageEntry{file, geometry->display_width(), geometry->display_height()});
  }
  job.pdf = folder / "document.pdf";
  // Equal counts mean the whole document only because pages_to_print has removed repeats and
  // refused indices out of range.
  if (pages.size() == doc.page_count()) {
    // The whole document is written with the protection it was opened with.
    auto bytes = engine::write(doc, engine::default_write_options(doc));
    if (!bytes) return std::unexpected(engine_error(bytes.error()));
    if (auto w = write_bytes(job.pdf, *bytes, "print file"); !w) return std::unexpected(w.error());
  } else if (auto refusal = copy_out_refusal(doc, CopyOut::kPages)) {
    // A document of some of its pages would be an unprotected copy, which a
    // printer that writes files would keep: the job goes by page images only.
    job.pdf.clear();
    job.no_pdf_reason = std::move(refusal->message);
  } else {
    auto extract = doc.extract_pages(pages);
    if (!extract) return std::unexpected(engine_error(extract.error()));
    if (auto w = write_document_file(*extract, job.pdf); !w)
      return std::unexpected(
          engine_error(w.error(), fmt::format("Failed to write print file: {}", engine_error_text(w.error()))));
  }
  return job;
}

}  // namespace

// Puts the default printer first and the others by name without regard to case: beta, Alpha and a
// default Zed become Zed, Alpha, beta. Each upper-cased key is computed once, not at every
// comparison.
void sort_printers(std::vector<PrinterInfo>& printers) {
  std::vector<std::pair<std::string, PrinterInfo>> keyed;
  // The key is made before the record is moved: std::move(p) is merely a cast here, and the actual
  // move happens inside emplace_back, after the arguments are evaluated.
  for (auto& p : printers) keyed.emplace_back(upper_utf8(p.name), std::move(p));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    // When both flags are equal the names decide. Names that differ in case alone have equal keys
    // and keep the platform's order, thanks to the stable sort.
    if (a.second.is_default != b.second.is_default) return a.second.is_default;
    return a.first < b.first;
  });
  printers.clear();
  for (auto& [key, p] : keyed) printers.push_back(std::move(p));
}

// An empty list is a valid answer; an error means the enumeration itself failed.
CommandResult<std::vector<PrinterInfo>> list_printers() {
  auto found = platform::list_print_destinations();
  if (!found) return std::unexpected(fmt::format("Failed to enumerate printers: {}", found.error()));
  std::vector<PrinterInfo> out;
  for (auto& d : *found) {
    // Names that are empty or consist of ASCII white space are left out. The test has to precede
    // the move of the name.
    bool blank = engine::trim_ascii_space(d.name).empty();
    if (!blank) out.push_back(PrinterInfo{std::move(d.name), d.is_default});
  }
  sort_printers(out);
  return out;
}

namespace {

// The single place where options and rendered pages become a job record; the job.json text and the
// job handed to the platform both start from it, so the two agree.
PrintJobFile job_file_record(const PrintJobOptions& options, const std::vector<PrintPageEntry>& pages, double dpi) {
  PrintJobFile file;
  file.printer = options.printer;
  // A request for 0 copies is recorded as 1.
  file.copies = std::max<std::uint16_t>(options.copies, 1);
  file.grayscale = options.grayscale;
  file.duplex = options.duplex;
  file.flip_short_edge = options.flip_short_edge;
  file.orientation = options.orientation;
  file.scale_mode = options.scale_mode;
  file.custom_scale = options.custom_scale;
  file.dpi = dpi;
  for (const auto& page : pages) file.pages.push_back({platform::utf8_path(page.file), page.width_pt, page.height_pt});
  return file;
}

// The job the print step gets, as it reads in job.json: text with U+FFFD for
// what is not UTF-8, and every number there (a number that is not finite is
// written as null, which leaves the job incomplete).
std::expected<platform::PrintJob, std::string> print_job_of(const PrintJobFile& file) {
  const std::string incomplete = "The print job is incomplete.";
  // custom_scale must be finite even if the scale mode makes no use of it.
  if (!std::isfinite(file.custom_scale)) return std::unexpected(incomplete);
  platform::PrintJob job;
  job.printer = json::to_valid_utf8(file.printer);
  // The upper bound is the largest 32-bit signed value, so the cast to int cannot overflow.
  job.copies = static_cast<int>(std::clamp<std::uint64_t>(file.copies, 1, 2147483647));
  job.grayscale = file.grayscale;
  job.duplex = file.duplex;
  job.flip_short_edge = file.flip_short_edge;
  job.orientation = json::to_valid_utf8(file.orientation);
  job.scale_mode = json::to_valid_utf8(file.scale_mode);
  job.custom_scale = file.custom_scale;
  for (const PrintJobFilePage& page : file.pages) {
    // One page without a finite size refuses the whole job; the pages gathered so far are dropped
    // with it.
    if (!std::isfinite(page.width_pt) || !std::isfinite(page.height_pt)) return std::unexpected(incomplete);
    job.pages.push_back(platform::PrintJobPage{platform::path_from_utf8(json::to_valid_utf8(page.file)), page.width_pt,
                                               page.height_pt});
  }
  return job;
}

}  // namespace

// Gives the same text run_print_job writes for these arguments, without touching the disk or a
// printer.
std::string print_job_json(const PrintJobOptions& options, const std::vector<PrintPageEntry>& pages, double dpi) {
  return job_file_json(job_file_record(options, pages, dpi));
}

// All page files are expected in one folder, as the first page's parent is taken for the whole job
// and receives job.json. An empty page list must be refused first, because front() needs an
// element.
CommandResult<void> run_print_job(const PrintJobOptions& options, const std::vector<PrintPageEntry>& pages,
                                  double dpi) {
  if (pages.empty()) return std::unexpected(std::string("No pages selected to print"));
  const fs::path folder = pages.front().file.parent_path();
  if (folder.empty()) return std::unexpected(std::string("Invalid print job directory"));
  const fs::path job_file = folder / "job.json";
  const PrintJobFile record = job_file_record(options, pages, dpi);
  const std::string text = job_file_json(record);
  if (auto w = write_bytes(job_file, engine::ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                           "print job");
      !w)
    return std::unexpected(w.error());
  // The print step is handed the job as the file says it, and the file
  // must stay small enough for it to read.
  if (text.size() > platform::kMaxJobFileBytes) {
    return std::unexpected(fmt::format("Print failed: Cannot read the print job: {} is larger than {} bytes",
                                       platform::utf8_path(job_file.filename()), platform::kMaxJobFileBytes));
  }
  // The job is built from the record in memory, not read back from the file; print_job_of applies
  // the conversions that keep the two alike.
  auto job = print_job_of(record);
  if (!job) return std::unexpected(fmt::format("Print failed: {}", job.error()));
  auto printed = platform::run_print_job(*job, job_file.parent_path());
  if (!printed) return std::unexpected(fmt::format("Print failed: {}", printed.error()));
  return {};
}

// Only the file and the printer name are passed on, so copies, duplex, scaling and the other
// options have no effect on this route.
CommandResult<void> print_with_shell_verb(const fs::path& pdf, const PrintJobOptions& options) {
  auto sent = platform::print_file_unchanged(pdf, options.printer);
  if (!sent) return std::unexpected(sent.error());
  return {};
}

CommandResult<std::string> print_worker(const Shared<std::optional<engine::Document>>& document,
                                        PrintJobOptions options) {
  // options is the worker's own copy, so the settled number of copies can replace the requested
  // one for all later steps.
  options.copies = options.copies_to_print();
  // Declared outside the locked block because the print step reads the files after the lock is
  // gone. Every return below destroys the folder, after success and failure alike.
  std::optional<JobFolder> folder;
  RenderedJob job;
  {
    // The lock covers reading and rendering, so the pages, the PDF and the permission check belong
    // to the same state of the document. It ends before printing, so a slow printer does not block
    // editing.
    auto doc = document->lock();
    if (!*doc) return no_document_error();
    // Asked before the folder is created or a page is rendered, so a refused job leaves nothing on
    // disk.
    if (auto refusal = gate_refusal((*doc)->permissions, Gate::kPrint)) return std::unexpected(std::move(*refusal));
    const std::size_t n = (*doc)->page_count();
    if (n == 0) return std::unexpected(std::string("Document has no pages to print"));
    auto pages = pages_to_print(options.page_indices, n);
    if (!pages) return std::unexpected(pages.error());
    auto created = JobFolder::create();
    if (!created) return std::unexpected(created.error());
    folder.emplace(std::move(*created));
    auto rendered = render_job(**doc, *pages, folder->path());
    if (!rendered) return std::unexpected(rendered.error());
    job = std::move(*rendered);
  }
  auto printed = run_print_job(options, job.pages, kPrintDpi);
  if (printed) return std::string("printing");
  // Without a PDF there is no second route, and the first error is returned together with the
  // reason.
  if (job.pdf.empty())
    return std::unexpected(fmt::format("{} (no system fallback: {})", printed.error().message, job.no_pdf_reason));
  log::warn(kPrintLog, "print step failed; sending the PDF unchanged");
  auto fallback = print_with_shell_verb(job.pdf, options);
  if (fallback) return std::string("printing");
  // Both messages are joined, since the first one names the original cause.
  return std::unexpected(
      fmt::format("{} (system fallback also failed: {})", printed.error().message, fallback.error().message));
}

// Two kinds of failure stay apart: ran tells whether the worker could be run, result what it
// answered. The lambda holds document, options and result by reference, so it depends on
// run_blocking not returning before the worker has finished.
CommandResult<std::string> print_pdf(AppState& state, Runtime& runtime, PrintJobOptions options) {
  CommandResult<std::string> result;
  auto document = state.document;
  auto ran = runtime.run_blocking([&] { result = print_worker(document, std::move(options)); });
  if (!ran) return std::unexpected(std::move(ran).error());
  return result;
}

}  // namespace parvela::app
