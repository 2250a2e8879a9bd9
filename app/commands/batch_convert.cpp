/*
 * Converts a list of files one at a time and reports progress to the window. batch_convert looks
 * the format up in a fixed table once, then gives each file a folder and a stem and hands it to
 * convert_one. That takes one of three ways: making a PDF straight from the path, rendering the
 * pages to PNG files, or exporting the opened document's bytes. Failures travel back as values and
 * are counted and listed, so the loop goes on to the next file.
 */
#include "app/commands/batch_convert.h"

#include <fmt/format.h>

#include <filesystem>
#include <string_view>

#include "app/commands/convert_export.h"
#include "app/commands/convert_import.h"
#include "app/lib/shell_helpers.h"
#include "app/records/json.h"
#include "app/records/json_record.h"
#include "engine/document/document.h"
#include "engine/render/renderer.h"
#include "engine/syntax/file_io.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

// The event carries the same record as the batch OCR's.
using ConvertProgress = BatchOcrProgress;

constexpr std::string_view kNoPages = "The document has no pages.";
// Dots per inch for the PNG target: a page of 8.5 by 11 inches comes out at 1275 by 1650 pixels.
constexpr double kPageImageDpi = 150.0;

// Decides the route in convert_one: Export writes one file from the opened document, Pages writes
// one image per page, and ToPdf works from the input path without open_input.
enum class Kind { Export, Pages, ToPdf };

struct Target {
  std::string_view format;
  Kind kind;
  // Read for Kind::Export only: the export command whose file each input
  // gets.
  ExportFormat export_format;
};

// The format strings double as file extensions, because convert_one passes them to
// first_free_name. The png and pdf rows name Docx merely to fill the field.
constexpr Target kTargets[] = {
    {"docx", Kind::Export, ExportFormat::Docx}, {"xlsx", Kind::Export, ExportFormat::Xlsx},
    {"pptx", Kind::Export, ExportFormat::Pptx}, {"html", Kind::Export, ExportFormat::Html},
    {"png", Kind::Pages, ExportFormat::Docx},   {"txt", Kind::Export, ExportFormat::Text},
    {"md", Kind::Export, ExportFormat::Markdown}, {"csv", Kind::Export, ExportFormat::Csv},
    {"rtf", Kind::Export, ExportFormat::Rtf},   {"json", Kind::Export, ExportFormat::Json},
    {"ofd", Kind::Export, ExportFormat::Ofd},   {"pdf", Kind::ToPdf, ExportFormat::Docx},
};

// The match is exact and case sensitive, so "DOCX" finds nothing. The pointer refers to the
// constant table and stays valid for the whole run; null means the format is unknown.
const Target* target_for(std::string_view format) {
  for (const Target& t : kTargets)
    if (t.format == format) return &t;
  return nullptr;
}

// Progress is a courtesy to the window: without a window, or when the record cannot be turned into
// JSON, the event is dropped and the conversion carries on.
void emit(const std::shared_ptr<Shell>& window, const ConvertProgress& progress) {
  if (!window) return;
  auto text = to_json(progress);
  if (text) window->emit("batch-progress", std::move(*text));
}

CommandResult<engine::Document> open_input(const std::string& path, const AppServices& services) {
  auto bytes = engine::read_file(platform::path_from_utf8(path));
  if (!bytes) {
    return std::unexpected(engine_error(bytes.error(), fmt::format("Failed to open: {}", bytes.error().display())));
  }
  auto doc = engine::Document::open(*bytes);
  if (!doc) return std::unexpected(engine_error(doc.error(), fmt::format("Failed to open: {}", doc.error().display())));
  // Both hooks have to be set before either is called, since an empty std::function throws when
  // called. If applying fails, the file fails too, so its marked content is not exported.
  if (services.pending_redaction_count && services.apply_all_redactions &&
      services.pending_redaction_count(*doc) > 0) {
    auto applied = services.apply_all_redactions(*doc);
    if (!applied) {
      return std::unexpected(engine_error(
          applied.error(), fmt::format("Failed to apply pending redactions: {}", applied.error().display())));
    }
  }
  return std::move(*doc);
}

// A failed write in the system's words, with the kind its error number
// gives (a missing folder, a refusal, any other failure).
CommandError write_error(std::error_code error) {
  engine::PdfError e = engine::PdfError::io(error.message());
  e.os_error = platform::errno_of(error);
  return engine_error(e, io_error_to_string(error));
}

