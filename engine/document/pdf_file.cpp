#include "engine/document/pdf_file.h"

#include "engine/document/xref.h"
#include "engine/syntax/file_io.h"

namespace parvela::engine {

Result<Bytes> read_pdf_file(const std::filesystem::path& path) {
  ReadOptions options;
  // The same window the parser searches, so every file it accepts is read.
  options.head_bytes = kPdfHeaderWindow;
  options.check_head = [](ByteSpan head) -> Result<void> {
    if (as_text(head).find("%PDF-") == std::string_view::npos) return std::unexpected(PdfError::invalid_header());
    return {};
  };
  auto bytes = read_file(path, options);
  if (bytes) remove_stale_temporaries(path);
  return bytes;
}

}  // namespace parvela::engine
