/*
 * Turns one file of another format into a PDF on disk. The extension alone picks an Importer,
 * which says whether the content must be UTF-8, which converter runs and how a failure is worded.
 * The content is read whole, converted into a document, serialized in memory and only then
 * written, so a failure before the last step leaves the output path untouched. Without a requested
 * path, the output name is looked for beside the input and never lands on an existing entry found
 * by that search.
 */
#include "app/commands/convert_import.h"

#include <fmt/format.h>

#include <system_error>

#include "app/commands/text_edit.h"
#include "app/lib/shell_helpers.h"
#include "app/records/json.h"
#include "engine/convert/import/docx_import.h"
#include "engine/convert/import/image_import.h"
#include "engine/convert/import/other_to_pdf.h"
#include "engine/convert/import/pptx_import.h"
#include "engine/convert/import/xlsx_import.h"
#include "engine/document/document.h"
#include "engine/syntax/file_io.h"
#include "engine/syntax/strings.h"
#include "engine/document/writer.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

namespace convert = engine::convert;

// Something, even a dangling link, is at `path`.
bool taken(const std::filesystem::path& path) {
  // The error code is not looked at because the type carries the answer: an error other than
  // absence yields a type other than not_found, so a path that cannot be examined counts as taken.
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// Text is valid when converting it to valid UTF-8 changes nothing.
bool is_utf8(std::string_view text) { return json::to_valid_utf8(text) == text; }

// The lower-cased extension without its dot; empty when there is none or
// it is not UTF-8.
std::string extension_of(const std::filesystem::path& path) {
  // The extension comes with its dot: "Report.DOCX" gives ".DOCX" and then "docx", while "name."
  // gives just "." and ends up empty, as does a name without a dot.
  std::string ext = platform::utf8_path(path.extension());
  if (ext.size() <= 1 || !is_utf8(ext)) return {};
  return engine::ascii_lowercase(ext.substr(1));
}

// For "report.docx" this tries "report.pdf" and, when that is taken, goes on to "report (1).pdf".
// The numbered name is built from text, so a stem that is empty or not UTF-8 is replaced by
// "converted"; the folder stays the input's.
CommandResult<std::filesystem::path> default_output(const std::filesystem::path& input) {
  std::filesystem::path base = input;
  base.replace_extension("pdf");
  if (!taken(base)) return base;
  std::string stem = platform::utf8_path(base.stem());
  if (stem.empty() || !is_utf8(stem)) stem = "converted";
  return first_free_name(base.parent_path(), stem, "pdf");
}

enum class ReadAs { Bytes, Text };

// The way one family of extensions is handled. `run` is a plain function pointer, so the small
// wrappers below give converters with differing parameters one signature.
struct Importer {
  ReadAs read_as;
  std::string_view failure_prefix;
  engine::Result<engine::Document> (*run)(const std::string& content);
};

const convert::TextToPdfOptions kTextOptions{};

// A view, not a copy: the string must outlive the span and stay unchanged while it is used.
engine::ByteSpan bytes_of(const std::string& c) {
  return engine::ByteSpan(reinterpret_cast<const std::uint8_t*>(c.data()), c.size());
}

engine::Result<engine::Document> import_docx(const std::string& c) {
  return convert::docx_to_pdf(bytes_of(c), import_font_source());
}
engine::Result<engine::Document> import_xlsx(const std::string& c) {
  return convert::xlsx_to_pdf(bytes_of(c), import_font_source());
}
engine::Result<engine::Document> import_pptx(const std::string& c) {
  return convert::pptx_to_pdf(bytes_of(c), kTextOptions, import_font_source());
}
engine::Result<engine::Document> import_image(const std::string& c) {
  return convert::image_to_pdf(engine::Bytes(c.begin(), c.end()), convert::ImageToPdfOptions{});
}
engine::Result<engine::Document> import_text(const std::string& c) {
  return convert::text_to_pdf(c, kTextOptions, import_font_source());
}
engine::Result<engine::Document> import_html(const std::string& c) {
  return convert::html_to_pdf(c, kTextOptions, import_font_source());
}
engine::Result<engine::Document> import_csv(const std::string& c) {
  return convert::csv_to_pdf(c, kTextOptions, import_font_source());
}
engine::Result<engine::Document> import_rtf(const std::string& c) {
  return convert::rtf_to_pdf(c, kTextOptions, import_font_source());
}

// A package that is no ZIP archive, or a damaged one, is named by the ZIP
// reader's message alone: the invalid-structure text speaks of a PDF.
std::string import_error_text(const engine::PdfError& error) {
  if (error.kind == engine::PdfErrorKind::InvalidStructure && error.message.starts_with("ZIP")) return error.message;
  return error.display();
}

// Expects the form extension_of returns, lower-case and without a dot; "DOCX" or ".docx" would
// match nothing. An empty extension also gives nullopt. Log and Markdown files take the plain text
// route.
std::optional<Importer> importer_for(std::string_view ext) {
  if (ext == "docx") return Importer{ReadAs::Bytes, "DOCX conversion failed", import_docx};
  if (ext == "xlsx") return Importer{ReadAs::Bytes, "XLSX conversion failed", import_xlsx};
  if (ext == "pptx") return Importer{ReadAs::Bytes, "PPTX conversion failed", import_pptx};
  if (ext == "png" || ext == "jpg" || ext == "jpeg") return Importer{ReadAs::Bytes, "Image conversion failed", import_image};
  if (ext == "txt" || ext == "log" || ext == "md") return Importer{ReadAs::Text, "Text conversion failed", import_text};
  if (ext == "html" || ext == "htm") return Importer{ReadAs::Text, "HTML conversion failed", import_html};
  if (ext == "csv") return Importer{ReadAs::Text, "CSV conversion failed", import_csv};
  if (ext == "rtf") return Importer{ReadAs::Text, "RTF conversion failed", import_rtf};
  return std::nullopt;
}

}  // namespace

