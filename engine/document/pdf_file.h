// Reading a PDF file from disk for parsing.
#pragma once

#include <filesystem>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

// read_file for a document: the header is looked for in the first bytes
// before the rest is read, so a large file that is no PDF is refused at
// once (InvalidHeader, the parser's own error), and temporary files that an
// interrupted save left beside the file are removed.
Result<Bytes> read_pdf_file(const std::filesystem::path& path);

}  // namespace parvela::engine
