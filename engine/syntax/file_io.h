// Reading whole files and writing them atomically. Every file the program
// writes goes through write_file_atomic, so a failed write never destroys the
// file that was there.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

Result<Bytes> read_file(const std::filesystem::path& path);
// Writes to a temporary file in the same folder, flushes it to disk, then
// renames it over `path`. On failure the temporary file is removed and `path`
// is untouched.
Result<void> write_file_atomic(const std::filesystem::path& path, ByteSpan bytes);
// The same, for the user's private files: the new file gets exactly `mode`
// whatever the file it replaces had, and a failure comes back as the system's
// error code so the caller can word it.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, ByteSpan bytes,
                                                       std::filesystem::perms mode);

}  // namespace parvela::engine
