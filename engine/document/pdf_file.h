// Reading a PDF file from disk for parsing, and saving one.
#pragma once

#include <filesystem>

#include "engine/syntax/error.h"
#include "engine/syntax/file_io.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

class Document;

// read_file for a document: the header is looked for in the first bytes
// before the rest is read, so a large file that is no PDF is refused at
// once (InvalidHeader, the parser's own error), and temporary files that an
// interrupted save left beside the file are removed.
Result<Bytes> read_pdf_file(const std::filesystem::path& path);
// The same for a document to keep: a large file is mapped, not copied
// (read_file_shared).
Result<SharedBytes> read_pdf_file_shared(const std::filesystem::path& path);
// Saves the document into `path`, replaced atomically, with the default
// write options (a full save is written a piece at a time).
Result<void> save_pdf_file(const Document& doc, const std::filesystem::path& path);

}  // namespace parvela::engine
