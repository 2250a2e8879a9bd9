/*
 * Writes user files and documents to disk, and turns local paths and errors into text for the
 * shell. A document is serialized to memory in full before the file write begins, so a failed
 * serialization leaves the target untouched.
 */
#include "app/lib/shell_helpers.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/document/document.h"
#include "engine/syntax/file_io.h"
#include "engine/document/writer.h"
#include "engine/syntax/strings.h"

namespace parvela::app {

namespace {

constexpr auto kNewFileMode = std::filesystem::perms{0644};

}  // namespace

std::expected<void, std::error_code> write_user_file(const std::filesystem::path& path, engine::ByteSpan bytes) {
  auto mode = kNewFileMode;
  // An existing file keeps its mode.
  std::error_code ec;
  const std::filesystem::file_status existing = std::filesystem::status(path, ec);
  // Only the permission bits of a regular file are carried over; in other cases, such as a new
  // file, the default mode stands.
  if (!ec && std::filesystem::is_regular_file(existing)) mode = existing.permissions() & std::filesystem::perms::mask;
  return engine::write_file_atomic(path, bytes, mode);
}

engine::Result<void> write_document_file(const engine::Document& document, const std::filesystem::path& path) {
  PV_TRY(bytes, engine::write(document, engine::default_write_options(document)));
  auto written = write_user_file(path, bytes);
  if (!written) return std::unexpected(engine::PdfError::io(io_error_to_string(written.error())));
  return {};
}

LocalFileUrl local_file_url(std::string path) {
  std::string scheme = "file://";
  std::string drive;
  if (std::filesystem::path::preferred_separator == '\\') {
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() >= 2 && engine::is_ascii_letter(path[0]) && path[1] == ':') {
      drive = "/" + path.substr(0, 2);
      path.erase(0, 2);
    } else if (path.starts_with("//")) {
      scheme = "file:";
    }
  }
  std::string encoded;
  // Unsigned bytes keep the hex at two digits; a UTF-8 "é" becomes "%C3%A9".
  for (unsigned char ch : path) {
    const bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                       ch == '.' || ch == '_' || ch == '~' || ch == '/';
    if (plain) {
      encoded.push_back(static_cast<char>(ch));
    } else {
      encoded += fmt::format("%{:02X}", ch);
    }
  }
  // The second form leaves the path unescaped.
  return {scheme + drive + encoded, scheme + drive + path};
}

std::string pdf_error_to_string(engine::PdfError error) { return error.display(); }

std::string io_error_to_string(std::error_code error) { return error.message(); }

}  // namespace parvela::app
