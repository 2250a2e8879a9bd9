// Small helpers the shell's commands share: writing a document or any
// user-chosen file, and the texts of engine and I/O errors.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {
class Document;
}

namespace parvela::app {

// Writes a file the user picked: to a temporary file in the same folder,
// then renamed over `path`, so a failure leaves the old file whole. A file
// that is replaced keeps its permissions; a new one gets 0644.
std::expected<void, std::error_code> write_user_file(const std::filesystem::path& path, engine::ByteSpan bytes);

// Saves the whole document (never an incremental update) to `path` with
// write_user_file. A failed write is the engine's I/O error with the
// system's text. The document is not changed.
engine::Result<void> write_document_file(const engine::Document& document, const std::filesystem::path& path);

std::string pdf_error_to_string(engine::PdfError error);
std::string io_error_to_string(std::error_code error);

}  // namespace parvela::app
