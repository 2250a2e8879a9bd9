/*
 * Turns a PDF document into the bytes of another format and, for the commands, writes them to a
 * file the user chose. Each format maps to an exporter, a function from a document to bytes with
 * its options already bound. The two file commands pass their exporter to one shared routine that
 * locks the open document, checks the request, swaps in a redacted copy if needed, runs the
 * exporter and writes the result. A separate entry point runs the same exporters on a document the
 * caller supplies and returns the bytes without touching application state.
 */
#include "app/commands/convert_export.h"

#include <functional>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/lib/shell_helpers.h"
#include "engine/convert/export/csv_export.h"
#include "engine/convert/export/docx_export.h"
#include "engine/convert/export/html_export.h"
#include "engine/convert/export/json_export.h"
#include "engine/convert/export/ofd_export.h"
#include "engine/convert/export/pptx_export.h"
#include "engine/convert/export/rtf_export.h"
#include "engine/convert/layout/tables.h"
#include "engine/convert/export/text_export.h"
#include "engine/convert/export/xlsx_export.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

using Exporter = std::function<engine::Result<engine::Bytes>(const engine::Document&)>;

// Copies the characters byte for byte: no terminator is added and line ends stay as the exporter
// wrote them.
engine::Bytes text_bytes(const std::string& text) { return engine::Bytes(text.begin(), text.end()); }

// The exporters take text or bytes; the file gets bytes either way.
template <class T>
engine::Result<engine::Bytes> as_bytes(engine::Result<T> result) {
  if (!result) return std::unexpected(std::move(result).error());
  // The branch is chosen at compile time because a string has to be copied into Bytes, while a
  // result that already is Bytes can be moved out.
  if constexpr (std::is_same_v<T, std::string>) {
    return text_bytes(*result);
  } else {
    return std::move(*result);
  }
}

// The one page serves as both ends of the range: page 4 gives first 4 and last 4, so only that
// page's tables are taken. Without a page both ends stay unset, which the whole-document exports
// use.
engine::convert::TableExportOptions table_options(std::optional<std::size_t> page) {
  engine::convert::TableExportOptions options;
  options.first_page = page;
  options.last_page = page;
  options.column_tolerance = 5.0;
  options.row_tolerance = 3.0;
  options.detect_tables = true;
  options.sheet_per_page = true;
  return options;
}

engine::convert::DocxExportOptions docx_options() {
  engine::convert::DocxExportOptions options;
  options.heading_ratio = 1.3;
  options.image_dpi = 200.0;
  options.detect_headings = true;
  options.keep_font_names = true;
  options.render_sparse_pages = true;
  options.detect_ruled_tables = true;
  return options;
}

// The exporter of a format with the options the commands pass; none for a
// format this build has no exporter for.
std::optional<Exporter> exporter_for(ExportFormat format) {
  namespace convert = engine::convert;
  // There is no default label, so a compiler that checks enum switches can point out a format
  // added without a case. A value that matches no case falls through to the empty result, which
  // callers report as unsupported.
  switch (format) {
    case ExportFormat::Docx:
      return [](const engine::Document& d) { return convert::pdf_to_docx(d, docx_options()); };
    case ExportFormat::Xlsx:
      return [](const engine::Document& d) { return convert::to_xlsx(d, table_options(std::nullopt)); };
    case ExportFormat::Pptx:
      return [](const engine::Document& d) {
        return convert::to_pptx(d, convert::kDefaultSlideWidthEmu, convert::kDefaultSlideHeightEmu);
      };
    case ExportFormat::Html:
      return [](const engine::Document& d) { return as_bytes(convert::to_html(d, convert::HtmlExportOptions{})); };
    case ExportFormat::Json:
      return [](const engine::Document& d) {
        convert::JsonExportOptions options;
        options.include_positions = true;
        return as_bytes(convert::pdf_to_json(d, options));
      };
    case ExportFormat::Csv:
      return [](const engine::Document& d) { return as_bytes(convert::pdf_to_csv(d, table_options(std::nullopt))); };
    case ExportFormat::Ofd:
      return [](const engine::Document& d) {
        convert::OfdExportOptions options;
        options.image_dpi = 150.0;
        return convert::pdf_to_ofd(d, options);
      };
    case ExportFormat::Rtf:
      return [](const engine::Document& d) { return as_bytes(convert::pdf_to_rtf(d, convert::RtfExportOptions{})); };
    case ExportFormat::Text:
      // The text export returns its text directly, with no error to pass on, so as_bytes is not
      // needed here or for Markdown.
      return [](const engine::Document& d) -> engine::Result<engine::Bytes> {
        return text_bytes(convert::pdf_to_text(d, convert::TextExportOptions{}));
      };
    case ExportFormat::Markdown:
      return [](const engine::Document& d) -> engine::Result<engine::Bytes> {
        convert::MarkdownExportOptions options;
        options.max_heading_length_ratio = 1.3;
        options.detect_headings = true;
        return text_bytes(convert::pdf_to_markdown(d, options));
      };
  }
  return std::nullopt;
}

