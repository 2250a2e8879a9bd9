// A look at a file before it is read (whether it opens for reading, is a
// regular file, and how long it is), and a small file read whole with the
// system's error.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace parvela::platform {

struct FileProbe {
  bool regular = false;
  std::uint64_t size = 0;
};

// Opens `path` for reading, without waiting on a pipe or a device that has
// no writer, reads its type and length and closes it again. The system's
// error when it does not open.
std::expected<FileProbe, std::error_code> probe_file(const std::filesystem::path& path);

// The bytes of the file at `path`, read to its end.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace parvela::platform
