#include "app/lib/shell_helpers.h"

#include "engine/document/document.h"
#include "engine/syntax/file_io.h"
#include "engine/document/writer.h"

namespace parvela::app {

namespace {

constexpr auto kNewFileMode = std::filesystem::perms{0644};

}  // namespace

std::expected<void, std::error_code> write_user_file(const std::filesystem::path& path, engine::ByteSpan bytes) {
  auto mode = kNewFileMode;
  // An existing file keeps its mode.
  std::error_code ec;
  const std::filesystem::file_status existing = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::is_regular_file(existing)) mode = existing.permissions() & std::filesystem::perms::mask;
  return engine::write_file_atomic(path, bytes, mode);
}

engine::Result<void> write_document_file(const engine::Document& document, const std::filesystem::path& path) {
  PV_TRY(bytes, engine::write(document, engine::default_write_options(document)));
  auto written = write_user_file(path, bytes);
  if (!written) return std::unexpected(engine::PdfError::io(io_error_to_string(written.error())));
  return {};
}

std::string pdf_error_to_string(engine::PdfError error) { return error.display(); }

std::string io_error_to_string(std::error_code error) { return error.message(); }

}  // namespace parvela::app
