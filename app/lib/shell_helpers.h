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

// A local file's URL, percent-encoded, and the same before encoding, from
// its absolute path as UTF-8. Every byte outside the unreserved set and "/"
// is encoded, so "#", "?" or "%" in a file name stay part of the name. On
// Windows the separators become "/" and a drive path takes a third slash
// before its drive (file:///C:/dir/x.html), whose colon stays as it is; a
// server path (\\server\share\x.html) names its server where a URL names
// its host.
struct LocalFileUrl {
  std::string url;
  std::string plain;
};
LocalFileUrl local_file_url(std::string path);

std::string pdf_error_to_string(engine::PdfError error);
std::string io_error_to_string(std::error_code error);

}  // namespace parvela::app