// Runs `exporter` on the open document, or on a copy with the pending
// redactions applied, and writes the result to `save_path`. The document
// stays locked throughout, so no edit lands between export and write.
CommandResult<std::uint64_t> export_to_file(AppState& state, const std::string& save_path,
                                            std::string_view format_name, const std::optional<Exporter>& exporter,
                                            std::optional<std::uint64_t> table_page) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  // Page indexes count from 0, so with 3 pages index 2 passes and 3 is refused. Whole-document
  // exports pass no page and skip this check.
  if (table_page && *table_page >= (*doc)->page_count()) {
    return command_error(ErrorCode::kInvalidArgument, "Page index out of range");
  }
  if (!exporter) {
    return command_error(ErrorCode::kUnsupported, fmt::format("Export to {} is not available yet", format_name));
  }
  // Asked of the open document before any copying or exporting, so a refusal costs no work and
  // writes nothing.
  if (auto refusal = copy_out_refusal(**doc, CopyOut::kContent)) return std::unexpected(std::move(*refusal));

  // Saving applies the marks before it writes; an export is a copy of the
  // document too and must not carry what they hide. The marks, the undo
  // history and the dirty flag of the open document stay as they are.
  const engine::Document* source = &**doc;
  // Declared outside the block below because source may point into it and must stay valid until
  // the exporter has run.
  std::optional<engine::Document> redacted;
  const AppServices& services = state.services;
  // The services are tested before the count is called. The document is copied only when the count
  // is above zero; otherwise the exporter reads the open one directly.
  if (services.pending_redaction_count && services.apply_all_redactions &&
      services.pending_redaction_count(**doc) > 0) {
    redacted = **doc;
    auto applied = services.apply_all_redactions(*redacted);
    // A failure ends the export here. Falling back to the open document would write out the
    // content the marks are meant to hide.
    if (!applied) return std::unexpected(redactions_not_applied(applied.error()));
    source = &*redacted;
  }

  // The whole result is built in memory first, so an exporter that fails leaves whatever is at
  // save_path untouched.
  auto bytes = (*exporter)(*source);
  if (!bytes) return std::unexpected(engine_error(bytes.error()));
  if (auto written = write_user_file(platform::path_from_utf8(save_path), *bytes); !written) {
    return std::unexpected(system_error(written.error(), io_error_to_string(written.error())));
  }
  // The caller gets the size of the written file in bytes.
  return static_cast<std::uint64_t>(bytes->size());
}

}  // namespace

// These names go into messages shown to the user, so they may differ from the enumerator, as TXT
// does for Text.
std::string_view export_format_name(ExportFormat format) {
  switch (format) {
    case ExportFormat::Docx:
      return "DOCX";
    case ExportFormat::Xlsx:
      return "XLSX";
    case ExportFormat::Pptx:
      return "PPTX";
    case ExportFormat::Html:
      return "HTML";
    case ExportFormat::Json:
      return "JSON";
    case ExportFormat::Csv:
      return "CSV";
    case ExportFormat::Ofd:
      return "OFD";
    case ExportFormat::Rtf:
      return "RTF";
    case ExportFormat::Text:
      return "TXT";
    case ExportFormat::Markdown:
      return "Markdown";
  }
  // Worded to fit the message it lands in: "Export to this format is not available yet".
  return "this format";
}

// Exports the document exactly as given. The lock, the copy-out check and the redacted copy belong
// to export_to_file and do not happen here, so they are up to the caller.
engine::Result<engine::Bytes> export_document_bytes(const engine::Document& document, ExportFormat format) {
  const std::optional<Exporter> exporter = exporter_for(format);
  if (!exporter) {
    return std::unexpected(
        engine::PdfError::unsupported(fmt::format("Export to {} is not available yet", export_format_name(format))));
  }
  return (*exporter)(document);
}

CommandResult<std::uint64_t> convert_document(AppState& state, ExportFormat format, const std::string& save_path) {
  return export_to_file(state, save_path, export_format_name(format), exporter_for(format), std::nullopt);
}

CommandResult<std::uint64_t> export_page_tables(AppState& state, std::uint64_t page_index,
                                                const std::string& save_path) {
  // Built here because the Xlsx exporter from exporter_for covers the whole document. The index is
  // narrowed only when the exporter runs, after export_to_file has compared the full 64-bit value
  // with the page count.
  const Exporter exporter = [page_index](const engine::Document& d) {
    return engine::convert::to_xlsx(d, table_options(static_cast<std::size_t>(page_index)));
  };
  // The index is passed again beside the exporter because export_to_file cannot see what the
  // lambda captured and needs it for the range check.
  return export_to_file(state, save_path, export_format_name(ExportFormat::Xlsx), exporter, page_index);
}

}  // namespace parvela::app
