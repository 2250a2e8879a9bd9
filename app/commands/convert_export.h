// Exporting the open document into other formats: ten whole-document
// exports and the tables of one page as a workbook. The commands only read
// the document; pending redaction marks are applied to a copy first, so
// what they hide never reaches the exported file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/commands/state.h"
#include "engine/syntax/object.h"

namespace parvela::engine {
class Document;
}

namespace parvela::app {

enum class ExportFormat : std::uint8_t { Docx, Xlsx, Pptx, Html, Json, Csv, Ofd, Rtf, Text, Markdown };

// The format's name as the user reads it in messages ("DOCX", "Markdown").
std::string_view export_format_name(ExportFormat format);

// Writes the whole document to `save_path` in `format` and answers the
// size of the file written. The target is replaced in one step: a failed
// write leaves an existing file whole.
CommandResult<std::uint64_t> convert_document(AppState& state, ExportFormat format, const std::string& save_path);

// `document` in `format`, made with the options the export commands use:
// batch conversion calls it too, so both write the same bytes. Nothing is
// applied or checked first; that is the caller's part.
engine::Result<engine::Bytes> export_document_bytes(const engine::Document& document, ExportFormat format);

// The tables of page `page_index` as an XLSX workbook of one worksheet.
CommandResult<std::uint64_t> export_page_tables(AppState& state, std::uint64_t page_index,
                                                const std::string& save_path);

}  // namespace parvela::app
