// Reading whole files and writing them atomically. Every file the program
// writes goes through write_file_atomic, so a failed write never destroys the
// file that was there.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "engine/syntax/error.h"
#include "engine/syntax/mapped_file.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

// The largest file read into memory. Documents are parsed from one buffer,
// so a file above this could not be opened on an ordinary machine anyway.
inline constexpr std::uint64_t kMaxReadFileBytes = std::uint64_t{2} << 30;
// Symbolic links followed to find the file a write replaces.
inline constexpr int kMaxLinkHops = 32;

struct ReadOptions {
  std::uint64_t max_bytes = kMaxReadFileBytes;
  // When set, the first `head_bytes` (or the whole file, when shorter) are
  // passed to `check_head` before the rest is read; its error ends the read.
  std::size_t head_bytes = 0;
  std::function<Result<void>(ByteSpan)> check_head;
};

// Reads a regular file whole. Devices, FIFOs, sockets and folders are
// refused ("Not a regular file: …") without blocking, and at most the size
// the file had when opened is read, so a file that grows meanwhile or never
// ends cannot make the read run on.
Result<Bytes> read_file(const std::filesystem::path& path, const ReadOptions& options = {});
// Files from this size on are mapped read-only rather than read: a document
// reads its objects and a few streams, and the pages of the rest never count
// against memory (map_source_file says how a change under the mapping is
// met). Smaller files are read whole, so that nothing another program does
// to them later can reach the reader.
inline constexpr std::uint64_t kMapFileBytes = std::uint64_t{32} << 20;

// read_file for files that documents keep: at or above kMapFileBytes the
// file is mapped instead of copied (the same checks, the same errors).
Result<SharedBytes> read_file_shared(const std::filesystem::path& path, const ReadOptions& options = {});
// What a file was when it was read, enough to tell later that another
// program replaced or rewrote it: where it lives, its size and modification
// time, and a digest of its first and last kIdentityEdgeBytes.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::uint64_t edges = 0;
  bool operator==(const FileIdentity&) const = default;
};
inline constexpr std::size_t kIdentityEdgeBytes = 4096;

// The identity of the file at `path` as it is now.
Result<FileIdentity> file_identity(const std::filesystem::path& path);
// The identity of the file at `path` whose content was read as `content`:
// the digest is taken of `content`, so a file that changed between the read
// and this call never matches what was read.
Result<FileIdentity> file_identity(const std::filesystem::path& path, ByteSpan content);

// Writes to a temporary file in the same folder, flushes it to disk, then
// puts it in the place of `path` and flushes the folder. On failure the
// temporary file is removed and `path` is untouched. A symbolic link is
// followed and its target replaced, so the link survives; an existing target
// that is not a regular file is refused, and so is one the user may not
// write ("the file is read-only"; for root, one without any write bit).
// A replaced file keeps its mode, owner and group: the temporary file takes
// them and is renamed over it, or, where a rename would lose them (a file
// with several hard links, or an owner or group this process cannot give a
// new file), the complete temporary file is copied into the original.
//
// On Windows the temporary file takes the original's place through
// ReplaceFileW, which keeps the original's attributes and access rules
// (MoveFileExW, written through, where there is no original yet). Windows
// refuses to replace, or to shorten in place, a file while a view of it is
// mapped, and a document opened from a large file maps it: before the
// replacement, this process's own views of the file are swapped for
// private copies at the same addresses (detach_file_mappings, as before an
// in-place copy on Linux), so the open document reads on from memory and
// its file can go. A view another program holds makes the replacement fail
// ("cannot replace"), and the original stays as it was.
Result<void> write_file_atomic(const std::filesystem::path& path, ByteSpan bytes);

// Why a replacement was refused before anything was written over the file.
enum class ReplaceRefusal : std::uint8_t {
  kNone,           // not refused: the write itself failed
  kChangedOnDisk,  // the file is no longer the one `expect` describes
  kReadOnly,       // the user may not write the file
};
struct ReplaceError {
  PdfError error;
  ReplaceRefusal refusal = ReplaceRefusal::kNone;
};
struct ReplaceOptions {
  // When set, the file at the path must still be this one, checked before
  // the write and again just before the replacement; a file that is gone
  // is no longer there to be overwritten, and is written anew.
  std::optional<FileIdentity> expect;
};
// write_file_atomic_streamed (below) with the checks of `options`; the
// identity of the file written.
std::expected<FileIdentity, ReplaceError> replace_file_streamed(
    const std::filesystem::path& path, const std::function<Result<void>(const ByteSink&)>& produce,
    const ReplaceOptions& options);
// The same for output made piece by piece: `produce` hands each piece to
// the function it is given, which fails once a write fails; `produce`'s own
// error ends the write and leaves `path` untouched.
Result<void> write_file_atomic_streamed(const std::filesystem::path& path,
                                        const std::function<Result<void>(const ByteSink&)>& produce);
// The same, for the user's private files: the new file gets exactly `mode`
// whatever the file it replaces had, and a failure comes back as the system's
// error code so the caller can word it.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, ByteSpan bytes,
                                                       std::filesystem::perms mode);

// The file a write to `path` replaces: `path` with its symbolic links
// followed (a dangling link gives the path it points to).
std::expected<std::filesystem::path, std::error_code> resolve_write_target(const std::filesystem::path& path);

// Removes the temporary files that an interrupted write of `path` left
// beside it (".NAME.tmp-XXXXXXXXXX" older than this process). Returns how
// many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& path);

// The error of a file that exists but is not a regular file.
std::error_code not_regular_file_error();

}  // namespace parvela::engine
