/*
 * Puts PDF rules on top of the general file routines: both readers share one set of options, whose
 * head check rejects other files early, and saving streams the serialised document into an atomic
 * replacement.
 */
#include "engine/document/pdf_file.h"

#include "engine/document/document.h"
#include "engine/document/xref.h"
#include "engine/syntax/file_io.h"
#include "engine/document/writer.h"

namespace parvela::engine {

namespace {

ReadOptions pdf_read_options() {
  ReadOptions options;
  // The same window the parser searches, so every file it accepts is read.
  options.head_bytes = kPdfHeaderWindow;
  // The marker may stand anywhere in the head, so bytes before it are tolerated; an empty head
  // fails.
  options.check_head = [](ByteSpan head) -> Result<void> {
    if (as_text(head).find("%PDF-") == std::string_view::npos) return std::unexpected(PdfError::invalid_header());
    return {};
  };
  return options;
}

}  // namespace

Result<Bytes> read_pdf_file(const std::filesystem::path& path) {
  auto bytes = read_file(path, pdf_read_options());
  // Runs only after a successful read, so a refused path leaves its neighbours alone.
  if (bytes) remove_stale_temporaries(path);
  return bytes;
}

Result<void> save_pdf_file(const Document& doc, const std::filesystem::path& path) {
  return write_file_atomic_streamed(path,
                                    [&doc](const ByteSink& sink) { return write(doc, default_write_options(doc), sink); });
}

Result<SharedBytes> read_pdf_file_shared(const std::filesystem::path& path) {
  auto file = read_file_shared(path, pdf_read_options());
  if (file) remove_stale_temporaries(path);
  return file;
}

}  // namespace parvela::engine
