#include "app/commands/batch_convert.h"

#include <fmt/format.h>

#include <filesystem>
#include <string_view>

#include "app/commands/convert_import.h"
#include "app/lib/shell_helpers.h"
#include "app/records/json.h"
#include "app/records/json_record.h"
#include "engine/convert/csv_export.h"
#include "engine/convert/docx_export.h"
#include "engine/convert/html_export.h"
#include "engine/convert/json_export.h"
#include "engine/convert/ofd_export.h"
#include "engine/convert/pptx_export.h"
#include "engine/convert/rtf_export.h"
#include "engine/convert/text_export.h"
#include "engine/convert/xlsx_export.h"
#include "engine/document/document.h"
#include "engine/render/renderer.h"
#include "engine/syntax/file_io.h"

namespace parvela::app {

namespace {

namespace convert = engine::convert;

// The event carries the same record as the batch OCR's.
using ConvertProgress = BatchOcrProgress;

constexpr std::string_view kNoPages = "The document has no pages.";
constexpr double kPageImageDpi = 150.0;

using Exporter = engine::Result<engine::Bytes> (*)(const engine::Document&);

engine::Result<engine::Bytes> export_docx(const engine::Document& doc) {
  return convert::to_docx(doc, convert::DocxExportOptions{});
}
engine::Result<engine::Bytes> export_xlsx(const engine::Document& doc) {
  return convert::to_xlsx(doc, convert::TableExportOptions{});
}
engine::Result<engine::Bytes> export_pptx(const engine::Document& doc) {
  return convert::to_pptx(doc, convert::kDefaultSlideWidthEmu, convert::kDefaultSlideHeightEmu);
}

engine::Bytes bytes_of(const std::string& text) { return engine::Bytes(text.begin(), text.end()); }
engine::Result<engine::Bytes> bytes_of(const engine::Result<std::string>& text) {
  if (!text) return std::unexpected(text.error());
  return bytes_of(*text);
}

engine::Result<engine::Bytes> export_html(const engine::Document& doc) {
  return bytes_of(convert::to_html(doc, convert::HtmlExportOptions{}));
}
engine::Result<engine::Bytes> export_text(const engine::Document& doc) {
  return bytes_of(convert::pdf_to_text(doc, convert::TextExportOptions{}));
}
engine::Result<engine::Bytes> export_markdown(const engine::Document& doc) {
  return bytes_of(convert::pdf_to_markdown(doc, convert::MarkdownExportOptions{}));
}
engine::Result<engine::Bytes> export_csv(const engine::Document& doc) {
  return bytes_of(convert::pdf_to_csv(doc, convert::TableExportOptions{}));
}
engine::Result<engine::Bytes> export_rtf(const engine::Document& doc) {
  return bytes_of(convert::pdf_to_rtf(doc, convert::RtfExportOptions{}));
}
engine::Result<engine::Bytes> export_json(const engine::Document& doc) {
  return bytes_of(convert::pdf_to_json(doc, convert::JsonExportOptions{}));
}
engine::Result<engine::Bytes> export_ofd(const engine::Document& doc) {
  return convert::pdf_to_ofd(doc, convert::OfdExportOptions{});
}

enum class Kind { Export, Pages, ToPdf };

struct Target {
  std::string_view format;
  Kind kind;
  // Set for Kind::Export only.
  Exporter exporter;
};

constexpr Target kTargets[] = {
    {"docx", Kind::Export, export_docx}, {"xlsx", Kind::Export, export_xlsx}, {"pptx", Kind::Export, export_pptx},
    {"html", Kind::Export, export_html}, {"png", Kind::Pages, nullptr},       {"txt", Kind::Export, export_text},
    {"md", Kind::Export, export_markdown}, {"csv", Kind::Export, export_csv}, {"rtf", Kind::Export, export_rtf},
    {"json", Kind::Export, export_json}, {"ofd", Kind::Export, export_ofd},   {"pdf", Kind::ToPdf, nullptr},
};

const Target* target_for(std::string_view format) {
  for (const Target& t : kTargets)
    if (t.format == format) return &t;
  return nullptr;
}

void emit(const std::shared_ptr<Shell>& window, const ConvertProgress& progress) {
  if (!window) return;
  auto text = to_json(progress);
  if (text) window->emit("batch-progress", std::move(*text));
}

CommandResult<engine::Document> open_input(const std::string& path, const AppServices& services) {
  auto bytes = engine::read_file(path);
  if (!bytes) return std::unexpected(fmt::format("Failed to open: {}", bytes.error().display()));
  auto doc = engine::Document::open(*bytes);
  if (!doc) return std::unexpected(fmt::format("Failed to open: {}", doc.error().display()));
  if (services.pending_redaction_count && services.apply_all_redactions &&
      services.pending_redaction_count(*doc) > 0) {
    auto applied = services.apply_all_redactions(*doc);
    if (!applied)
      return std::unexpected(fmt::format("Failed to apply pending redactions: {}", applied.error().display()));
  }
  return std::move(*doc);
}

CommandResult<void> write_output(const std::filesystem::path& out, const engine::Bytes& bytes) {
  auto written = write_user_file(out, bytes);
  if (!written) return std::unexpected(io_error_to_string(written.error()));
  return {};
}

// Page 1 goes to `first`, page k to "{stem}-{k}.png", each made unique
// like the first, so no earlier file is ever overwritten.
CommandResult<std::string> write_pages(const engine::Document& doc, const std::filesystem::path& first,
                                       const std::filesystem::path& dir, const std::string& stem) {
  const std::size_t pages = doc.page_count();
  if (pages == 0) return std::unexpected(std::string(kNoPages));
  engine::RenderOptions options;
  options.dpi = kPageImageDpi;
  options.background = {1.0, 1.0, 1.0, 1.0};
  options.supersample = true;
  for (std::size_t k = 0; k < pages; ++k) {
    auto png = engine::render_page_to_png(doc, k, options);
    if (!png) return std::unexpected(png.error().display());
    const auto out = k == 0 ? first : first_free_name(dir, fmt::format("{}-{}", stem, k + 1), "png");
    auto written = write_output(out, *png);
    if (!written) return std::unexpected(written.error());
  }
  return first.string();
}

CommandResult<std::string> convert_one(const Target& target, const std::string& path, const std::filesystem::path& dir,
                                       const std::string& stem, const AppServices& services) {
  const std::filesystem::path out = first_free_name(dir, stem, target.format);
  if (target.kind == Kind::ToPdf) return convert_file_to_pdf(path, out.string());
  auto doc = open_input(path, services);
  if (!doc) return std::unexpected(doc.error());
  if (target.kind == Kind::Pages) return write_pages(*doc, out, dir, stem);
  auto bytes = target.exporter(*doc);
  if (!bytes) return std::unexpected(bytes.error().display());
  auto written = write_output(out, *bytes);
  if (!written) return std::unexpected(written.error());
  return out.string();
}

std::string stem_of(const std::filesystem::path& path) {
  std::string stem = path.stem().string();
  if (stem.empty() || json::to_valid_utf8(stem) != stem) return "output";
  return stem;
}

}  // namespace

CommandResult<BatchResult> batch_convert(const std::shared_ptr<Shell>& window, const AppServices& services,
                                         const std::vector<std::string>& paths, const std::string& format,
                                         const std::optional<std::string>& output_dir) {
  if (paths.empty()) return std::unexpected(std::string("No files selected"));
  const std::uint64_t total = paths.size();
  const Target* target = target_for(format);
  BatchResult result;
  for (std::uint64_t i = 0; i < total; ++i) {
    const std::string& path = paths[i];
    const std::string name = batch_file_label(path);
    emit(window, ConvertProgress::converting(i + 1, total, name, std::nullopt));
    const std::filesystem::path input(path);
    const std::filesystem::path dir = output_dir ? std::filesystem::path(*output_dir) : input.parent_path();
    CommandResult<std::string> done = target ? convert_one(*target, path, dir, stem_of(input), services)
                                             : std::unexpected(fmt::format("Unknown target format: {}", format));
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
