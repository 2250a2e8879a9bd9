/*
 * Opens a file through the shared system helpers and gives either its type and length or its
 * bytes, passing the first failing step's error on unchanged.
 */
#include "platform/file_probe.h"

#include "platform/system/files.h"

namespace parvela::platform {

std::expected<FileProbe, std::error_code> probe_file(const std::filesystem::path& path) {
  // The open does not wait on a pipe or a device without a writer.
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  auto info = file_info(file->get());
  if (!info) return std::unexpected(info.error());
  return FileProbe{info->kind == FileKind::kRegular, info->size};
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  std::string text;
  std::uint8_t buffer[65536];
  for (;;) {
    auto n = read_some(file->get(), buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    text.append(reinterpret_cast<const char*>(buffer), *n);
    // A read that leaves the buffer part empty is taken as the end, so a file of exactly 65536
    // bytes needs a second round.
    if (*n < sizeof buffer) break;
  }
  return text;
}

}  // namespace parvela::platform