CommandResult<void> write_output(const std::filesystem::path& out, const engine::Bytes& bytes) {
  auto written = write_user_file(out, bytes);
  if (!written) return std::unexpected(write_error(written.error()));
  return {};
}

// Page 1 goes to `first`, page k to "{stem}-{k}.png", each made unique
// like the first, so no earlier file is ever overwritten.
CommandResult<std::string> write_pages(const engine::Document& doc, const std::filesystem::path& first,
                                       const std::filesystem::path& dir, const std::string& stem) {
  const std::size_t pages = doc.page_count();
  if (pages == 0) return std::unexpected(engine_error(engine::PdfError::no_pages(), std::string(kNoPages)));
  engine::RenderOptions options;
  options.dpi = kPageImageDpi;
  options.background = {1.0, 1.0, 1.0, 1.0};
  options.supersample = true;
  for (std::size_t k = 0; k < pages; ++k) {
    auto png = engine::render_page_to_png(doc, k, options);
    if (!png) return std::unexpected(engine_error(png.error()));
    // The first page uses the name already reserved by the caller, which is also the path
    // returned. For a three-page "scan" the later pages ask for "scan-2" and "scan-3".
    const auto out = k == 0 ? first : first_free_name(dir, fmt::format("{}-{}", stem, k + 1), "png");
    PV_CHECK(write_output(out, *png));
  }
  return platform::utf8_path(first);
}

CommandResult<std::string> convert_one(const Target& target, const std::string& path, const std::filesystem::path& dir,
                                       const std::string& stem, const AppServices& services) {
  // The name is chosen before the input is opened. For the PNG target it becomes the name of page
  // 1.
  const std::filesystem::path out = first_free_name(dir, stem, target.format);
  if (target.kind == Kind::ToPdf) return convert_file_to_pdf(path, platform::utf8_path(out));
  PV_TRY(doc, open_input(path, services));
  if (target.kind == Kind::Pages) return write_pages(doc, out, dir, stem);
  auto bytes = export_document_bytes(doc, target.export_format);
  if (!bytes) return std::unexpected(engine_error(bytes.error()));
  PV_CHECK(write_output(out, *bytes));
  return platform::utf8_path(out);
}

// Only the last extension is removed, so "a.b.pdf" gives "a.b". A stem that is empty, or that
// changes when forced into valid UTF-8, is replaced by "output", because it goes into file names
// built as UTF-8 text.
std::string stem_of(const std::filesystem::path& path) {
  std::string stem = platform::utf8_path(path.stem());
  if (stem.empty() || json::to_valid_utf8(stem) != stem) return "output";
  return stem;
}

}  // namespace

CommandResult<BatchResult> batch_convert(const std::shared_ptr<Shell>& window, const AppServices& services,
                                         const std::vector<std::string>& paths, const std::string& format,
                                         const std::optional<std::string>& output_dir) {
  if (paths.empty()) return command_error(ErrorCode::kInvalidArgument, "No files selected");
  const std::uint64_t total = paths.size();
  // An unknown format does not end the run early. The null target makes each file fail with
  // kUnsupported, so the counts and events still cover the whole list.
  const Target* target = target_for(format);
  BatchResult result;
  for (std::uint64_t i = 0; i < total; ++i) {
    const std::string& path = paths[i];
    const std::string name = batch_file_label(path);
    emit(window, ConvertProgress::converting(i + 1, total, name, std::nullopt));
    const std::filesystem::path input = platform::path_from_utf8(path);
    // Without an output folder each result lands beside its own input, so one run may write to
    // several folders.
    const std::filesystem::path dir = output_dir ? platform::path_from_utf8(*output_dir) : input.parent_path();
    CommandResult<std::string> done = target ? convert_one(*target, path, dir, stem_of(input), services)
                                             : command_error(ErrorCode::kUnsupported,
                                                             fmt::format("Unknown target format: {}", format));
    // Each file adds to exactly one of the two counts, so succeeded and failed together equal the
    // number of paths at the end. Event numbers start at 1, so the last of five files reports 5 of
    // 5.
    if (done) {
      ++result.succeeded;
      result.outputs.push_back(*done);
      emit(window, ConvertProgress::done(i + 1, total, name, *done));
    } else {
      ++result.failed;
      result.errors.push_back(BatchResult::error_entry(name, done.error().message));
      emit(window, ConvertProgress::error(i + 1, total, name, done.error().message));
    }
  }
  return result;
}

}  // namespace parvela::app