const convert::ImportFontSource& import_font_source() {
  // Built once, on first use, and kept for the life of the program, so the returned reference
  // stays valid for callers that hold it.
  static const convert::ImportFontSource source = [](std::optional<std::string_view> base, std::u32string_view text) {
    return installed_unicode_font(base, text);
  };
  return source;
}

std::filesystem::path first_free_name(const std::filesystem::path& folder, std::string_view stem,
                                      std::string_view extension) {
  std::filesystem::path out = folder / platform::path_from_utf8(fmt::format("{}.{}", stem, extension));
  // Gaps in the numbering are filled: with "a.pdf" and "a (2).pdf" present, the answer is "a
  // (1).pdf". The name is only tested here; nothing is created to reserve it.
  for (std::uint64_t n = 1; taken(out); ++n)
    out = folder / platform::path_from_utf8(fmt::format("{} ({}).{}", stem, n, extension));
  return out;
}

CommandResult<std::string> convert_file_to_pdf(const std::string& input_path,
                                               const std::optional<std::string>& output_path) {
  const std::filesystem::path input = platform::path_from_utf8(input_path);
  std::error_code ec;
  const auto status = std::filesystem::status(input, ec);
  // A missing file may be reported through the error code or only through the status, so both are
  // tested. Without a system error to pass on, the not-found code is given directly.
  if (ec || !std::filesystem::exists(status)) {
    const std::string text = fmt::format("File not found: {}", input_path);
    return std::unexpected(ec ? system_error(ec, text) : CommandError(ErrorCode::kNotFound, text));
  }
  const std::string ext = extension_of(input);

  std::filesystem::path output;
  if (output_path) {
    output = *output_path;
  } else {
    auto chosen = default_output(input);
    if (!chosen) return std::unexpected(chosen.error());
    output = std::move(*chosen);
  }

  // Refused ahead of the importer lookup, which would otherwise call PDF an unsupported format.
  if (ext == "pdf") return command_error(ErrorCode::kInvalidArgument, std::string(kAlreadyPdf));
  auto importer = importer_for(ext);
  if (!importer) {
    return command_error(
        ErrorCode::kUnsupported,
        fmt::format("Converting .{} files to PDF is not supported yet. Supported: docx, xlsx, pptx, png, jpg, txt, "
                    "html, csv, rtf.",
                    ext));
  }

  auto bytes = engine::read_file(input);
  if (!bytes) return std::unexpected(engine_error(bytes.error(), bytes.error().message));
  std::string content(bytes->begin(), bytes->end());
  bytes->clear();
  // The encoding is not guessed: a .txt holding "é" as the single byte 0xE9 before a comma is
  // refused here, before a converter sees it. Binary formats skip the test because their bytes are
  // not text.
  if (importer->read_as == ReadAs::Text && !is_utf8(content))
    return command_error(ErrorCode::kUnsupported, "stream did not contain valid UTF-8");

  auto document = importer->run(content);
  if (!document) {
    return std::unexpected(engine_error(
        document.error(), fmt::format("{}: {}", importer->failure_prefix, import_error_text(document.error()))));
  }
  // The PDF is completed in memory first, so an error here is returned before the output is
  // touched.
  auto pdf = engine::write(*document, engine::default_write_options(*document));
  if (!pdf) {
    return std::unexpected(engine_error(pdf.error(), fmt::format("Failed to save PDF: {}", pdf.error().display())));
  }
  auto written = write_user_file(output, *pdf);
  if (!written) {
    return std::unexpected(system_error(
        written.error(),
        fmt::format("Failed to save PDF: {}", engine::PdfError::io(io_error_to_string(written.error())).display())));
  }
  // The caller needs this path when none was given, since the name may have gained a number.
  return platform::utf8_path(output);
}

}  // namespace parvela::app
