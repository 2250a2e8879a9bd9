// Files and folders for this user's eyes alone: working folders of one
// job, files made in them, and logs appended to by several processes. On
// Linux they get modes 0700 and 0600. On Windows a new folder gets an
// access list of the user alone; files take the access list of their
// folder, which is the user's own (a private working folder, or the
// profile's application data, which other users cannot read).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace parvela::platform {

// The folder for temporary files: $TMPDIR when it is an absolute path,
// else /tmp; on Windows the user's temporary folder.
std::filesystem::path temporary_folder();

// Makes a new folder in `parent` named `prefix` and six characters no one
// can guess in advance, private to the user, and gives its path.
std::expected<std::filesystem::path, std::error_code> create_private_folder(const std::filesystem::path& parent,
                                                                            std::string_view prefix);

// Writes a new file private to the user. A file or link already at the
// path is refused, so nothing prepared there is written through.
std::expected<void, std::error_code> write_new_private_file(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> bytes);

struct AppendError {
  // The file could not be opened or made; else the write failed.
  bool opening = false;
  std::error_code code;
};

// Appends `bytes` at the end of the file in one write, making the file
// private to the user when it is not there, so the lines of threads and
// processes that write at the same time never interleave.
std::expected<void, AppendError> append_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace parvela::platform
